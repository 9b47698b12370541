// SPDX-License-Identifier: MIT OR Apache-2.0
// Flash downloads and the whole-chip erase over the native link, against the
// simulated probe, which runs the uploaded loader on its target.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/link_session.h"
#include "lorvex/lorvex.h"
#include "target/loaders/flash_loaders.h"
#include "temp_folder.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

using sim::Direction;

constexpr uint8_t kOld = 0x5A;  // flash content before a download

// The record is packed: its fields are compared as values, never bound by
// reference.
uint32_t FlashBase() {
  return Session().chip.flash_base;
}

class Download : public UsbTest {
 protected:
  // A probe in RV mode with the native link open, its chip attached and
  // selected, and its flash holding old content.
  sim::Probe& Ready(uint8_t chip_type) {
    sim::Probe& probe = NativeProbe();
    probe.target().SetChip(chip_type);
    uint8_t variant = 0;
    EXPECT_EQ(Lorvex_SetChipType(chip_type, &variant, 0), 0);
    sim::AttachedTarget& t = probe.target();
    t.WriteFlash(t.flash_base(), Bytes(t.flash_size(), kOld));
    rig().transfers.clear();
    return probe;
  }

  std::string Bin(const Bytes& image) { return folder_.Write("image.bin", image); }

  static size_t Count(uint32_t pipe, Direction direction) {
    return rig().TransfersOn(pipe, direction).size();
  }

  TempFolder folder_;
};

// The first `size` image bytes that went out on pipe 2 after the operation
// request of the last download (all of them when fewer went).
Bytes ImageOnTheWire(size_t size) {
  const std::vector<sim::TransferRecord>& log = sim::Rig::Instance().transfers;
  const auto operation = std::find_if(log.rbegin(), log.rend(), [](const sim::TransferRecord& t) {
    return t.pipe == 1 && t.direction == Direction::kOut && t.bytes.size() == 4 &&
           t.bytes[1] == 0x02 && t.bytes[3] >= 0x02 && t.bytes[3] <= 0x04;
  });
  Bytes sent;
  for (auto t = operation.base(); t != log.end(); ++t) {
    if (t->pipe == 2 && t->direction == Direction::kOut) {
      sent.insert(sent.end(), t->bytes.begin(), t->bytes.end());
    }
  }
  if (sent.size() > size) sent.resize(size);
  return sent;
}

// ---- end to end: the image lands in the target's flash ----

TEST_F(Download, EveryChipTypeOfThePlanProgramsItsFlashFromBinAndHex) {
  const struct {
    uint8_t chip_type;
    size_t size;  // spans more than one status group
  } cases[] = {{1, 9000}, {2, 9000}, {3, 9000}, {5, 9000},
               {6, 9000}, {7, 9000}, {9, 3000}, {10, 9000}};
  for (const auto& c : cases) {
    for (const bool hex : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "chip type " << int{c.chip_type} << (hex ? " hex" : " bin"));
      rig().Reset();
      Lorvex_CloseDevice();
      sim::Probe& probe = Ready(c.chip_type);
      sim::AttachedTarget& t = probe.target();
      const Bytes image = Pattern(c.size, c.chip_type);
      const std::string path =
          hex ? folder_.Write("image.hex", HexImage(t.flash_base(), image)) : Bin(image);
      ASSERT_EQ(Lorvex_Download(0, c.chip_type, 0, path.c_str()), 0);
      EXPECT_EQ(ImageOnTheWire(image.size()), image);
      // Without target models no loader runs, and the flash keeps what it had.
      if (!sim::kTargetModels) continue;
      EXPECT_EQ(t.ReadFlash(t.flash_base(), static_cast<uint32_t>(image.size())), image);
      // Far beyond the image no erase unit reaches: untouched.
      const uint32_t far = t.flash_base() + t.flash_size() - 16;
      EXPECT_EQ(t.ReadFlash(far, 16), Bytes(16, kOld));
    }
  }
}

