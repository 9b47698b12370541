// SPDX-License-Identifier: MIT OR Apache-2.0
#include "probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "failure.h"
#include "lorvex/lorvex.h"
#include "platform.h"
#include "sentences.h"
#include "trace.h"

namespace lorvex::cli {

using namespace fmt::literals;

namespace {

constexpr int kMaxNativeDevices = 128;  // as many as the driver can number
constexpr int kMaxVersion = 100;        // larger values are the queries' failure codes
// A probe answers over the HID link only as this model.
constexpr int kHidModel = 4;
constexpr int kHidExtension = 2;

struct Counts {
  int native = 0;
  int dap = 0;
  int hid = 0;  // 0 or 1: the library reaches the first probe in HID mode only
  int total() const { return native + dap + hid; }
};

Counts CountProbes() {
  Counts counts;
  counts.native = std::max(0, Traced("Lorvex_EnumLink()", [] { return Lorvex_EnumLink(); }));
  // That count leaves out probes in their boot loader, which the driver lists
  // among the others: the devices past it that open are probes too.
  // A device the user may not open is still a probe: it is counted, so that
  // a listing marks it and a command names the missing permission rather
  // than finding nothing.
  for (; counts.native < kMaxNativeDevices; ++counts.native) {
    Lorvex_SetLinkIndex(counts.native);
    ClearOpenFailure();
    if (Lorvex_OpenDevice() != LORVEX_OK) {
      if (OpenFailedForPermission()) continue;
      break;
    }
    Lorvex_CloseDevice();
  }
  counts.dap = std::max(0, Traced("Lorvex_EnumLink_DAP()", [] { return Lorvex_EnumLink_DAP(); }));
  if (Traced("Lorvex_SearchArmLink()", [] { return Lorvex_SearchArmLink(); }) == LORVEX_OK) {
    counts.hid = 1;
    Lorvex_CloseArmLink();
  }
  return counts;
}

int KnownVersion(int32_t version) {
  return version > 0 && version < kMaxVersion ? version : 0;
}

std::string NoProbeSentence() {
  return fmt::format(sentences::kNoProbe, "advice"_a = NoProbeAdvice());
}

[[noreturn]] void FailDriverMissing() {
  throw Failure(EX_UNAVAILABLE, DriverMissingSentence());
}

void FailToOpen(int32_t result, bool for_permission, int index) {
  if (result == LORVEX_DRIVER_NOT_LOADED) FailDriverMissing();
  if (for_permission) {
    throw Failure(EX_NOPERM, fmt::format(sentences::kNoPermission, "index"_a = index,
                                         "advice"_a = NoPermissionAdvice()));
  }
  throw Failure(EX_UNAVAILABLE, fmt::format(sentences::kDidNotOpen, "index"_a = index));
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
  switch (link) {
    case Link::kNative: {
      ClearOpenFailure();
      const int32_t opened =
          Traced(fmt::format("Lorvex_OpenDevice() at native index {}", link_index),
                 [] { return Lorvex_OpenDevice(); });
      const bool for_permission = OpenFailedForPermission();
      if (opened != LORVEX_OK) FailToOpen(opened, for_permission, index);
      facts.mode = Traced("Lorvex_GetDeviceMode()", [] { return Lorvex_GetDeviceMode(); }) ==
                           LORVEX_MODE_BOOT_LOADER
                       ? "iap"
                       : "rv";
      if (facts.mode == "rv") {
        facts.version = KnownVersion(Traced("Lorvex_GetDeviceVersion()", [&] {
          return Lorvex_GetDeviceVersion(&model, &extension);
        }));
      }
      break;
    }
    case Link::kDap:
      if (Traced(fmt::format("Lorvex_OpenDevice_DAP() at DAP index {}", link_index),
                 [] { return Lorvex_OpenDevice_DAP(); }) != LORVEX_OK) {
        FailToOpen(LORVEX_DEVICE_NOT_OPENED, false, index);
      }
      facts.mode = "dap";
      facts.version = KnownVersion(Traced("Lorvex_GetDeviceVersion_DAP()", [&] {
        return Lorvex_GetDeviceVersion_DAP(&model, &extension);
      }));
      break;
    case Link::kHid:
      if (Traced("Lorvex_SearchArmLink()", [] { return Lorvex_SearchArmLink(); }) != LORVEX_OK) {
        FailToOpen(LORVEX_DEVICE_NOT_OPENED, false, index);
      }
      facts.mode = "hid";
      facts.version = KnownVersion(
          Traced("Lorvex_GetArmLinkVersion()", [] { return Lorvex_GetArmLinkVersion(); }));
      if (facts.version != 0) {
        model = kHidModel;
        extension = kHidExtension;
      }
      break;
  }
  facts.model = model;
  facts.extension = extension;
  Trace("probe {}: {} mode on the {} link, firmware {}", index, facts.mode, LinkName(link),
        VersionText(facts.version));
  return facts;
}

void Close(Link link) {
  switch (link) {
    case Link::kNative:
      Lorvex_CloseDevice();
      break;
    case Link::kDap:
      Lorvex_CloseDevice_DAP();
      break;
    case Link::kHid:
      Lorvex_CloseArmLink();
      break;
  }
}

// The link and the position on it of the tool's probe number `index`.
std::pair<Link, int> Locate(const Counts& counts, int index) {
  if (index < counts.native) return {Link::kNative, index};
  if (index < counts.native + counts.dap) return {Link::kDap, index - counts.native};
  return {Link::kHid, 0};
}

}  // namespace

bool NativeDriverMissing() {
  Lorvex_SetLinkIndex(0);
  const int32_t r = Lorvex_OpenDevice();
  if (r == LORVEX_OK) Lorvex_CloseDevice();
  return r == LORVEX_DRIVER_NOT_LOADED;
}

void RequireNativeDriver() {
  if (NativeDriverMissing()) FailDriverMissing();
}

const char* LinkName(Link link) {
  switch (link) {
    case Link::kNative:
      return "native";
    case Link::kDap:
      return "dap";
    case Link::kHid:
      return "hid";
  }
  return "?";
}

std::string VersionText(int version) {
  return version == 0 ? "unknown" : fmt::format("{}.{}", version / 10, version % 10);
}

std::vector<ProbeFacts> FindProbes() {
  const Counts counts = CountProbes();
  std::vector<ProbeFacts> probes(static_cast<size_t>(counts.total()));
  for (int i = 0; i < counts.total(); ++i) {
    ProbeFacts& p = probes[static_cast<size_t>(i)];
    p.index = i;
    std::tie(p.link, p.link_index) = Locate(counts, i);
  }
  return probes;
}

std::vector<ProbeFacts> ListProbes() {
  std::vector<ProbeFacts> probes = FindProbes();
  for (ProbeFacts& p : probes) {
    // One probe that cannot be opened (in use, no permission) is listed with
    // the reason, as the others are with their facts.
    try {
      p = Open(p.link, p.link_index, p.index);
      Close(p.link);
    } catch (const Failure& failure) {
      p.mode = "?";
      p.problem = failure.exit_code() == EX_NOPERM ? "no permission" : "busy";
      p.error = failure.what();
    }
  }
  return probes;
}

OpenProbe::OpenProbe(int index) {
  const Counts counts = CountProbes();
  const int total = counts.total();
  if (total == 0) {
    // The native count is 0 as well when the driver library is missing; the
    // open tells the two apart.
    if (NativeDriverMissing()) FailDriverMissing();
    throw Failure(EX_UNAVAILABLE, NoProbeSentence());
  }
  if (index < 0 || index >= total) {
    throw Failure(EX_UNAVAILABLE,
                  fmt::format(sentences::kNoSuchProbe, "index"_a = index, "total"_a = total,
                              "plural"_a = total == 1 ? "" : "s"));
  }
  const auto [link, link_index] = Locate(counts, index);
  SetProbeForAdvice(index);
  facts_ = Open(link, link_index, index);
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
                fmt::format(sentences::kWrongMode, "index"_a = facts_.index, "mode"_a = facts_.mode,
                            "job"_a = job, "wanted"_a = wanted));
}

}  // namespace lorvex::cli
