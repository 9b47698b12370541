// SPDX-License-Identifier: MIT OR Apache-2.0
// Flash downloads over the DAP link, against the simulated probe on the USB
// bus, which runs the uploaded Thumb loader through its descriptor table.
#include <algorithm>
#include <string>
#include <vector>

#include "core/link_session.h"
#include "lorvex/lorvex.h"
#include "temp_folder.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

using sim::Direction;
using sim::kBulkInEndpoint;
using sim::kBulkOutEndpoint;

// Differs from 0xFF, so a check can tell flash that was never touched from flash that was erased.
constexpr uint8_t kOld = 0x5A;

// Each test calls Ready first, downloads a file through the public API, then checks the target's
// flash or the transfers the rig logged.
class DownloadDap : public UsbTest {
 protected:
  // A probe in DAP mode with the link open and the record's flash_base set
  // by the chip information of the attached chip.
  sim::Probe& Ready(uint8_t chip_type) {
    sim::Probe& probe = DapProbe();
    probe.target().SetChip(chip_type);
    EXPECT_EQ(Lorvex_GetChipInfo_DAP(chip_type, nullptr, nullptr), 0);
    sim::AttachedTarget& t = probe.target();
    t.WriteFlash(t.flash_base(), Bytes(t.flash_size(), kOld));
    // Drops the chip information exchange from the log, so packet indexes and counts start at the
    // download itself.
    rig().transfers.clear();
    return probe;
  }

  std::string Bin(const Bytes& image) { return folder_.Write("image.bin", image); }

  static std::vector<Bytes> Out() { return Written(kBulkOutEndpoint); }
  // Counts every bulk IN transfer, so replies to requests are included along with the statuses;
  // the expected sums add them separately.
  static size_t Statuses() { return rig().TransfersOn(kBulkInEndpoint, Direction::kIn).size(); }

  TempFolder folder_;
};

TEST_F(DownloadDap, BothLoadersProgramTheirTargetsFromBinAndHex) {
  const struct {
    int32_t loader_kind;
    uint8_t chip_type;
  } cases[] = {{4, 4}, {8, 8}};
  for (const auto& c : cases) {
    for (const bool hex : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "loader kind " << c.loader_kind << (hex ? " hex" : " bin"));
      // Each combination starts with the link closed, so Ready opens it anew for the next chip
      // type.
      rig().Reset();
      Lorvex_CloseDevice_DAP();
      bus().Refresh();
      sim::Probe& probe = Ready(c.chip_type);
      sim::AttachedTarget& t = probe.target();
      const Bytes image = Pattern(5000, static_cast<uint8_t>(c.loader_kind));
      std::string path = Bin(image);
      if (hex) path = folder_.Write("image.hex", HexImage(t.flash_base(), image, 16));
      ASSERT_EQ(Lorvex_Download_DAP(0, c.loader_kind, 0, path.c_str()), 0);
      // The probe programs whole 256-byte units: the tail beyond the image
      // is erased.
      Bytes expected = image;
      // 5000 bytes fill 19 units of 256 and part of a twentieth, so 20 * 256 = 5120 bytes change
      // and the last 120 read 0xFF.
      expected.resize(5120, 0xFF);
      EXPECT_EQ(t.ReadFlash(t.flash_base(), 5120), expected);
      // The last 16 bytes of the flash lie far past the image and must keep the old content:
      // operation 0 does not erase the whole chip.
      const uint32_t far = t.flash_base() + t.flash_size() - 16;
      EXPECT_EQ(t.ReadFlash(far, 16), Bytes(16, kOld));
      EXPECT_EQ(Lorvex_Download_DAP(1, c.loader_kind, 0, path.c_str()), 0) << "verify";
    }
  }
}

TEST_F(DownloadDap, OperationTwoProgramsAfterAWholeErase) {
  sim::Probe& probe = Ready(8);
  sim::AttachedTarget& t = probe.target();
  const Bytes image = Pattern(1024);
  ASSERT_EQ(Lorvex_Download_DAP(2, 8, 0, Bin(image).c_str()), 0);
  const std::vector<Bytes> out = Out();
  // Loader begin, table, code, region, then operation 4 and the extra 2.
  ASSERT_GE(out.size(), 12u);
  // Loader kind 8 takes 1 begin, 1 table, 7 code and 1 region packet, indexes 0 to 9, so the first
  // operation request is at index 10.
  EXPECT_EQ(out[10], (Bytes{0x81, 0x02, 0x01, 0x04}));
  EXPECT_EQ(out[11], (Bytes{0x81, 0x02, 0x01, 0x02}));
  EXPECT_EQ(t.ReadFlash(t.flash_base(), 1024), image);
  // These bytes are outside the 1024-byte image, so 0xFF here instead of kOld can only come from
  // the whole erase.
  const uint32_t far = t.flash_base() + t.flash_size() - 16;
  EXPECT_EQ(t.ReadFlash(far, 16), Bytes(16, 0xFF));
}