// A HEX file gives the bytes of its records; what lies between them goes out
// as zero, also where the gap reaches past the file's own size, whatever an
// earlier download left in the library's memory.
TEST_F(Download, TheGapsOfASparseHexImageGoOutAsZero) {
  Ready(5);
  const uint32_t base = FlashBase();
  // Memory the allocator hands out again holds what it held before.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Lorvex_Download(0, 5, 0, Bin(Bytes(0x3000, 0xAB)).c_str()), 0);
  }
  const Bytes head = Pattern(16, 1);
  const Bytes tail = Pattern(16, 2);
  std::string hex = HexImage(base, head);
  hex.resize(hex.size() - HexEnd().size());
  hex += HexImage(base + 0x2000, tail);
  const std::string path = folder_.Write("sparse.hex", hex);
  ASSERT_LT(hex.size(), 0x2000u);
  ASSERT_EQ(Lorvex_Download(0, 5, 0, path.c_str()), 0);
  Bytes expected(0x2010, 0x00);
  std::copy(head.begin(), head.end(), expected.begin());
  std::copy(tail.begin(), tail.end(), expected.begin() + 0x2000);
  EXPECT_EQ(ImageOnTheWire(expected.size()), expected);
}

TEST_F(Download, OperationsProgramWithoutEraseAndVerify) {
  sim::Probe& probe = Ready(5);
  sim::AttachedTarget& t = probe.target();
  const Bytes image = Pattern(5000, 3);
  const std::string path = Bin(image);

  if (sim::kTargetModels) {
    EXPECT_EQ(Lorvex_Download(1, 5, 0, path.c_str()), 6) << "verify against old content";
    EXPECT_EQ(Lorvex_Download(2, 5, 0, path.c_str()), 6) << "program over old content";
    t.EraseFlash();
    EXPECT_EQ(Lorvex_Download(7, 5, 0, path.c_str()), 0) << "program into erased flash";
    EXPECT_EQ(t.ReadFlash(t.flash_base(), 5000), image);
    EXPECT_EQ(Lorvex_Download(1, 5, 0, path.c_str()), 0) << "verify what is there";
  } else {
    // No loader runs: each download is answered as done, and only the
    // requests tell the operations apart.
    for (const int32_t operation : {1, 2, 7, 1}) {
      EXPECT_EQ(Lorvex_Download(operation, 5, 0, path.c_str()), 0) << operation;
      EXPECT_EQ(ImageOnTheWire(image.size()), image) << operation;
    }
  }
  // The operation request carries the code: 0 -> 2, 1 -> 3, others -> 4.
  std::vector<uint8_t> codes;
  for (const Bytes& r : Written(1)) {
    if (r.size() == 4 && r[1] == 0x02 && r[3] >= 2 && r[3] <= 4) codes.push_back(r[3]);
  }
  EXPECT_EQ(codes, (std::vector<uint8_t>{3, 4, 4, 3}));
}

TEST_F(Download, ChipTypeNineWritesItsInformationBlockWhole) {
  sim::Probe& probe = Ready(9);
  probe.run_loaders = false;
  const Bytes image = Pattern(100);
  ASSERT_EQ(Lorvex_Download(0, 9, 1, Bin(image).c_str()), 0);
  EXPECT_EQ(Written(1).at(1),
            (Bytes{0x81, 0x01, 0x08, 0x1F, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x07, 0x80}));
  const auto packets = rig().TransfersOn(2, Direction::kOut);
  ASSERT_EQ(packets.size(), 4u + 30u);  // loader T in 128-byte packets, then the block
  Bytes sent;
  for (size_t i = 4; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].bytes.size(), 64u);
    sent.insert(sent.end(), packets[i].bytes.begin(), packets[i].bytes.end());
  }
  Bytes expected = image;
  expected.resize(1920, 0xFF);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(Count(2, Direction::kIn), 2u);  // after packets 16 and 30
  EXPECT_EQ(FlashBase(), 0x1FFFF000u);

  // The block on the chip itself, and back to the main flash.
  if (!sim::kTargetModels) GTEST_SKIP() << "the loader runs only on the target models (Unicorn)";
  probe.run_loaders = true;
  ASSERT_EQ(Lorvex_Download(0, 9, 1, Bin(image).c_str()), 0);
  EXPECT_EQ(probe.target().ReadFlash(0x1FFFF000, 1920), expected);
  ASSERT_EQ(Lorvex_Download(0, 9, 0, Bin(image).c_str()), 0);
  EXPECT_EQ(FlashBase(), 0x08000000u);
  EXPECT_EQ(probe.target().ReadFlash(0x08000000, 100), image);
}

