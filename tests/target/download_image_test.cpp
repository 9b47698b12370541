// SPDX-License-Identifier: MIT OR Apache-2.0
// Downloads from memory that keep the flash outside the image, against the
// simulated probe, whose targets run the uploaded loaders.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lorvex/lorvex.h"
#include "temp_folder.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

// The bytes of an Intel HEX file by address (data and linear address
// records, which is all the keep file holds).
std::map<uint32_t, uint8_t> ReadHex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::map<uint32_t, uint8_t> bytes;
  std::string line;
  uint32_t upper = 0;
  auto byte_at = [&](size_t i) {
    return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
  };
  while (std::getline(in, line)) {
    EXPECT_TRUE(line.size() >= 12 && line[0] == ':' && line.back() == '\r') << line;
    const uint8_t count = byte_at(0);
    const uint32_t offset = static_cast<uint32_t>(byte_at(1) << 8 | byte_at(2));
    const uint8_t type = byte_at(3);
    if (type == 4) upper = static_cast<uint32_t>(byte_at(4) << 8 | byte_at(5)) << 16;
    if (type == 1) break;
    if (type != 0) continue;
    for (uint8_t i = 0; i < count; ++i) bytes[upper + offset + i] = byte_at(4 + i);
  }
  return bytes;
}

uint32_t Crc32(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFU;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320U ^ (crc >> 1) : crc >> 1;
  }
  return ~crc;
}

struct Progress {
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  static void LORVEX_CALL Take(uint32_t done, uint32_t total, void* context) {
    static_cast<Progress*>(context)->reports.emplace_back(done, total);
  }
};

class DownloadImage : public UsbTest {
 protected:
  // A probe with its chip selected on the link the chip type is programmed
  // over, the flash holding a pattern that tells every old byte apart.
  sim::AttachedTarget& Ready(uint8_t chip_type) {
    const bool dap = chip_type == 4 || chip_type == 8;
    sim::Probe& probe = dap ? DapProbe() : NativeProbe();
    probe.target().SetChip(chip_type);
    if (dap) {
      EXPECT_EQ(Lorvex_SetChipType_DAP(chip_type, 0), 0);
      EXPECT_EQ(Lorvex_GetChipInfo_DAP(chip_type, nullptr, nullptr), 0);
    } else {
      uint8_t variant = 0;
      EXPECT_EQ(Lorvex_SetChipType(chip_type, &variant, 0), 0);
      EXPECT_EQ(Lorvex_GetChipInfo(chip_type, nullptr, nullptr), 0);
    }
    sim::AttachedTarget& t = probe.target();
    old_ = Pattern(t.flash_size(), 77);
    t.WriteFlash(t.flash_base(), old_);
    rig().transfers.clear();
    return t;
  }

  // The flash as it should be: the old content with `image` laid over it at
  // `offset`.
  Bytes Expected(uint32_t offset, const Bytes& image) const {
    Bytes flash = old_;
    std::copy(image.begin(), image.end(), flash.begin() + offset);
    return flash;
  }

  std::string KeepPath() const { return (folder_.path() / "kept.hex").string(); }

  Bytes old_;
  TempFolder folder_;
};

// An image at 0x1000 and 0x3000 above the flash start, with the flash below,
// between and after it (to the end of its 4 KiB block) read back and written
// again, on both links.
TEST_F(DownloadImage, KeepsTheFlashOutsideTheImageOnBothLinks) {
  if (!sim::kTargetModels) GTEST_SKIP() << "no loader runs without the target models";
  for (const uint8_t chip_type : {uint8_t{5}, uint8_t{10}, uint8_t{4}, uint8_t{8}}) {
    SCOPED_TRACE(testing::Message() << "chip type " << int{chip_type});
    rig().Reset();
    Lorvex_CloseDevice();
    Lorvex_CloseDevice_DAP();
    bus().Refresh();
    sim::AttachedTarget& t = Ready(chip_type);
    const uint32_t base = t.flash_base();
    const Bytes first = Pattern(2000, 1);
    const Bytes second = Pattern(300, 2);
    const LorvexSegment segments[] = {{base + 0x1000, 2000, first.data()},
                                      {base + 0x3000, 300, second.data()}};
    Progress progress;
    Lorvex_SetProgressCallback(&Progress::Take, &progress);
    LorvexDownloadReport report{};
    const int32_t r =
        Lorvex_DownloadImage(chip_type, segments, 2, LORVEX_KEEP_FLASH | LORVEX_VERIFY_FLASH,
                             KeepPath().c_str(), &report);
    Lorvex_SetProgressCallback(nullptr, nullptr);
    ASSERT_EQ(r, 0);
    Bytes expected = Expected(0x1000, first);
    std::copy(second.begin(), second.end(), expected.begin() + 0x3000);
    EXPECT_EQ(t.ReadFlash(base, t.flash_size()), expected);
    EXPECT_EQ(report.start, base);
    EXPECT_EQ(report.length, 0x4000u);
    EXPECT_EQ(report.kept, 0x4000u);  // holes this close are read as one
    EXPECT_EQ(report.crc32, Crc32(Bytes(expected.begin(), expected.begin() + 0x4000)));
    EXPECT_EQ(report.keep_file, 0u);
    EXPECT_FALSE(std::filesystem::exists(KeepPath()));
    // One count over the read, the download and the verify.
    ASSERT_FALSE(progress.reports.empty());
    const uint32_t total = report.kept + 2 * report.length;
    for (size_t i = 0; i < progress.reports.size(); ++i) {
      EXPECT_EQ(progress.reports[i].second, total);
      if (i > 0) {
        EXPECT_GE(progress.reports[i].first, progress.reports[i - 1].first);
      }
    }
    EXPECT_EQ(progress.reports.back().first, total);
  }
}

