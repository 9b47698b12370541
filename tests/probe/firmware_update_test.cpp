// SPDX-License-Identifier: MIT OR Apache-2.0
// The probe firmware update through the boot loader on pipe 2.
#include "lorvex/lorvex.h"
#include "native_fixture.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

class FirmwareUpdate : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    AddProbe();
  }
  sim::Probe& probe() { return rig().probe(0); }

  // Each packet written on pipe 2: {first byte, count byte, 16-bit address}.
  struct Packet {
    uint8_t kind;
    uint8_t count;
    uint16_t address;
    size_t size;
    bool operator==(const Packet&) const = default;
  };
  static std::vector<Packet> Packets() {
    std::vector<Packet> out;
    for (const Bytes& b : Written(2)) {
      out.push_back({b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8), b.size()});
    }
    return out;
  }

  TempFolder folder_;
};

TEST_F(FirmwareUpdate, WritesThenVerifiesSixtyByteChunksAndEnds) {
  const Bytes file = Pattern(130, 7);
  ASSERT_EQ(Lorvex_Update(folder_.Write("fw.bin", file).c_str(), 0), 0);

  const std::vector<Packet> expected{
      {0x81, 0x02, 0x0000, 4}, {0x80, 60, 0x0000, 64},  {0x80, 60, 0x003C, 64},
      {0x80, 12, 0x0078, 16},  {0x82, 60, 0x0000, 64},  {0x82, 60, 0x003C, 64},
      {0x82, 12, 0x0078, 16},  {0x83, 0x02, 0x0000, 4},
  };
  EXPECT_EQ(Packets(), expected);
  // The verify chunks repeat the write chunks byte for byte.
  const auto written = Written(2);
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(Bytes(written[i].begin() + 1, written[i].end()),
              Bytes(written[i + 3].begin() + 1, written[i + 3].end()));
  }
  Bytes padded = file;
  padded.resize(132, 0);
  EXPECT_EQ(probe().firmware, padded);
  EXPECT_TRUE(probe().update_ended);
  // The link stays open at index 0.
  EXPECT_EQ(Lorvex_GetDeviceMode(), 2);
}

TEST_F(FirmwareUpdate, ChunkAddressesWrapAtSixtyFourKilobytes) {
  const Bytes file = Pattern(70000, 3);
  ASSERT_EQ(Lorvex_Update(folder_.Write("big.bin", file).c_str(), 0), 0);
  const std::vector<Packet> packets = Packets();
  const size_t chunks = (70000 + 59) / 60;
  ASSERT_EQ(packets.size(), 2 + 2 * chunks);
  for (size_t i = 0; i < chunks; ++i) {
    EXPECT_EQ(packets[1 + i].address, static_cast<uint16_t>(i * 60)) << i;
  }
  EXPECT_EQ(probe().firmware, file);
}

TEST_F(FirmwareUpdate, HexImageStartsAtItsLowestAddress) {
  const std::string text =
      HexRecord(0, 0x1000, Pattern(16)) + HexRecord(0, 0x1010, Pattern(8, 16)) + HexEnd();
  ASSERT_EQ(Lorvex_Update(folder_.Write("fw.hex", text).c_str(), 0), 0);
  const std::vector<Packet> packets = Packets();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0], (Packet{0x81, 0x02, 0x1000, 4}));
  EXPECT_EQ(packets[1], (Packet{0x80, 24, 0x1000, 28}));
  EXPECT_EQ(Bytes(probe().firmware.begin() + 0x1000, probe().firmware.end()), Pattern(24));
}