// ---- what goes over the wire ----

TEST_F(Download, RequestsLoaderAndImagePacketsFollowThePlan) {
  sim::Probe& probe = Ready(1);
  probe.run_loaders = false;
  const Bytes image = Pattern(10);
  ASSERT_EQ(Lorvex_Download(0, 1, 0, Bin(image).c_str()), 0);
  EXPECT_EQ(Written(1), (std::vector<Bytes>{
                            {0x81, 0x06, 0x01, 0x01},  // read protection first
                            {0x81, 0x01, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C},
                            {0x81, 0x02, 0x01, 0x05},
                            {0x81, 0x02, 0x01, 0x07},
                            {0x81, 0x02, 0x01, 0x02},
                        }));
  const auto packets = rig().TransfersOn(2, Direction::kOut);
  ASSERT_EQ(packets.size(), 5u);
  Bytes loader;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(packets[i].bytes.size(), 128u);
    loader.insert(loader.end(), packets[i].bytes.begin(), packets[i].bytes.end());
  }
  EXPECT_TRUE(std::all_of(loader.begin() + 464, loader.end(), [](uint8_t b) { return b == 0xFF; }));
  Bytes first = image;
  first.resize(12, 0);  // the image loader pads to whole words
  first.resize(128, 0xFF);
  EXPECT_EQ(packets[4].bytes, first);
  EXPECT_EQ(Count(2, Direction::kIn), 1u);
}

TEST_F(Download, EveryPacketHasItsChipTypesSizeAndStatusesComeAfterEachGroup) {
  const struct {
    uint8_t chip_type;
    size_t size;
    size_t loader_packet;
    size_t loader_packets;
    size_t image_packet;
    size_t image_packets;
    size_t statuses;
  } cases[] = {
      {1, 5000, 128, 4, 128, 40, 2},                                 // loader P: 464 bytes
      {2, 4096, 256, 5, 256, 16, 1},                                 // loader Q: 1066 bytes
      {2, 8192, 256, 5, 256, 32, 2}, {3, 5000, 256, 5, 256, 20, 2},  // loader R: 1204 bytes
      {5, 5000, 128, 4, 256, 20, 2},  // loader S: 416 bytes; after 4096 bytes and the 20th packet
      {6, 300, 128, 4, 256, 2, 1},   {7, 5000, 256, 5, 256, 20, 2},  // loader Q again
      {9, 1100, 128, 4, 64, 18, 2},   // loader T: 466 bytes; groups of 1024
      {10, 300, 128, 11, 256, 2, 1},  // loader U: 1386 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "chip type " << int{c.chip_type} << ", " << c.size);
    rig().Reset();
    Lorvex_CloseDevice();
    Ready(c.chip_type).run_loaders = false;
    ASSERT_EQ(Lorvex_Download(0, c.chip_type, 0, Bin(Pattern(c.size)).c_str()), 0);
    const auto packets = rig().TransfersOn(2, Direction::kOut);
    ASSERT_EQ(packets.size(), c.loader_packets + c.image_packets);
    for (size_t i = 0; i < packets.size(); ++i) {
      const size_t expected = i < c.loader_packets ? c.loader_packet : c.image_packet;
      EXPECT_EQ(packets[i].bytes.size(), expected) << "packet " << i;
    }
    EXPECT_EQ(Count(2, Direction::kIn), c.statuses);
  }
}

// ---- refusals before any exchange ----

