// SPDX-License-Identifier: MIT OR Apache-2.0
// Chip selection, chip information and memory read against the target behind
// the simulated probe, over the native and the DAP link.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/link_session.h"
#include "lorvex/lorvex.h"
#include "temp_folder.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

// The record is packed: its words are compared as values, never bound by
// reference.
uint32_t Word(uint32_t value) {
  return value;
}

using sim::kBulkInEndpoint;
using sim::ProbeMode;

constexpr uint8_t kUntouched = 0xEE;
const std::array<uint8_t, 4> kBlockedId{0x30, 0x50, 0x05, 0x08};  // chip type 6, 480 KiB

class ChipTarget : public UsbTest {
 protected:
  static ChipRecord& Chip() { return Session().chip; }
  static Bytes RecordBytes(const ChipRecord& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof(ChipRecord));
  }
};

// ---- chip selection ----

TEST_F(ChipTarget, FullSelectionFillsTheRecordAndIdentificationKeepsTheInfoWords) {
  sim::Probe& probe = NativeProbe();
  probe.target().SetChip(6, kBlockedId);
  probe.target().info_words = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
  uint8_t variant = kUntouched;
  ASSERT_EQ(Lorvex_SetChipType(0x106, &variant, 0), 0);  // the low byte is the chip type
  EXPECT_EQ(variant, 0);
  EXPECT_EQ(Written(1), (std::vector<Bytes>{{0x81, 0x0D, 0x01, 0x02}, {0x81, 0x11, 0x01, 0x06}}));
  EXPECT_EQ(RecordBytes(Chip()),
            (Bytes{6,    0,    0x44, 0x33, 0x22, 0x11, 0x00, 0x80, 0x07, 0x00, 0x00, 0x00, 0x00,
                   0x08, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD}));
  EXPECT_EQ(Session().clear_blocked, 1u);

  // Identification alone: a chip of variant 3, the earlier info words kept.
  probe.target().SetChip(6, {0x30, 0x74, 0x05, 0x08});
  ASSERT_EQ(Lorvex_SetChipType(6, &variant, 1), 0);
  EXPECT_EQ(variant, 3);
  EXPECT_EQ(Word(Chip().flash_size), 0x38000u);
  EXPECT_EQ(Word(Chip().info_word0), 0x11223344u);
  EXPECT_EQ(Session().clear_blocked, 0u);
  EXPECT_EQ(Lorvex_SetChipType_J(6), 30);
}

TEST_F(ChipTarget, SelectionFailuresLeaveWhatTheyHadStored) {
  sim::Probe& probe = NativeProbe();
  probe.target().SetChip(5, {0x20, 0x34, 0x05, 0x0C});
  uint8_t variant = kUntouched;
  ASSERT_EQ(Lorvex_SetChipType(5, &variant, 0), 0);
  const Bytes selected = RecordBytes(Chip());

  const struct {
    const char* name;
    Bytes reply;
    int32_t full;
    int32_t packed;
  } cases[] = {
      {"another chip type", {0x82, 0x0D, 0x05, 0x06, 0x20, 0x34, 0x05, 0x0C}, 1, 1},
      // An acknowledgement without an ID succeeds and records nothing.
      {"too short for an ID", {0x82, 0x0D, 0x01, 0x05}, 0, 0},
      {"cut inside the ID", {0x82, 0x0D, 0x01, 0x05, 0x20, 0x34, 0x05}, 0, 0},
      {"refused, reason 1", {0x81, 0x55, 0x01, 0x01}, 10001, 10001},
      {"refused, reason 2", {0x81, 0x55, 0x01, 0x02}, 10002, 10002},
      {"refused, reason 3", {0x81, 0x55, 0x01, 0x03}, 1, 1},
      {"other command", {0x82, 0x0E, 0x01, 0x05, 0x20, 0x34, 0x05, 0x0C}, 1, 1},
  };
  for (const auto& c : cases) {
    probe.ScriptReply(1, c.reply);
    EXPECT_EQ(Lorvex_SetChipType(5, &variant, 0), c.full) << c.name;
    probe.ScriptReply(1, c.reply);
    EXPECT_EQ(Lorvex_SetChipType_J(5), c.packed) << c.name;
    EXPECT_EQ(variant, 2) << c.name;  // not written
    EXPECT_EQ(RecordBytes(Chip()), selected) << c.name;
  }

  // An ID the chip type does not know: the chip type stays, the variant is 0.
  probe.target().SetChip(5, {0x20, 0x30, 0x05, 0x0C});
  EXPECT_EQ(Lorvex_SetChipType(5, &variant, 0), 9);
  EXPECT_EQ(Lorvex_SetChipType_J(5), 4);
  EXPECT_EQ(Chip().chip_type, 5);
  EXPECT_EQ(Chip().variant, 0);
  EXPECT_EQ(Word(Chip().flash_size), 0x78000u);

  // The second decode refuses: chip type and info words are new, size and
  // start those of the first decode.
  probe.ScriptReply(1, {0x82, 0x0D, 0x05, 0x05, 0x20, 0x30, 0x05, 0x00});
  Bytes block(20, 0x5A);
  block[16] = 0x99;
  probe.ScriptReply(1, block);
  EXPECT_EQ(Lorvex_SetChipType(5, &variant, 0), 9);
  EXPECT_EQ(Word(Chip().flash_size), 0x38000u);
  EXPECT_EQ(Word(Chip().info_word1), 0x5A5A5A5Au);
  EXPECT_EQ(Chip().variant, 0);

  probe.ScriptReply(1, {0x82, 0x0D, 0x05, 0x05, 0x20, 0x30, 0x05, 0x00});
  probe.ScriptReply(1, Bytes(19, 0x5A));
  EXPECT_EQ(Lorvex_SetChipType(5, &variant, 0), 5);

  Lorvex_CloseDevice();
  EXPECT_EQ(Lorvex_SetChipType(5, &variant, 0), 2);
  EXPECT_EQ(Lorvex_SetChipType_J(5), 2);
}

