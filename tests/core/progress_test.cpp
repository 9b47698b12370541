// SPDX-License-Identifier: MIT OR Apache-2.0
// Progress reports of the long operations, through the public callback,
// against the simulated probe.
#include <string>
#include <utility>
#include <vector>

#include "lorvex/lorvex.h"
#include "temp_folder.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

using Report = std::pair<uint32_t, uint32_t>;

void Record(uint32_t done, uint32_t total, void* context) {
  static_cast<std::vector<Report>*>(context)->emplace_back(done, total);
}

class Progress : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    Lorvex_SetProgressCallback(Record, &reports_);
  }

  // Every report names the same total, done never decreases, more than one
  // report came (the reports are per group, not one at the end) and the last
  // one is the whole.
  void ExpectClimbsTo(uint32_t total) const {
    ASSERT_GT(reports_.size(), 1u);
    uint32_t last = 0;
    for (const auto& [done, reported_total] : reports_) {
      EXPECT_EQ(reported_total, total);
      EXPECT_GE(done, last);
      last = done;
    }
    EXPECT_EQ(reports_.back().first, total);
  }

  std::vector<Report> reports_;
  TempFolder folder_;
};

TEST_F(Progress, NativeDownloadReportsEachGroupUpToTheImageSize) {
  sim::Probe& probe = NativeProbe();
  probe.target().SetChip(5);
  uint8_t variant = 0;
  ASSERT_EQ(Lorvex_SetChipType(5, &variant, 0), 0);
  const std::string path = folder_.Write("image.bin", Pattern(9000, 3));
  ASSERT_EQ(Lorvex_Download(0, 5, 0, path.c_str()), 0);
  ExpectClimbsTo(9000);
  // One report per status group of 4096 bytes, and the last short group.
  EXPECT_EQ(reports_.size(), 3u);
}

TEST_F(Progress, DapDownloadReportsUpToTheRoundedImage) {
  sim::Probe& probe = DapProbe();
  probe.target().SetChip(4);
  ASSERT_EQ(Lorvex_GetChipInfo_DAP(4, nullptr, nullptr), 0);
  const std::string path = folder_.Write("image.bin", Pattern(5000, 4));
  ASSERT_EQ(Lorvex_Download_DAP(0, 4, 0, path.c_str()), 0);
  ExpectClimbsTo(5120);  // whole units of 256 bytes
}

TEST_F(Progress, MemoryReadsOnBothLinksReportEachBlock) {
  for (const bool dap : {false, true}) {
    SCOPED_TRACE(dap ? "DAP" : "native");
    rig().Reset();
    reports_.clear();
    sim::Probe& probe = dap ? DapProbe() : NativeProbe();
    probe.target().SetChip(5);
    std::vector<uint8_t> out(1000);
    uint32_t count = 0;
    const auto read = dap ? Lorvex_ReadDevMemory_DAP : Lorvex_ReadDevMemory;
    ASSERT_EQ(read(0x08000000, 1000, out.data(), &count), 0);
    ASSERT_EQ(count, 1000u);
    ExpectClimbsTo(1000);
    EXPECT_EQ(reports_.size(), 16u);  // 64-byte blocks
  }
}

TEST_F(Progress, UpdateCountsTheWriteAndTheVerifyPass) {
  NativeProbe();
  const std::string path = folder_.Write("fw.bin", Pattern(600, 1));
  ASSERT_EQ(Lorvex_Update(path.c_str(), 0), 0);
  ExpectClimbsTo(1200);
}

TEST_F(Progress, NoReportsOnceTheCallbackIsRemoved) {
  Lorvex_SetProgressCallback(nullptr, nullptr);
  sim::Probe& probe = NativeProbe();
  probe.target().SetChip(5);
  std::vector<uint8_t> out(256);
  uint32_t count = 0;
  ASSERT_EQ(Lorvex_ReadDevMemory(0x08000000, 256, out.data(), &count), 0);
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
}  // namespace lorvex::test