TEST_F(Download, ArgumentsAndRecordAreCheckedBeforeAnythingIsSent) {
  sim::Probe& probe = Ready(5);
  const std::string small = Bin(Pattern(100));
  const std::string large = folder_.Write("large.bin", Pattern(0x78000 + 4));
  const std::string missing = (folder_.path() / "missing.bin").string();
  const std::string no_data = folder_.Write("empty.hex", std::string(":00000001FF\r\n"));
  const struct {
    const char* name;
    int32_t chip_type;
    int32_t region_flag;
    const char* path;
    int32_t result;
  } cases[] = {
      {"no path", 5, 0, nullptr, 3},
      {"no file", 5, 0, missing.c_str(), 4},
      {"an image of no bytes", 5, 0, no_data.c_str(), 4},
      {"another chip type than the record's", 6, 0, small.c_str(), 10006},
      {"longer than the flash", 5, 0, large.c_str(), 10007},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lorvex_Download(0, c.chip_type, c.region_flag, c.path), c.result) << c.name;
  }
  EXPECT_TRUE(rig().transfers.empty());

  // Chip types without a native loader, even when the record holds them.
  for (const uint8_t chip_type : {uint8_t{4}, uint8_t{8}}) {
    probe.target().SetChip(chip_type);
    ASSERT_EQ(Lorvex_SetChipType(chip_type, nullptr, 0), 0);
    rig().transfers.clear();
    EXPECT_EQ(Lorvex_Download(0, chip_type, 0, small.c_str()), 100) << int{chip_type};
    EXPECT_TRUE(rig().transfers.empty());
  }

  // The information block holds at most 1920 bytes.
  probe.target().SetChip(9);
  ASSERT_EQ(Lorvex_SetChipType(9, nullptr, 0), 0);
  rig().transfers.clear();
  EXPECT_EQ(Lorvex_Download(0, 9, 1, Bin(Pattern(2000)).c_str()), 4);
  EXPECT_TRUE(rig().transfers.empty());

  Lorvex_CloseDevice();
  EXPECT_EQ(Lorvex_Download(0, 9, 0, small.c_str()), 2);
}

TEST_F(Download, ReadProtectionStopsOnlyTheChipTypesThatAskForIt) {
  sim::Probe& probe = Ready(1);
  probe.target().read_protected = true;
  const std::string path = Bin(Pattern(100));
  EXPECT_EQ(Lorvex_CheckReadPro(), 3);
  rig().transfers.clear();
  EXPECT_EQ(Lorvex_Download(0, 1, 0, path.c_str()), 10008);
  EXPECT_EQ(Written(1), (std::vector<Bytes>{{0x81, 0x06, 0x01, 0x01}}));

  probe.target().SetChip(2);
  ASSERT_EQ(Lorvex_SetChipType(2, nullptr, 0), 0);
  probe.run_loaders = false;
  rig().transfers.clear();
  EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 0);
  EXPECT_NE(Written(1).front(), (Bytes{0x81, 0x06, 0x01, 0x01}));
}

// ---- failures on the way ----

TEST_F(Download, EachStepMapsItsRepliesAndFailures) {
  // Transfers of a 300-byte chip-type-2 download: 1 region write, 2 its
  // reply, 3-4 loader begin, 5-9 loader packets, 10-11 loader end, 12-13
  // operation, 14-15 image packets, 16 the status.
  const struct {
    const char* name;
    uint8_t command;
    std::optional<uint8_t> sub;
    int transfer;  // the transfer whose reply is replaced
  } steps[] = {
      {"region", 0x01, std::nullopt, 2},
      {"loader begin", 0x02, 0x05, 4},
      {"loader end", 0x02, 0x07, 11},
      {"operation", 0x02, 0x02, 13},
  };
  const int32_t other_reply[] = {5, 5, 5, 8};
  const std::string path = Bin(Pattern(300));
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE(s.name);
    rig().Reset();
    Lorvex_CloseDevice();
    sim::Probe& probe = Ready(2);
    probe.run_loaders = false;
    probe.RefuseNext(s.command, s.sub, 1);
    EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 10001);
    probe.RefuseNext(s.command, s.sub, 2);
    EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 10002);
    probe.RefuseNext(s.command, s.sub, 3);
    EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), other_reply[i]);
    rig().FailTransfer(s.transfer - 1);
    EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 10002) << "write fails";
    // Last: the reply the failed read leaves waiting would answer a later call.
    rig().FailTransfer(s.transfer);
    EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 10002) << "read fails";
  }
}