TEST_F(ChipTarget, ReopeningTheNativeLinkZeroesTheRecord) {
  NativeProbe().target().SetChip(1);
  uint8_t variant = 0;
  ASSERT_EQ(Lorvex_SetChipType(1, &variant, 0), 0);
  ASSERT_NE(Word(Chip().flash_size), 0u);
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  EXPECT_EQ(RecordBytes(Chip()), Bytes(26, 0));
}

TEST_F(ChipTarget, DapSelectionTellsTheProbeTheTypeAndChangesNoRecord) {
  SKIP_WITHOUT_USB_BUS();
  sim::Probe& probe = DapProbe();
  EXPECT_EQ(Lorvex_SetChipType_DAP(0x208, 0x1FF), 0);
  EXPECT_EQ(DapRequests().back(), (Bytes{0x81, 0x0C, 0x02, 0x08, 0xFF}));
  EXPECT_EQ(RecordBytes(Chip()), Bytes(26, 0));
  for (const auto& [reply, result] : {std::pair<Bytes, int32_t>{{0x81, 0x55, 0x01, 0x01}, 10001},
                                      {{0x81, 0x55, 0x01, 0x02}, 1},
                                      {{0x82, 0x0C, 0x02, 0x01}, 1}}) {
    probe.ScriptReply(kBulkInEndpoint, reply);
    EXPECT_EQ(Lorvex_SetChipType_DAP(8, 0), result);
  }
  Lorvex_CloseDevice_DAP();
  EXPECT_EQ(Lorvex_SetChipType_DAP(8, 0), 10002);
}

// ---- chip information ----

TEST_F(ChipTarget, ChipInformationOnBothLinks) {
  for (const bool dap : {false, true}) {
    if (dap && !kUsbBus) continue;
    sim::Probe& probe = dap ? DapProbe() : NativeProbe();
    probe.target().SetChip(8, {0x20, 0x81, 0x04, 0x0C});
    probe.target().info_words = {1, 2, 3, 0xCAFEF00D};
    std::array<uint8_t, 20> info{};
    ChipRecord record{};
    const auto get = dap ? Lorvex_GetChipInfo_DAP : Lorvex_GetChipInfo;
    ASSERT_EQ(get(8, info.data(), &record), 0) << dap;
    EXPECT_EQ(info[12], 0x0D);
    EXPECT_EQ(info[16], 0x20);
    EXPECT_EQ(RecordBytes(record), RecordBytes(Chip()));
    EXPECT_EQ(record.chip_type, 8);
    EXPECT_EQ(record.variant, 2);
    EXPECT_EQ(Word(record.flash_size), 0x78000u);
    EXPECT_EQ(Word(record.info_word3), 0xCAFEF00Du);

    // An ID the type does not know: the block reaches the caller and the
    // record, the caller's record copy stays as it was.
    std::memset(&record, kUntouched, sizeof record);
    probe.target().SetChip(8, {0x20, 0x99, 0x04, 0x0C});
    EXPECT_EQ(get(8, info.data(), &record), 4);
    EXPECT_EQ(info[17], 0x99);
    EXPECT_EQ(RecordBytes(record), Bytes(26, kUntouched));
    EXPECT_EQ(Chip().chip_type, 8);
    rig().Reset();
    bus().Refresh();
  }
}