TEST_F(DownloadDap, LoaderTableCodeAndImageGoOutInTheirPackets) {
  // Code is cut into 64-byte packets with a short last one: 564 = 8 * 64 + 52 gives 9 packets, 412
  // = 6 * 64 + 28 gives 7.
  const struct {
    int32_t loader_kind;
    uint8_t chip_type;
    size_t code_packets;
    size_t last_code_packet;
  } cases[] = {{4, 4, 9, 52}, {8, 8, 7, 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader_kind);
    rig().Reset();
    Lorvex_CloseDevice_DAP();
    bus().Refresh();
    // With the loader not run, the download still reports success, and the test looks only at the
    // packets.
    Ready(c.chip_type).run_loaders = false;
    ASSERT_EQ(Lorvex_Download_DAP(0, c.loader_kind, 0, Bin(Pattern(100)).c_str()), 0);
    const std::vector<Bytes> out = Out();
    // Loader begin, table, code, then region and operation, then the image as 256 / 64 = 4
    // packets.
    ASSERT_EQ(out.size(), 1 + 1 + c.code_packets + 2 + 4);
    EXPECT_EQ(out[0], (Bytes{0x81, 0x02, 0x01, 0x05}));
    ASSERT_EQ(out[1].size(), 64u);
    // Words 9 and 10 of the table: load address and code length.
    const Bytes words_9_10(out[1].begin() + 36, out[1].begin() + 44);
    const uint16_t length = c.loader_kind == 4 ? 564 : 412;
    // Table words are little-endian: the load address is 0x20000000, and a length of 564 (0x0234)
    // goes out as 0x34, 0x02.
    EXPECT_EQ(words_9_10, (Bytes{0x00, 0x00, 0x00, 0x20, static_cast<uint8_t>(length),
                                 static_cast<uint8_t>(length >> 8), 0, 0}));
    EXPECT_EQ(Bytes(out[1].begin() + 44, out[1].end()), Bytes(20, 0));
    for (size_t i = 0; i + 1 < c.code_packets; ++i) EXPECT_EQ(out[2 + i].size(), 64u);
    EXPECT_EQ(out[1 + c.code_packets].size(), c.last_code_packet);
    const size_t region = 2 + c.code_packets;
    // Unlike the table, the region request is big-endian: start 0x08000000, then length 0x100, the
    // 100-byte image rounded up to 256.
    EXPECT_EQ(out[region],
              (Bytes{0x81, 0x01, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(out[region + 1], (Bytes{0x81, 0x02, 0x01, 0x02}));
    Bytes image;
    for (size_t i = region + 2; i < out.size(); ++i) {
      ASSERT_EQ(out[i].size(), 64u);
      image.insert(image.end(), out[i].begin(), out[i].end());
    }
    Bytes expected = Pattern(100);
    expected.resize(256, 0xFF);
    EXPECT_EQ(image, expected);
  }
}

TEST_F(DownloadDap, StatusesAreReadEverySecondPacketOrEveryPacketWhenVerifying) {
  sim::Probe& probe = Ready(4);
  probe.run_loaders = false;
  const std::string path = Bin(Pattern(1024));
  ASSERT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 0);
  // The loader begin's reply, region, operation, then 8 statuses for 16 packets.
  EXPECT_EQ(Statuses(), 3u + 8u);

  rig().transfers.clear();
  ASSERT_EQ(Lorvex_Download_DAP(1, 4, 0, path.c_str()), 0);
  EXPECT_EQ(Out().front(),
            (Bytes{0x81, 0x01, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}))
      << "verify uploads no loader";
  // Verifying has no loader begin, so only the region and operation replies precede one status for
  // each of the 16 packets.
  EXPECT_EQ(Statuses(), 2u + 16u);

  // The done state ends the call at once.
  rig().transfers.clear();
  probe.run_loaders = false;
  // Scripted replies are consumed in order, one per read, so they must follow the order of the
  // download's requests.
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x02, 0x01, 0x05});  // loader begin
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x01, 0x01, 0x01});  // region
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x02, 0x01, 0x02});  // operation
  probe.ScriptReply(kBulkInEndpoint, {0x41, 0x01, 0x77, 0x04});
  EXPECT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 0);
  // Three replies and a single status: the final byte 0x04 stopped the call long before the 8
  // statuses a full run reads.
  EXPECT_EQ(Statuses(), 4u);
}