TEST_F(Download, AFailedGroupEndsTheDownloadWithItsFailure) {
  const std::string path = Bin(Pattern(9000));
  const auto fresh = [&]() -> sim::Probe& {
    rig().Reset();
    Lorvex_CloseDevice();
    return Ready(2);
  };

  sim::Probe* probe = &fresh();
  probe->ScriptReply(2, {0x41, 0x01, 0x01, 0x03});
  EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 6) << "failure status";

  probe = &fresh();
  probe->RefuseStatus(2, 1);
  EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 10001) << "second status refused";

  probe = &fresh();
  probe->StallStatus(2);
  EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 10002) << "second status never comes";

  probe = &fresh();
  rig().FailTransfer(16 + 16);  // an image packet of the second group
  EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 10002) << "image packet lost";

  if (!sim::kTargetModels) GTEST_SKIP() << "the loader runs only on the target models (Unicorn)";
  // The loader the library sent, changed on the way: its breakpoint, so that
  // it runs on past its end.
  probe = &fresh();
  const std::span<const uint8_t> code = kLoaderQ.code;
  const uint8_t ebreak[] = {0x02, 0x90};
  const auto at = std::search(code.begin(), code.end(), std::begin(ebreak), std::end(ebreak));
  ASSERT_NE(at, code.end());
  probe->CorruptLoaderByte(static_cast<uint32_t>(at - code.begin()), 0xFF);
  EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 6) << "loader changed in transit";

  probe = &fresh();
  probe->target().RefuseProgramming(0x1100);
  EXPECT_EQ(Lorvex_Download(0, 2, 0, path.c_str()), 6) << "a page that will not program";
}

// ---- the whole-chip erase ----

TEST_F(Download, ClearOnChipTypeTenRunsItsLoaderAndIdentifiesTheChip) {
  sim::Probe& probe = Ready(10);
  ASSERT_EQ(Lorvex_Clear(), 0);
  EXPECT_EQ(Written(1), (std::vector<Bytes>{{0x81, 0x02, 0x01, 0x05},
                                            {0x81, 0x02, 0x01, 0x07},
                                            {0x81, 0x02, 0x01, 0x01},
                                            {0x81, 0x0D, 0x01, 0x02}}));
  const auto packets = rig().TransfersOn(2, Direction::kOut);
  ASSERT_EQ(packets.size(), 11u);
  for (const auto& p : packets) EXPECT_EQ(p.bytes.size(), 128u);
  EXPECT_EQ(Bytes(packets.back().bytes.end() - 22, packets.back().bytes.end()), Bytes(22, 0xFF));
  if (!sim::kTargetModels) GTEST_SKIP() << "the loader erases only on the target models (Unicorn)";
  sim::AttachedTarget& t = probe.target();
  EXPECT_EQ(t.ReadFlash(t.flash_base(), t.flash_size()), Bytes(t.flash_size(), 0xFF));
}

TEST_F(Download, ClearOnOtherChipsIsTheEraseAndTheIdentification) {
  sim::Probe& probe = Ready(5);
  ASSERT_EQ(Lorvex_Clear(), 0);
  EXPECT_EQ(Written(1), (std::vector<Bytes>{{0x81, 0x02, 0x01, 0x01}, {0x81, 0x0D, 0x01, 0x02}}));
  EXPECT_TRUE(Written(2).empty());
  sim::AttachedTarget& t = probe.target();
  EXPECT_EQ(t.ReadFlash(t.flash_base(), 16), Bytes(16, 0xFF));

  // A reply of another form still identifies the chip, and gives 1.
  rig().transfers.clear();
  probe.RefuseNext(0x02, 0x01, 3);
  EXPECT_EQ(Lorvex_Clear(), 1);
  EXPECT_EQ(Written(1).size(), 2u);
  probe.RefuseNext(0x02, 0x01, 1);
  EXPECT_EQ(Lorvex_Clear(), 10001);
}

TEST_F(Download, ClearOfABlockedChipSendsNothing) {
  sim::Probe& probe = NativeProbe();
  probe.target().SetChip(6, {0x30, 0x50, 0x05, 0x08});  // a chip this erase may not touch
  ASSERT_EQ(Lorvex_SetChipType(6, nullptr, 0), 0);
  ASSERT_NE(Session().clear_blocked, 0u);
  rig().transfers.clear();
  EXPECT_EQ(Lorvex_Clear(), 100);
  EXPECT_TRUE(rig().transfers.empty());
  Lorvex_CloseDevice();
  EXPECT_EQ(Lorvex_Clear(), 2);
}

}  // namespace
}  // namespace lorvex::test