TEST_F(ChipTarget, ShortChipInformationFailsOnlyOnTheDapLink) {
  std::array<uint8_t, 20> info{};
  info.fill(kUntouched);
  ChipRecord record{};
  if (kUsbBus) {
    sim::Probe& dap = DapProbe();
    dap.target().SetChip(9);
    rig().ShortenNextReply(19);
    EXPECT_EQ(Lorvex_GetChipInfo_DAP(9, info.data(), &record), 10002);
    EXPECT_EQ(info[0], kUntouched);
    EXPECT_EQ(Chip().chip_type, 0);
    Lorvex_CloseDevice_DAP();
    EXPECT_EQ(Lorvex_GetChipInfo_DAP(9, info.data(), &record), 10002);
  }

  // Natively a refusal is just the first four bytes of a block; chip type 9
  // does not look at its ID.
  sim::Probe& native = rig().AddProbe(ProbeMode::kRv);
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  native.ScriptReply(1, {0x81, 0x55, 0x01, 0x01});
  EXPECT_EQ(Lorvex_GetChipInfo(9, info.data(), &record), 0);
  EXPECT_EQ(Bytes(info.data(), info.data() + 5), (Bytes{0x81, 0x55, 0x01, 0x01, 0x00}));
  EXPECT_EQ(Word(record.info_word0), 0x01015581u);
  EXPECT_EQ(Word(record.flash_size), 0x4000u);
  Lorvex_CloseDevice();
  EXPECT_EQ(Lorvex_GetChipInfo(9, info.data(), &record), 2);
}

// ---- memory read ----

class MemoryRead : public ChipTarget, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ChipTarget::SetUp();
    if (dap()) SKIP_WITHOUT_USB_BUS();
  }
  bool dap() const { return GetParam(); }
  sim::Probe& Open() {
    sim::Probe& probe = dap() ? DapProbe() : NativeProbe();
    probe.target().SetChip(5, {0x20, 0x34, 0x05, 0x0C});  // 480 KiB at 0x08000000
    probe.target().WriteFlash(0x08000000, Pattern(2048, 7));
    return probe;
  }
  int32_t Read(uint32_t address, uint32_t length) {
    out_.assign(length + 64, kUntouched);
    count_ = 0xDEAD;
    return (dap() ? Lorvex_ReadDevMemory_DAP : Lorvex_ReadDevMemory)(address, length, out_.data(),
                                                                     &count_);
  }
  Bytes Flash(uint32_t offset, uint32_t length) const {
    const Bytes all = Pattern(2048, 7);
    return Bytes(&all[offset], &all[0] + offset + length);
  }
  Bytes Out(size_t from, size_t to) const { return Bytes(&out_[from], &out_[0] + to); }
  size_t DataReads() const {
    return rig().TransfersOn(dap() ? kBulkInEndpoint : 2, sim::Direction::kIn).size() -
           (dap() ? 2 : 0);  // the DAP link reads the two replies there too
  }
  Bytes out_;
  uint32_t count_ = 0;
};

TEST_P(MemoryRead, ReadsTheTargetsMemoryByteForByte) {
  Open();
  ASSERT_EQ(Read(0x08000000, 256), 0);
  const uint8_t window = dap() ? 0x01 : 0x03;
  const uint8_t start = dap() ? 0x06 : 0x0C;
  const std::vector<Bytes> sent = dap() ? DapRequests() : Written(1);
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x81, window, 0x08, 0x08, 0, 0, 0, 0, 0, 0x01, 0x00},
                                      {0x81, 0x02, 0x01, start}}));
  EXPECT_EQ(count_, 256u);
  EXPECT_EQ(Out(0, 256), Flash(0, 256));

  // Unaligned start, odd length: the tail of the last block is dropped.
  ASSERT_EQ(Read(0x08000003, 333), 0);
  EXPECT_EQ(count_, 333u);
  EXPECT_EQ(Out(0, 333), Flash(3, 333));
  EXPECT_EQ(Out(333, 333 + 64), Bytes(64, kUntouched));

  for (const uint32_t length : {64u, 65u}) {
    rig().transfers.clear();
    ASSERT_EQ(Read(0x08000100, length), 0);
    EXPECT_EQ(Out(0, length), Flash(0x100, length));
    // One block per 64 bytes; the DAP link reads once more at the end.
    EXPECT_EQ(DataReads(), (length + 63) / 64 + (dap() ? 1u : 0u)) << length;
  }
}