TEST_F(DownloadImage, WithoutKeepingTheFlashFromTheStartToTheImageIsErased) {
  if (!sim::kTargetModels) GTEST_SKIP() << "no loader runs without the target models";
  sim::AttachedTarget& t = Ready(5);
  const uint32_t base = t.flash_base();
  const Bytes image = Pattern(1001, 4);
  const LorvexSegment segment{base + 0x800, 1001, image.data()};
  LorvexDownloadReport report{};
  ASSERT_EQ(Lorvex_DownloadImage(5, &segment, 1, LORVEX_VERIFY_FLASH, KeepPath().c_str(), &report),
            0);
  Bytes expected(0x800 + 1004, 0xFF);  // whole words, 0xFF after the image
  std::copy(image.begin(), image.end(), expected.begin() + 0x800);
  EXPECT_EQ(t.ReadFlash(base, 0x800 + 1004), expected);
  EXPECT_EQ(report.length, 0x800u + 1004);
  EXPECT_EQ(report.kept, 0u);
  EXPECT_FALSE(std::filesystem::exists(KeepPath()));
}

TEST_F(DownloadImage, RefusesBeforeSendingAnything) {
  sim::AttachedTarget& t = Ready(5);
  const uint32_t base = t.flash_base();
  const Bytes bytes = Pattern(64);
  const uint32_t end = base + t.flash_size();
  const struct {
    const char* name;
    int32_t chip_type;
    std::vector<LorvexSegment> segments;
    int32_t result;
  } cases[] = {
      {"no segments", 5, {}, 3},
      {"a segment without bytes", 5, {{base, 0, bytes.data()}}, 3},
      {"a segment without data", 5, {{base, 64, nullptr}}, 3},
      {"out of order", 5, {{base + 128, 64, bytes.data()}, {base, 64, bytes.data()}}, 3},
      {"overlapping", 5, {{base, 64, bytes.data()}, {base + 63, 1, bytes.data()}}, 3},
      {"below the flash", 5, {{base - 1, 64, bytes.data()}}, 20},
      {"past the flash", 5, {{end - 63, 64, bytes.data()}}, 20},
      {"another chip type than selected", 6, {{base, 64, bytes.data()}}, 20},
  };
  for (const auto& c : cases) {
    LorvexDownloadReport report{};
    report.length = 99;
    EXPECT_EQ(Lorvex_DownloadImage(
                  c.chip_type, c.segments.data(), static_cast<uint32_t>(c.segments.size()),
                  LORVEX_KEEP_FLASH | LORVEX_VERIFY_FLASH, KeepPath().c_str(), &report),
              c.result)
        << c.name;
    EXPECT_EQ(report.length, 0u) << c.name;
    EXPECT_TRUE(rig().transfers.empty()) << c.name;
  }
  EXPECT_EQ(Lorvex_DownloadImage(5, nullptr, 1, 0, nullptr, nullptr), 3);
  EXPECT_EQ(t.ReadFlash(base, t.flash_size()), old_);
  EXPECT_FALSE(std::filesystem::exists(KeepPath()));
}