// The start packet is what makes the boot loader give up its firmware: a
// file that does not load sends nothing, and the probe keeps what it has.
TEST_F(FirmwareUpdate, AFileThatDoesNotLoadSendsNothing) {
  const Bytes firmware = Pattern(200, 9);
  probe().firmware = firmware;
  const struct {
    const char* name;
    const char* file;
    std::string contents;
  } cases[] = {
      {"missing", nullptr, ""},
      {"empty", "fw.bin", ""},
      {"no .BIN or .HEX in the name", "fw.img", "abcd"},
      {"LF-only HEX", "lf.hex", ":0400000001020304F2\n:00000001FF\n"},
      {"HEX without its end record", "open.hex", HexRecord(0, 0, Pattern(16))},
      {"BIN larger than the buffer", "huge.bin", std::string(0x80001, 'x')},
  };
  for (const auto& c : cases) {
    rig().transfers.clear();
    const std::string path = c.file == nullptr ? (folder_.path() / "missing.bin").string()
                                               : folder_.Write(c.file, c.contents);
    EXPECT_EQ(Lorvex_Update(path.c_str(), 0), 3) << c.name;
    EXPECT_TRUE(Written(2).empty()) << c.name;
    EXPECT_EQ(probe().firmware, firmware) << c.name;
    EXPECT_FALSE(probe().update_started) << c.name;
  }
  // With a nonzero flag the start packet goes out alone whatever the file.
  EXPECT_EQ(Lorvex_Update((folder_.path() / "missing.bin").string().c_str(), 1), 0);
  EXPECT_EQ(Packets(), (std::vector<Packet>{{0x81, 0x02, 0x0000, 4}}));
}

TEST_F(FirmwareUpdate, NonzeroFlagSendsOnlyTheStartPacket) {
  EXPECT_EQ(Lorvex_Update(folder_.Write("fw.bin", Pattern(100)).c_str(), 1), 0);
  EXPECT_EQ(Packets(), (std::vector<Packet>{{0x81, 0x02, 0x0000, 4}}));
}

TEST_F(FirmwareUpdate, RejectionsAndEmptyStatusesEndTheUpdateAtOnce) {
  const std::string path = folder_.Write("fw.bin", Pattern(300));  // 5 chunks per pass
  const struct {
    const char* name;
    int reject;  // status reply number: 1 is the start's, 2.. the chunks'
    int empty;
    int32_t result;
    size_t packets;
  } cases[] = {
      {"start rejected", 1, 0, 4, 1},
      {"third write chunk rejected", 4, 0, 4, 4},
      {"second verify chunk rejected", 8, 0, 4, 8},
      {"empty status in the write pass", 0, 3, 10002, 3},
      {"empty status in the verify pass", 0, 9, 10002, 9},
      {"empty status at the start reads as acceptance", 0, 1, 0, 12},
  };
  for (const auto& c : cases) {
    rig().transfers.clear();
    probe().reject_status = c.reject;
    probe().empty_status = c.empty;
    EXPECT_EQ(Lorvex_Update(path.c_str(), 0), c.result) << c.name;
    const std::vector<Packet> packets = Packets();
    EXPECT_EQ(packets.size(), c.packets) << c.name;
    EXPECT_EQ(packets.back().kind == 0x83, c.result == 0) << c.name;
  }
}

TEST_F(FirmwareUpdate, ARejectedFirstVerifyChunkEndsTheUpdate) {
  const std::string path = folder_.Write("fw.bin", Pattern(120));
  // The probe answers the first verify chunk as a boot loader whose flash
  // did not take the write would.
  probe().ScriptReply(2, {0x00, 0x00});  // start
  probe().ScriptReply(2, {0x00, 0x00});  // write 1
  probe().ScriptReply(2, {0x00, 0x00});  // write 2
  probe().ScriptReply(2, {0x01, 0x00});  // verify 1
  EXPECT_EQ(Lorvex_Update(path.c_str(), 0), 4);
  EXPECT_EQ(Packets().size(), 4u);
}

TEST_F(FirmwareUpdate, TransportFailuresAndAFailedReopenEndTheUpdate) {
  const std::string path = folder_.Write("fw.bin", Pattern(60));
  for (int n = 1; n <= 5; ++n) {  // start write/read, chunk write/read, ...
    rig().FailTransfer(n);
    EXPECT_EQ(Lorvex_Update(path.c_str(), 0), 10002) << n;
  }
  rig().FailTransfer(7);  // the end packet
  EXPECT_EQ(Lorvex_Update(path.c_str(), 0), 10002);

  probe().open_failures = 1;
  EXPECT_EQ(Lorvex_Update(path.c_str(), 0), 2);
}

}  // namespace
}  // namespace lorvex::test