TEST_P(MemoryRead, ShortAndEmptyReadsFollowTheBlockRules) {
  sim::Probe& probe = Open();
  // An empty read between blocks is waited out.
  probe.EmptyReadsBeforeBlock(2, 1);
  ASSERT_EQ(Read(0x08000000, 192), 0);
  EXPECT_EQ(count_, 192u);
  EXPECT_EQ(Out(0, 192), Flash(0, 192));

  // A block that brings 10 of its 64 bytes ends the data before it: the
  // count says how much came whole, and no zeros pass for flash.
  probe.ShortenBlock(2, 10);
  ASSERT_EQ(Read(0x08000000, 192), 0);
  EXPECT_EQ(count_, 64u);
  // The last block need carry only the tail of the range.
  probe.ShortenBlock(2, 1);
  ASSERT_EQ(Read(0x08000000, 65), 0);
  EXPECT_EQ(count_, 65u);
  EXPECT_EQ(Out(0, 65), Flash(0, 65));

  // The data ends early after two blocks: 2 empty reads in a row natively,
  // 3 on the DAP link.
  probe.EndStreamAfter(2);
  rig().transfers.clear();
  ASSERT_EQ(Read(0x08000000, 256), 0);
  EXPECT_EQ(count_, 128u);
  EXPECT_EQ(Out(0, 128), Flash(0, 128));
  EXPECT_EQ(Out(128, 256), Bytes(128, kUntouched));
  EXPECT_EQ(DataReads(), dap() ? 5u : 4u);
}

TEST_P(MemoryRead, FailuresLeaveTheBufferAndTheCountUntouched) {
  sim::Probe& probe = Open();
  const struct {
    const char* name;
    void (*arrange)(sim::Probe&, bool dap);
    int32_t result;
  } cases[] = {
      {"window refused, reason 1",
       [](sim::Probe& p, bool d) { p.RefuseNext(d ? 0x01 : 0x03, std::nullopt, 1); }, 10001},
      {"window refused, reason 2",
       [](sim::Probe& p, bool d) { p.RefuseNext(d ? 0x01 : 0x03, std::nullopt, 2); }, 5},
      {"start refused, reason 1",
       [](sim::Probe& p, bool d) { p.RefuseNext(0x02, d ? 0x06 : 0x0C, 1); }, 10001},
      {"start refused, reason 2",
       [](sim::Probe& p, bool d) { p.RefuseNext(0x02, d ? 0x06 : 0x0C, 2); }, 6},
      {"window write fails", [](sim::Probe&, bool) { sim::Rig::Instance().FailTransfer(1); },
       10002},
      {"a block read fails", [](sim::Probe&, bool) { sim::Rig::Instance().FailTransfer(5); },
       10002},
      // Last: the reply it did not read stays queued on the probe.
      {"start read fails", [](sim::Probe&, bool) { sim::Rig::Instance().FailTransfer(4); }, 10002},
  };
  for (const auto& c : cases) {
    c.arrange(probe, dap());
    EXPECT_EQ(Read(0x08000000, 64), c.result) << c.name;
    EXPECT_EQ(count_, 0xDEADu) << c.name;
    // A block read that fails ends the call before anything is copied.
    EXPECT_EQ(Out(0, 64), Bytes(64, kUntouched)) << c.name;
  }
  EXPECT_EQ(Read(0x08000000, 0), 3);
  if (dap()) {
    Lorvex_CloseDevice_DAP();
    EXPECT_EQ(Read(0x08000000, 0), 3);
  } else {
    Lorvex_CloseDevice();
    EXPECT_EQ(Read(0x08000000, 0), 2);
  }
  EXPECT_EQ(Read(0x08000000, 64), dap() ? 10002 : 2);
  EXPECT_EQ(count_, 0xDEADu);
}

INSTANTIATE_TEST_SUITE_P(Links, MemoryRead, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Dap" : "Native";
                         });

}  // namespace
}  // namespace lorvex::test
