// SPDX-License-Identifier: MIT OR Apache-2.0
// Every export that talks to the probe, with each of its transfers in turn
// failed, timed out, or (for a read) cut one byte short. A healthy run counts
// the transfers; each faulted run then checks the result the export gives
// for that step, whether its link is still open, that the library kept no
// heap block, and that the next call on a healthy probe succeeds.
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sweep/sweep_fixture.h"

namespace lorvex::test {
namespace {

enum class Fault { kFail, kTimeOut, kShort };

const char* Name(Fault fault) {
  switch (fault) {
    case Fault::kFail:
      return "failed";
    case Fault::kTimeOut:
      return "timed out";
    case Fault::kShort:
      return "short";
  }
  return "";
}

// The files and values an export is called with, made once per case.
struct Inputs {
  std::string version_table;  // the probe's version is the newest
  std::string firmware;       // 130 bytes
  std::string image;          // 300 bytes
  ReadProOptions options{};
  std::vector<uint8_t> memory = std::vector<uint8_t>(200);
  uint32_t count = 0;
  uint8_t info[20] = {};
  ChipRecord record{};
  uint8_t model = 0;
  uint8_t extension = 0;
  std::vector<uint8_t> segment;  // 300 bytes, 256 above the flash start
  std::string keep_file;
  LorvexDownloadReport report{};
};

struct Expected {
  int32_t result;
  bool link_open;
};

// A failed or timed-out transfer and a short read ask for the same result
// in most exchanges; a step that the fault does not stop gives the healthy
// result.
struct Row {
  const char* name;
  LinkKind link;
  // Brings the library to where the export is used (after the link is
  // open); its transfers are not swept.
  void (*arrange)(sim::Probe&, Inputs&);
  int32_t (*call)(Inputs&);
  int32_t healthy;
  Expected (*expect)(const Step&, Fault);
  // A long operation, also run with the probe pulled out during it.
  bool unplug = false;
  // The result when the work's first allocation fails, where the export
  // has one of its own for the lack of working memory.
  std::optional<int32_t> without_memory = std::nullopt;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

void Nothing(sim::Probe&, Inputs&) {}
void NativeVersion(sim::Probe&, Inputs& in) {
  ASSERT_EQ(Lorvex_GetDeviceVersion(&in.model, &in.extension), 27);
}
void DapVersion(sim::Probe&, Inputs& in) {
  ASSERT_EQ(Lorvex_GetDeviceVersion_DAP(&in.model, &in.extension), 27);
}
void SelectChip5(sim::Probe&, Inputs&) {
  uint8_t variant = 0;
  ASSERT_EQ(Lorvex_SetChipType(5, &variant, 0), 0);
}
void DapChip4(sim::Probe& probe, Inputs&) {
  probe.target().SetChip(4);
  ASSERT_EQ(Lorvex_GetChipInfo_DAP(4, nullptr, nullptr), 0);
}

// ---- expectations, by what the faulted step is ----

// One exchange (or several that map alike): a lost transfer gives the
// transport result, a short reply `short_result`; the link stays open.
template <int32_t kTransport, int32_t kShort>
Expected Exchange(const Step&, Fault fault) {
  return {fault == Fault::kShort ? kShort : kTransport, true};
}

// A switch that reads no reply: its one write lost leaves the link open.
template <int32_t kNotSent>
Expected SwitchStaysOpen(const Step&, Fault) {
  return {kNotSent, true};
}

// The HID switches give the link up whether or not the report went out.
Expected HidSwitch(const Step&, Fault) {
  return {1, false};
}

// Native commands and their sub-commands, as the probe knows them.
constexpr uint8_t kFlashStep = 0x02;
constexpr uint8_t kReadProtection = 0x06;
constexpr uint8_t kChipInfo = 0x11;

Expected Update(const Step&, Fault fault) {
  // Both status bytes zero is acceptance; a status cut to one byte is still
  // read as such.
  return {fault == Fault::kShort ? 0 : 10002, true};
}

Expected SetChipType(const Step& s, Fault fault) {
  if (fault != Fault::kShort) return {10002, true};
  // An identification cut below 8 bytes acknowledges the chip type without
  // an ID: 0 at once, nothing recorded. A chip-information block cut below
  // 20 bytes fails its own step.
  return {s.command() == kChipInfo ? 5 : 0, true};
}

// The window and start confirmations lose the byte they are checked by; a
// data block counts whole whatever its read reported.
Expected MemoryRead(const Step& s, Fault fault) {
  if (fault != Fault::kShort) return {10002, true};
  if (s.read && !s.reply) return {0, true};  // a data block
  if (s.command() == 0x03 || s.command() == 0x01) return {5, true};
  if (s.command() == kFlashStep) return {6, true};
  return {0, true};
}

// The DAP form reads once more after the last block, for the probe's sake
// only.
Expected DapMemoryRead(const Step& s, Fault fault) {
  if (s.last) return {0, true};
  return MemoryRead(s, fault);
}

Expected Download(const Step& s, Fault fault) {
  // The protection status that could not be read stops the download as a
  // protected flash does.
  if (s.command() == kReadProtection) return {10008, true};
  if (fault != Fault::kShort) return {10002, true};
  if (s.pipe == 2) return {6, true};  // a group status
  if (s.command() == kFlashStep && s.sub_command() >= 2 && s.sub_command() <= 4) return {8, true};
  return {5, true};  // region, loader begin, loader end
}

// Everything before the region request is the loader upload.
Expected DapDownload(const Step& s, Fault fault) {
  constexpr uint8_t kRegion = 0x01;
  if (s.command() != kRegion && !s.After(kRegion)) return {104, true};
  if (fault != Fault::kShort) return {10002, true};
  if (s.command() == kRegion) return {5, true};
  if (s.command() == kFlashStep) return {6, true};
  return {0, true};  // a status without its state lets the image go on
}

// A download that keeps the flash around its image: the protection query and
// the read of the flash to keep, then the download (with a protection query
// of its own before its region), then the read of the verify. Whatever the
// fault, the step it hits names the result.
Expected DownloadImage(const Step& s, Fault) {
  constexpr uint8_t kRegion = 0x01;
  constexpr uint8_t kReadWindow = 0x03;
  int protection_queries = 0;
  bool region = false;
  bool verify = false;
  for (const Bytes& w : s.written) {
    if (!Step::IsRequest(w)) continue;
    protection_queries += w[1] == kReadProtection ? 1 : 0;
    region = region || w[1] == kRegion;
    verify = verify || (region && w[1] == kReadWindow);
  }
  if (verify) return {25, true};
  if (region || protection_queries > 1) return {24, true};
  return {22, true};
}

Expected Clear(const Step& s, Fault fault) {
  // A lost identification after the erase is a failure; a short one is not
  // read.
  if (s.sub_command() == 0x02) return {fault == Fault::kShort ? 0 : 10002, true};
  return {fault == Fault::kShort ? 1 : 10002, true};
}

// A protection change is followed by a reset whose outcome is not reported.
template <int32_t kShort>
Expected ChangeThenReset(const Step& s, Fault fault) {
  if (s.command() == 0x0B) return {0, true};
  return {fault == Fault::kShort ? kShort : 10002, true};
}

// The version query's failure codes go on to the comparison as versions.
template <int32_t kLost, int32_t kShort>
Expected Compare(const Step&, Fault fault) {
  return {fault == Fault::kShort ? kShort : kLost, true};
}

Expected ArmVersion(const Step& s, Fault) {
  return {s.read ? 10003 : 0, true};
}

Expected CompareArm(const Step& s, Fault) {
  return {s.read ? 100 : 3, true};
}

// clang-format off
const Row kRows[] = {
    // ---- native link ----
    {"GetDeviceMode", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_GetDeviceMode(); }, 2, Exchange<10002, 2>},
    {"SetIAPMode", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_SetIAPMode(); }, 0, SwitchStaysOpen<1>},
    {"GetIAPType", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_GetIAPType(); }, 18, Exchange<10002, 0>},
    {"GetIAPTypeEx", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_GetIAPTypeEx(); }, 180, Exchange<10002, 180>},
    {"Update", LinkKind::kNative, Nothing, [](Inputs& in) { return Lorvex_Update(in.firmware.c_str(), 0); }, 0, Update, true},
    {"GetDeviceVersion", LinkKind::kNative, Nothing, [](Inputs& in) { return Lorvex_GetDeviceVersion(&in.model, &in.extension); }, 27, Exchange<10002, 27>},
    {"GetDeviceVersion_J", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_GetDeviceVersion_J(); }, 2027, Exchange<10002, 2027>},
    {"CompareVersion", LinkKind::kNative, NativeVersion, [](Inputs& in) { return Lorvex_CompareVersion(in.version_table.c_str(), &in.model, &in.extension); }, 0, Compare<1, 0>},
    {"CompareVersion_J", LinkKind::kNative, NativeVersion, [](Inputs& in) { return Lorvex_CompareVersion_J(in.version_table.c_str()); }, 200, Compare<1, 200>},
    {"SetArmFlag", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_SetArmFlag(); }, 0, SwitchStaysOpen<1>},
    {"SetChipType", LinkKind::kNative, Nothing, [](Inputs&) { uint8_t v = 0; return Lorvex_SetChipType(5, &v, 0); }, 0, SetChipType},
    {"SetChipType_J", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_SetChipType_J(5); }, 20, Exchange<10002, 0>},
    // A block cut short loses the last byte of the chip ID, which chip type 5 does not know then.
    {"GetChipInfo", LinkKind::kNative, Nothing, [](Inputs& in) { return Lorvex_GetChipInfo(5, in.info, &in.record); }, 0, Exchange<10002, 4>},
    {"ReadDevMemory", LinkKind::kNative, Nothing, [](Inputs& in) { return Lorvex_ReadDevMemory(0x08000000, 200, in.memory.data(), &in.count); }, 0, MemoryRead, true},
    {"Download", LinkKind::kNative, SelectChip5, [](Inputs& in) { return Lorvex_Download(0, 5, 0, in.image.c_str()); }, 0, Download, true, 12},
    {"Clear", LinkKind::kNative, SelectChip5, [](Inputs&) { return Lorvex_Clear(); }, 0, Clear, false, 12},
    {"Reset", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_Reset(); }, 0, Exchange<10002, 1>},
    {"ClearCodeFlash", LinkKind::kNative, NativeVersion, [](Inputs&) { return Lorvex_ClearCodeFlash(1); }, 0, Exchange<10002, 1>},
    {"ClearCodeFlashB", LinkKind::kNative, NativeVersion, [](Inputs&) { return Lorvex_ClearCodeFlashB(1); }, 0, Exchange<10002, 1>},
    {"CheckReadPro", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_CheckReadPro(); }, 4, Exchange<10002, 1>},
    {"DisableReadPro", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_DisableReadPro(); }, 0, ChangeThenReset<1>},
    {"EnableReadPro", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_EnableReadPro(); }, 0, ChangeThenReset<1>},
    {"DisableReadPro_Ex", LinkKind::kNative, Nothing, [](Inputs& in) { return Lorvex_DisableReadPro_Ex(5, &in.options); }, 0, Exchange<10002, 1>},
    {"EnableReadPro_Ex", LinkKind::kNative, Nothing, [](Inputs& in) { return Lorvex_EnableReadPro_Ex(5, &in.options); }, 0, Exchange<10002, 1>},
    {"CheckQE", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_CheckQE(); }, 1, Exchange<10002, 0>},
    {"EnableQE", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_EnableQE(); }, 0, Exchange<10002, 1>},
    {"Opt33VOut", LinkKind::kNative, NativeVersion, [](Inputs&) { return Lorvex_Opt33VOut(1); }, 0, Exchange<10002, 1>},
    {"Opt50VOut", LinkKind::kNative, NativeVersion, [](Inputs&) { return Lorvex_Opt50VOut(0); }, 0, Exchange<10002, 1>},
    {"SetTwolineLowSpeed", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_SetTwolineLowSpeed(1, 2); }, 0, Exchange<10002, 1>},
    {"OptEnd", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_OptEnd(); }, 0, Exchange<10002, 1>},
    {"GetROMRAM", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_GetROMRAM(); }, 2, Exchange<10002, 0>},
    {"SetROMRAM", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_SetROMRAM(1); }, 0, Exchange<10002, 100>},
    {"DisableDebug", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_DisableDebug(); }, 0, Exchange<10002, 1>},
    // ---- DAP link ----
    {"GetDeviceVersion_DAP", LinkKind::kDap, Nothing, [](Inputs& in) { return Lorvex_GetDeviceVersion_DAP(&in.model, &in.extension); }, 27, Exchange<10002, 27>},
    {"GetDeviceVersion_DAP_J", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_GetDeviceVersion_DAP_J(); }, 2027, Exchange<10002, 2027>},
    {"CompareVersion_DAP", LinkKind::kDap, DapVersion, [](Inputs& in) { return Lorvex_CompareVersion_DAP(in.version_table.c_str(), &in.model, &in.extension); }, 0, Compare<5, 0>},
    {"CompareVersion_DAP_J", LinkKind::kDap, DapVersion, [](Inputs& in) { return Lorvex_CompareVersion_DAP_J(in.version_table.c_str()); }, 200, Compare<1, 200>},
    {"SetDeviceToRV_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_SetDeviceToRV_DAP(); }, 0, SwitchStaysOpen<10002>},
    {"ChangeDAPToHidLink", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_ChangeDAPToHidLink(); }, 0, SwitchStaysOpen<10002>},
    {"SetDeviceToIAP_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_SetDeviceToIAP_DAP(); }, 0, SwitchStaysOpen<10002>},
    {"GetDeviceMode_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_GetDeviceMode_DAP(); }, 0, Exchange<10002, 1>},
    {"SetChipType_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_SetChipType_DAP(4, 0); }, 0, Exchange<10002, 1>},
    {"GetChipInfo_DAP", LinkKind::kDap, Nothing, [](Inputs& in) { return Lorvex_GetChipInfo_DAP(5, in.info, &in.record); }, 0, Exchange<10002, 10002>},
    {"ReadDevMemory_DAP", LinkKind::kDap, Nothing, [](Inputs& in) { return Lorvex_ReadDevMemory_DAP(0x08000000, 200, in.memory.data(), &in.count); }, 0, DapMemoryRead, true},
    {"Download_DAP", LinkKind::kDap, DapChip4, [](Inputs& in) { return Lorvex_Download_DAP(0, 4, 0, in.image.c_str()); }, 0, DapDownload, true, 12},
    {"Clear_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_Clear_DAP(); }, 0, Exchange<10002, 1>},
    {"Reset_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_Reset_DAP(); }, 0, Exchange<10002, 0>},
    {"ClearCodeFlash_DAP", LinkKind::kDap, DapVersion, [](Inputs&) { return Lorvex_ClearCodeFlash_DAP(1); }, 0, Exchange<10002, 1>},
    {"ClearCodeFlashB_DAP", LinkKind::kDap, DapVersion, [](Inputs&) { return Lorvex_ClearCodeFlashB_DAP(1); }, 0, Exchange<10002, 1>},
    {"CheckReadPro_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_CheckReadPro_DAP(); }, 4, Exchange<10002, 1>},
    {"DisableReadPro_DAP", LinkKind::kDap, Nothing, [](Inputs& in) { return Lorvex_DisableReadPro_DAP(5, &in.options); }, 0, ChangeThenReset<1>},
    {"EnableReadPro_DAP", LinkKind::kDap, Nothing, [](Inputs& in) { return Lorvex_EnableReadPro_DAP(5, &in.options); }, 0, ChangeThenReset<1>},
    {"Opt33VOut_DAP", LinkKind::kDap, DapVersion, [](Inputs&) { return Lorvex_Opt33VOut_DAP(1); }, 0, Exchange<10002, 1>},
    {"Opt50VOut_DAP", LinkKind::kDap, DapVersion, [](Inputs&) { return Lorvex_Opt50VOut_DAP(0); }, 0, Exchange<10002, 1>},
    {"GetROMRAM_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_GetROMRAM_DAP(); }, 2, Exchange<10002, 0>},
    {"CheckQE_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_CheckQE_DAP(); }, 1, Exchange<10002, 0>},
    {"EnableQE_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_EnableQE_DAP(); }, 0, Exchange<10002, 100>},
    // ---- HID link ----
    {"ChangeArmToRvLink", LinkKind::kHid, Nothing, [](Inputs&) { return Lorvex_ChangeArmToRvLink(); }, 0, HidSwitch},
    {"ChangeHIDToDAPLink", LinkKind::kHid, Nothing, [](Inputs&) { return Lorvex_ChangeHIDToDAPLink(); }, 0, HidSwitch},
    {"ChangeHIDToIAP", LinkKind::kHid, Nothing, [](Inputs&) { return Lorvex_ChangeHIDToIAP(); }, 0, HidSwitch},
    {"SearchAndSetArmLink", LinkKind::kHid, Nothing, [](Inputs&) { return Lorvex_SearchAndSetArmLink(); }, 0, HidSwitch},
    {"GetArmLinkVersion", LinkKind::kHid, Nothing, [](Inputs&) { return Lorvex_GetArmLinkVersion(); }, 27, ArmVersion, true},
    {"CompareARMVersion", LinkKind::kHid, Nothing, [](Inputs& in) { return Lorvex_CompareARMVersion(in.version_table.c_str()); }, 0, CompareArm},
};
// Each of its transfers faulted in turn would take minutes (two memory reads
// with their pauses per step); the download from memory is swept for its
// allocations and its unplugs, and its transfer faults are tested on their
// own.
const Row kKeptFlashRows[] = {
    {"DownloadImage", LinkKind::kNative, SelectChip5, [](Inputs& in) { const LorvexSegment image{0x08000100, 300, in.segment.data()}; return Lorvex_DownloadImage(5, &image, 1, LORVEX_KEEP_FLASH | LORVEX_VERIFY_FLASH, in.keep_file.c_str(), &in.report); }, 0, DownloadImage, true, 12},
};
// Opening again closes the link first, then lists the bus afresh.
const Row kOpenRows[] = {
    {"OpenDevice", LinkKind::kNative, Nothing, [](Inputs&) { return Lorvex_OpenDevice(); }, 0, nullptr},
    {"OpenDevice_DAP", LinkKind::kDap, Nothing, [](Inputs&) { return Lorvex_OpenDevice_DAP(); }, 0, nullptr},
};
// clang-format on

class FaultSweep : public SweepTest, public testing::WithParamInterface<Row> {
 protected:
  Inputs MakeInputs() {
    Inputs in;
    in.version_table =
        folder_.Write("versions.ini", std::string("[Default]\nCindralVer=27\nEskarVer=27\n"));
    in.firmware = folder_.Write("firmware.bin", Pattern(130, 1));
    in.image = folder_.Write("image.bin", Pattern(300, 2));
    in.segment = Pattern(300, 3);
    in.keep_file = (folder_.path() / "kept.hex").string();
    in.options.opt_byte1 = 0x11;
    return in;
  }

  // A probe for the row, the library where the export is used, and empty
  // logs.
  sim::Probe& Ready(Inputs& in) {
    const Row& row = GetParam();
    sim::Probe& probe = Fresh(row.link);
    row.arrange(probe, in);
    rig().transfers.clear();
    rig().opens.clear();
    rig().closes.clear();
    return probe;
  }

  // The healthy run: the export succeeds, and its transfers are the steps
  // to fault.
  std::vector<Step> HealthySteps() {
    const Row& row = GetParam();
    Inputs in = MakeInputs();
    Ready(in);
    EXPECT_EQ(row.call(in), row.healthy) << "healthy run";
    return Steps();
  }

  // With `opens`, the export opens the link: one that failed leaves it
  // closed.
  void SweepAllocations(bool opens = false);

  void Sweep(Fault fault) {
    const Row& row = GetParam();
    const std::vector<Step> steps = HealthySteps();
    ASSERT_FALSE(steps.empty()) << row.name << " made no transfer";
    for (const Step& step : steps) {
      if (fault == Fault::kShort && (!step.read || step.bytes.empty())) continue;
      SCOPED_TRACE(testing::Message() << row.name << ": transfer " << step.k << " of "
                                      << steps.size() << " " << Name(fault));
      Inputs in = MakeInputs();
      Ready(in);
      const uint64_t mark = library_blocks::Mark();
      switch (fault) {
        case Fault::kFail:
          rig().FailTransfer(static_cast<int>(step.k));
          break;
        case Fault::kTimeOut:
          rig().TimeOutTransfer(static_cast<int>(step.k));
          break;
        case Fault::kShort:
          rig().ShortenReplyAt(static_cast<int>(step.k),
                               static_cast<uint32_t>(step.bytes.size() - 1));
          break;
      }
      const int32_t result = row.call(in);
      const Expected expected = row.expect(step, fault);
      EXPECT_EQ(result, expected.result);
      ExpectNoBlocksSince(mark);
      EXPECT_EQ(StillOpen(row.link), expected.link_open) << "link state";
      // The probe may be left in the middle of a sequence, as a real one
      // would: the next call goes to a probe that starts afresh.
      Ready(in);
      EXPECT_EQ(row.call(in), row.healthy) << "next call on a healthy probe";
    }
  }
};

// Each allocation the export's work makes, failed in turn: nothing thrown
// reaches the caller (a throw would fail the test here), the export reports a
// failure, keeps no block, and the next call on a healthy probe succeeds.
TEST_P(FaultSweep, EachAllocationFailed) {
  SweepAllocations();
}

using KeptFlashSweep = FaultSweep;
TEST_P(KeptFlashSweep, EachAllocationFailed) {
  SweepAllocations();
}

using OpenSweep = FaultSweep;
TEST_P(OpenSweep, EachAllocationFailed) {
  SweepAllocations(true);
}

void FaultSweep::SweepAllocations(bool opens) {
  const Row& row = GetParam();
  Inputs in = MakeInputs();
  Ready(in);
  const uint64_t before = library_blocks::Mark();
  ASSERT_EQ(row.call(in), row.healthy) << "healthy run";
  const uint64_t allocations = library_blocks::Mark() - before;
  for (uint64_t k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(testing::Message()
                 << row.name << ": allocation " << k << " of " << allocations << " failed");
    in = MakeInputs();
    Ready(in);
    const uint64_t mark = library_blocks::Mark();
    library_blocks::FailAllocation(k);
    const int32_t result = row.call(in);
    EXPECT_NE(result, row.healthy);
    if (k == 1 && row.without_memory) {
      EXPECT_EQ(result, *row.without_memory);
    }
    if (opens) {
      EXPECT_FALSE(StillOpen(row.link)) << "link state";
    }
    ExpectNoBlocksSince(mark);
    Ready(in);
    EXPECT_EQ(row.call(in), row.healthy) << "next call on a healthy probe";
  }
}

// The block count sees what the library holds: the open HID link keeps its
// device object until the link is closed.
TEST_F(SweepTest, TheBlockCountSeesTheLibrarysBlocks) {
  Fresh(LinkKind::kHid);
  const uint64_t mark = library_blocks::Mark();
  ASSERT_EQ(Lorvex_SearchArmLink(), 0);
  EXPECT_GE(library_blocks::LiveSince(mark), 1u);
  Lorvex_CloseArmLink();
  EXPECT_EQ(library_blocks::LiveSince(mark), 0u);
}

TEST_P(FaultSweep, EachTransferFailed) {
  Sweep(Fault::kFail);
}
TEST_P(FaultSweep, EachTransferTimedOut) {
  Sweep(Fault::kTimeOut);
}
TEST_P(FaultSweep, EachReplyShort) {
  Sweep(Fault::kShort);
}

// A reply that comes after the library stopped waiting stays queued in the
// probe, and the probe is left in the middle of its sequence; the next calls
// go to it as it is, with no reset in between. They read the late reply
// first: nothing in a reply tells it from the one awaited. After one request
// and one reply that is the answer to the same request, so the next call
// succeeds. A sequence of several exchanges is then out of step with the
// probe and fails, each time with one of its own results. Either way the
// calls end, keep no block, and leave the link open.
TEST_P(FaultSweep, EachReplyLateWithNoResetBeforeTheNextCalls) {
  const Row& row = GetParam();
  const std::vector<Step> steps = HealthySteps();
  const bool one_exchange = steps.size() == 2 && !steps[0].read && steps[1].reply;
  for (const Step& step : steps) {
    if (!step.reply || step.bytes.empty()) continue;
    SCOPED_TRACE(testing::Message()
                 << row.name << ": reply " << step.k << " of " << steps.size() << " late");
    Inputs in = MakeInputs();
    Ready(in);
    const uint64_t mark = library_blocks::Mark();
    rig().TimeOutTransfer(static_cast<int>(step.k));
    EXPECT_EQ(row.call(in), row.expect(step, Fault::kTimeOut).result) << "the call it was late for";
    const int32_t next = row.call(in);
    const int32_t after = row.call(in);
    if (one_exchange) {
      EXPECT_EQ(next, row.healthy) << "the late reply answers the same request";
      EXPECT_EQ(after, row.healthy);
    } else {
      // Out of step: the results are recorded for the reader of the log.
      testing::Test::RecordProperty(std::string("late_") + std::to_string(step.k),
                                    std::to_string(next) + " " + std::to_string(after));
    }
    ExpectNoBlocksSince(mark);
    EXPECT_TRUE(StillOpen(row.link)) << "link state";
  }
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultSweep, testing::ValuesIn(kRows), RowName);
INSTANTIATE_TEST_SUITE_P(Exports, KeptFlashSweep, testing::ValuesIn(kKeptFlashRows), RowName);
INSTANTIATE_TEST_SUITE_P(Exports, OpenSweep, testing::ValuesIn(kOpenRows), RowName);

// A probe that leaves the bus at its first transfer, in the middle, and at
// its last: the export fails as for a lost transfer, the library keeps no
// block, the next search finds nothing and the one after a replug finds the
// probe again.
using Unplug = FaultSweep;

// A search for probes of `link`: how many there are.
int32_t Search(LinkKind link) {
  switch (link) {
    case LinkKind::kNative:
      return Lorvex_EnumLink();
    case LinkKind::kDap:
      return Lorvex_EnumLink_DAP();
    case LinkKind::kHid:
      return Lorvex_SearchArmLink() == 0 ? 1 : 0;
  }
  return -1;
}

TEST_P(Unplug, AtTheFirstMiddleAndLastTransfer) {
  const Row& row = GetParam();
  const std::vector<Step> steps = HealthySteps();
  ASSERT_FALSE(steps.empty());
  for (const size_t k : {size_t{1}, (steps.size() + 1) / 2, steps.size()}) {
    const Step& step = steps[k - 1];
    SCOPED_TRACE(testing::Message()
                 << row.name << ": pulled out at transfer " << k << " of " << steps.size());
    Inputs in = MakeInputs();
    sim::Probe& probe = Ready(in);
    const uint64_t mark = library_blocks::Mark();
    rig().UnplugAtTransfer(static_cast<int>(k));
    EXPECT_EQ(row.call(in), row.expect(step, Fault::kFail).result);
    EXPECT_FALSE(probe.plugged);
    ExpectNoBlocksSince(mark);
    EXPECT_EQ(Search(row.link), 0) << "search after the probe left";
    probe.plugged = true;
    hidraw().Refresh();
    if (probe.update_started) {
      // Pulled out while its firmware was rewritten: it comes back in its
      // boot loader, which a search for probes in RV mode does not count;
      // the type query opens it again and the mode query names it.
      EXPECT_EQ(probe.mode(), sim::ProbeMode::kIap);
      EXPECT_EQ(Search(row.link), 0) << "search after a replug";
      EXPECT_EQ(Lorvex_GetIAPType(), probe.iap_type) << "type after a replug";
      EXPECT_EQ(Lorvex_GetDeviceMode(), 3) << "mode after a replug";
    } else {
      EXPECT_EQ(Search(row.link), 1) << "search after a replug";
    }
    CloseAll();
  }
}

std::vector<Row> LongOperations() {
  std::vector<Row> rows;
  for (const Row& row : kRows) {
    if (row.unplug) rows.push_back(row);
  }
  rows.insert(rows.end(), std::begin(kKeptFlashRows), std::end(kKeptFlashRows));
  return rows;
}

INSTANTIATE_TEST_SUITE_P(LongOperations, Unplug, testing::ValuesIn(LongOperations()), RowName);

}  // namespace
}  // namespace lorvex::test