TEST_F(DownloadImage, AProtectedFlashOrAnUnwritableKeepFileWritesNothing) {
  sim::AttachedTarget& t = Ready(5);
  const uint32_t base = t.flash_base();
  const Bytes image = Pattern(100);
  const LorvexSegment segment{base + 0x100, 100, image.data()};
  LorvexDownloadReport report{};

  const std::string nowhere = (folder_.path() / "no-such-folder" / "kept.hex").string();
  EXPECT_EQ(Lorvex_DownloadImage(5, &segment, 1, LORVEX_KEEP_FLASH, nowhere.c_str(), &report), 23);
  EXPECT_NE(report.step_result, 0);
  EXPECT_EQ(report.keep_file, 0u);

  t.read_protected = true;
  EXPECT_EQ(Lorvex_DownloadImage(5, &segment, 1, LORVEX_KEEP_FLASH, KeepPath().c_str(), &report),
            21);
  EXPECT_FALSE(std::filesystem::exists(KeepPath()));
  t.read_protected = false;
  EXPECT_EQ(t.ReadFlash(base, t.flash_size()), old_);
}

// A download that fails after the flash was read: the kept bytes are in the
// file, and written back when the probe still answers.
TEST_F(DownloadImage, AFailedDownloadLeavesTheKeepFileAndWritesTheKeptFlashBack) {
  if (!sim::kTargetModels) GTEST_SKIP() << "no loader runs without the target models";
  sim::AttachedTarget& t = Ready(5);
  sim::Probe& probe = rig().probe(0);
  const uint32_t base = t.flash_base();
  const Bytes image = Pattern(3000, 9);
  const LorvexSegment segment{base + 0x1000, 3000, image.data()};
  LorvexDownloadReport report{};
  // A dry run finds the first image packet of the download.
  ASSERT_EQ(Lorvex_DownloadImage(5, &segment, 1, LORVEX_KEEP_FLASH, KeepPath().c_str(), &report),
            0);
  size_t first_image_packet = 0;
  for (size_t i = 0; i < rig().transfers.size(); ++i) {
    const sim::TransferRecord& x = rig().transfers[i];
    if (x.pipe == 2 && x.direction == sim::Direction::kOut && x.bytes.size() == 256) {
      first_image_packet = i;
      break;
    }
  }
  ASSERT_NE(first_image_packet, 0u);

  for (const bool unplug : {false, true}) {
    SCOPED_TRACE(unplug ? "unplugged" : "one transfer failed");
    t.WriteFlash(base, old_);
    rig().transfers.clear();
    const int n = static_cast<int>(first_image_packet) + 3;
    if (unplug) {
      rig().UnplugAtTransfer(n);
    } else {
      rig().FailTransfer(n);
    }
    EXPECT_EQ(Lorvex_DownloadImage(5, &segment, 1, LORVEX_KEEP_FLASH | LORVEX_VERIFY_FLASH,
                                   KeepPath().c_str(), &report),
              24);
    EXPECT_EQ(report.step_result, 10002);
    EXPECT_EQ(report.keep_file, 1u);
    // The file holds the flash as it was, each byte at its address, up to
    // the end of the image's 4 KiB block (the holes around the image are
    // close enough to be read as one).
    const std::map<uint32_t, uint8_t> kept = ReadHex(KeepPath());
    EXPECT_EQ(kept.size(), 0x2000u);
    bool all_old = true;
    for (const auto& [address, byte] : kept) all_old = all_old && byte == old_[address - base];
    EXPECT_TRUE(all_old);
    EXPECT_EQ(report.restored, unplug ? 0u : 1u);
    if (!unplug) {
      EXPECT_EQ(t.ReadFlash(base, t.flash_size()), old_);
    }
    probe.plugged = true;
    std::filesystem::remove(KeepPath());
  }
}

TEST_F(DownloadImage, AFlashThatDiffersAfterTheDownloadIsNamedAndKeepsTheFile) {
  sim::AttachedTarget& t = Ready(5);
  rig().probe(0).run_loaders = false;  // the image never reaches the flash
  const uint32_t base = t.flash_base();
  Bytes image = Pattern(500, 5);
  image[0] = static_cast<uint8_t>(old_[0x200] + 1);
  const LorvexSegment segment{base + 0x200, 500, image.data()};
  LorvexDownloadReport report{};
  EXPECT_EQ(Lorvex_DownloadImage(5, &segment, 1, LORVEX_KEEP_FLASH | LORVEX_VERIFY_FLASH,
                                 KeepPath().c_str(), &report),
            26);
  EXPECT_EQ(report.address, base + 0x200);
  EXPECT_EQ(report.held, old_[0x200]);
  EXPECT_EQ(report.wanted, image[0]);
  EXPECT_EQ(report.keep_file, 1u);
  EXPECT_TRUE(std::filesystem::exists(KeepPath()));
}

}  // namespace
}  // namespace lorvex::test
