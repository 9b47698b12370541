#include "probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "failure.h"
#include "lorvex/lorvex.h"

namespace lorvex::cli {

namespace {

constexpr int32_t kModeRv = 2;
constexpr int32_t kModeBootLoader = 3;
constexpr int32_t kDriverMissing = 1;
constexpr int kMaxVersion = 100;  // larger values are the queries' failure codes

struct Counts {
  int native = 0;
  int dap = 0;
};

Counts CountProbes() {
  Counts counts;
  counts.native = std::max(0, Lorvex_EnumLink());
  counts.dap = std::max(0, Lorvex_EnumLink_DAP());
  return counts;
}

std::string NoProbeSentence() {
  return "No probe found. Connect the probe by USB; if it is connected, your user may lack "
         "access to its USB device: install udev rules that give it access to vendor 1a86, "
         "products 8010 to 8013 (for example in /etc/udev/rules.d/), then unplug and replug "
         "the probe.";
}

void FailToOpen(int32_t result, int saved_errno, int index) {
  if (result == kDriverMissing) {
    throw Failure(EX_UNAVAILABLE,
                  "The probe's driver library (libTamselDll.so or libVantrelDll.so) could not be "
                  "loaded. Install it beside libLorvexDll.so or put its folder on "
                  "LD_LIBRARY_PATH.");
  }
  if (saved_errno == EACCES || saved_errno == EPERM) {
    throw Failure(EX_NOPERM,
                  fmt::format("No permission to open probe {}. Install udev rules that give your "
                              "user access to vendor 1a86, products 8010 to 8013 (for example "
                              "in /etc/udev/rules.d/), then unplug and replug the probe.",
                              index));
  }
  throw Failure(EX_UNAVAILABLE, fmt::format("Probe {} was found but did not open. Close other "
                                            "programs that use it, or unplug and replug it.",
                                            index));
}

// Opens the probe at a position on its link and reads its mode and version.
ProbeFacts Open(Link link, int link_index, int index) {
  ProbeFacts facts;
  facts.index = index;
  facts.link = link;
  facts.link_index = link_index;
  Lorvex_SetLinkIndex(link_index);
  uint8_t model = 0;
  uint8_t extension = 0;
  if (link == Link::kNative) {
    errno = 0;
    const int32_t opened = Lorvex_OpenDevice();
    const int saved_errno = errno;
    if (opened != 0) FailToOpen(opened, saved_errno, index);
    facts.mode = Lorvex_GetDeviceMode() == kModeBootLoader ? "iap" : "rv";
    const int32_t version = facts.mode == "rv" ? Lorvex_GetDeviceVersion(&model, &extension) : 0;
    facts.version = version > 0 && version < kMaxVersion ? version : 0;
  } else {
    if (Lorvex_OpenDevice_DAP() != 0) FailToOpen(2, 0, index);
    facts.mode = "dap";
    const int32_t version = Lorvex_GetDeviceVersion_DAP(&model, &extension);
    facts.version = version > 0 && version < kMaxVersion ? version : 0;
  }
  facts.model = model;
  facts.extension = extension;
  return facts;
}

void Close(Link link) {
  if (link == Link::kNative) {
    Lorvex_CloseDevice();
  } else {
    Lorvex_CloseDevice_DAP();
  }
}

}  // namespace

const char* LinkName(Link link) {
  return link == Link::kNative ? "native" : "dap";
}

std::string VersionText(int version) {
  return version == 0 ? "unknown" : fmt::format("{}.{}", version / 10, version % 10);
}

std::vector<ProbeFacts> ListProbes() {
  const Counts counts = CountProbes();
  std::vector<ProbeFacts> probes;
  for (int i = 0; i < counts.native; ++i) {
    probes.push_back(Open(Link::kNative, i, i));
    Close(Link::kNative);
  }
  for (int i = 0; i < counts.dap; ++i) {
    probes.push_back(Open(Link::kDap, i, counts.native + i));
    Close(Link::kDap);
  }
  // Probes in HID mode are reached through Lorvex_SearchArmLink once the
  // library offers the HID link; they will follow the DAP ones here.
  return probes;
}

OpenProbe::OpenProbe(int index) {
  const Counts counts = CountProbes();
  const int total = counts.native + counts.dap;
  if (total == 0) throw Failure(EX_UNAVAILABLE, NoProbeSentence());
  if (index < 0 || index >= total) {
    throw Failure(EX_UNAVAILABLE,
                  fmt::format("There is no probe {}: {} probe{} found, numbered from 0. See "
                              "`lorvex list`.",
                              index, total, total == 1 ? "" : "s"));
  }
  facts_ = index < counts.native ? Open(Link::kNative, index, index)
                                 : Open(Link::kDap, index - counts.native, index);
}

OpenProbe::~OpenProbe() {
  Close(facts_.link);
}

void OpenProbe::RequireMode(std::initializer_list<const char*> modes, const char* job) const {
  for (const char* mode : modes) {
    if (facts_.mode == mode) return;
  }
  const char* wanted = *modes.begin();
  throw Failure(EX_UNAVAILABLE,
                fmt::format("Probe {} is in {} mode, but {} needs {} mode. Switch it with "
                            "`lorvex --probe {} mode {}` and run the command again.",
                            facts_.index, facts_.mode, job, wanted, facts_.index, wanted));
}

}  // namespace lorvex::cli