TEST_F(DownloadDap, RepliesAndStatusesMapToTheirResults) {
  sim::Probe& probe = Ready(4);
  probe.run_loaders = false;
  const std::string path = Bin(Pattern(512));
  // Scripts the region reply, the operation reply and one status. There is no loader begin reply,
  // so this order fits only operation 1, which uploads no loader.
  const auto with_status = [&](int32_t operation, Bytes status) {
    probe.ScriptReply(kBulkInEndpoint, {0x82, 0x01, 0x01, 0x01});
    probe.ScriptReply(kBulkInEndpoint, {0x82, 0x02, 0x01, 0x03});
    probe.ScriptReply(kBulkInEndpoint, std::move(status));
    return Lorvex_Download_DAP(operation, 4, 0, path.c_str());
  };
  EXPECT_EQ(with_status(1, {0x41, 0x01, 0x00, 0x05}), 6) << "verify failed";
  EXPECT_EQ(with_status(1, {0x41, 0x01, 0x00, 0x03}), 0) << "not a verify state: goes on";
  // In a status starting with 0x81 the last byte selects the result: 1 gives 10001, 2 gives 6.
  EXPECT_EQ(with_status(1, {0x81, 0x55, 0x01, 0x01}), 10001);
  EXPECT_EQ(with_status(1, {0x81, 0x55, 0x01, 0x02}), 6);
  EXPECT_EQ(with_status(1, {0x42, 0x01, 0x00, 0x07}), 6);

  probe.RefuseNext(0x02, 0x02, 1);
  EXPECT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 10001) << "operation refused";
  probe.RefuseNext(0x02, 0x02, 2);
  EXPECT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 6) << "operation refused, reason 2";
  // The region request has no sub-code, as an address follows its length byte, hence nullopt. The
  // same reason 2 that gives 6 for an operation gives 5 here.
  probe.RefuseNext(0x01, std::nullopt, 2);
  EXPECT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 5) << "region refused, reason 2";
  probe.RefuseNext(0x02, 0x05, 1);
  EXPECT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 104) << "loader begin refused";
  // Programming uploads a loader, so its begin reply is scripted first. The states are then read
  // the other way round from verifying: 0x05 goes on and 0x03 fails with 6.
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x02, 0x01, 0x05});
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x01, 0x01, 0x01});
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x02, 0x01, 0x02});
  probe.ScriptReply(kBulkInEndpoint, {0x41, 0x01, 0x00, 0x05});  // not a failure here
  probe.ScriptReply(kBulkInEndpoint, {0x41, 0x01, 0x00, 0x03});
  EXPECT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 6) << "programming failed";
}

TEST_F(DownloadDap, FailuresBeforeAndDuringTheTransfer) {
  sim::Probe& probe = Ready(8);
  const std::string path = Bin(Pattern(2048));
  EXPECT_EQ(Lorvex_Download_DAP(0, 5, 0, path.c_str()), 104) << "no such loader";
  EXPECT_EQ(Lorvex_Download_DAP(0, 8, 0, nullptr), 3);
  EXPECT_EQ(Lorvex_Download_DAP(0, 8, 0, (folder_.path() / "none.bin").c_str()), 4);
  // A HEX file holding just its end record can be opened but yields no data.
  const std::string no_data = folder_.Write("empty.hex", std::string(":00000001FF\r\n"));
  EXPECT_EQ(Lorvex_Download_DAP(0, 8, 0, no_data.c_str()), 4) << "an image of no bytes";
  EXPECT_EQ(Lorvex_Download_DAP(1, 8, 0, no_data.c_str()), 4) << "nothing to verify";
  // Must stay ahead of the cases below, which do send packets; it covers all five calls above.
  EXPECT_TRUE(rig().transfers.empty());

  probe.CorruptLoaderByte(1, 0xFF);  // the return trap of loader W
  EXPECT_EQ(Lorvex_Download_DAP(0, 8, 0, path.c_str()), 6) << "loader changed in transit";

  // Offset 0x200 is inside the 2048-byte (0x800) image, so programming has to reach the refused
  // page.
  probe.target().RefuseProgramming(probe.target().flash_base() + 0x200);
  EXPECT_EQ(Lorvex_Download_DAP(0, 8, 0, path.c_str()), 6) << "a page that will not program";

  Lorvex_CloseDevice_DAP();
  EXPECT_EQ(Lorvex_Download_DAP(0, 8, 0, path.c_str()), 104) << "closed, with a loader";
  // Without a loader step the closed link shows up as the plain transfer failure 10002, while
  // programming reports 104 from its loader step.
  EXPECT_EQ(Lorvex_Download_DAP(1, 8, 0, path.c_str()), 10002) << "closed, verifying";
}

}  // namespace
}  // namespace lorvex::test
