// SPDX-License-Identifier: MIT OR Apache-2.0
// Loading BIN and Intel HEX files into an image buffer.
#include "probe/image_loader.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <fstream>

#include "core/link_session.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the loader on files in a temporary folder against a buffer filled with a known stale byte,
// which shows what a load wrote and what it left alone. Three results are checked: the buffer, the
// length, and the start address, which the loader leaves in the session and not in a parameter.
class ImageLoader : public ::testing::Test {
 protected:
  static constexpr uint32_t kCapacity = 0x100000;
  static constexpr uint8_t kStale = 0xEE;

  void SetUp() override { buffer_.assign(kCapacity, kStale); }

  // A capacity below kCapacity limits only what the loader is told. The buffer keeps its full
  // size, so a write past the limit would land in it and show as a changed stale byte.
  bool Load(const std::string& path, uint32_t capacity = kCapacity) {
    return LoadFirmwareImage(path.c_str(), buffer_.data(), capacity, &length_);
  }
  // The offset and count together must stay within kCapacity; nothing checks them here.
  Bytes At(size_t offset, size_t count) const {
    return Bytes(buffer_.begin() + static_cast<long>(offset),
                 buffer_.begin() + static_cast<long>(offset + count));
  }
  static uint32_t StartAddress() { return Session().image_start_address; }

  TempFolder folder_;
  Bytes buffer_;
  // Neither 0 nor a length that a test expects, so a load that never sets it is noticed.
  uint32_t length_ = 99;
};

TEST_F(ImageLoader, BinLoadsFromOffsetZeroPaddedToFourBytes) {
  // A leftover from an earlier load, which loading a BIN file must reset to 0.
  Session().image_start_address = 0x1234;
  ASSERT_TRUE(Load(folder_.Write("fw.bin", Pattern(10, 1))));
  EXPECT_EQ(length_, 12u);
  EXPECT_EQ(At(0, 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
  // Ten bytes are padded to 12, and the byte after the padding stays untouched.
  EXPECT_EQ(buffer_[12], kStale);
  EXPECT_EQ(StartAddress(), 0u);
}

TEST_F(ImageLoader, BinLargerThanTheCapacityFailsAndWritesNothing) {
  EXPECT_FALSE(Load(folder_.Write("fw.BIN", Pattern(100)), 64));
  EXPECT_EQ(length_, 0u);
  EXPECT_TRUE(std::all_of(buffer_.begin(), buffer_.end(), [](uint8_t b) { return b == kStale; }));
  // The padding must fit too.
  EXPECT_FALSE(Load(folder_.Write("odd.bin", Pattern(62)), 63));
  // The limit is inclusive: 64 bytes fit in 64, while the 62 above round up to 64 and do not fit
  // in 63.
  EXPECT_TRUE(Load(folder_.Write("exact.bin", Pattern(64)), 64));
  EXPECT_EQ(length_, 64u);
}

// The process's peak memory so far, in kilobytes.
long PeakMemoryKb() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  // Windows counts in bytes, hence the division.
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux already reports this field in kilobytes.
  return usage.ru_maxrss;
#endif
}

// Sparse files: a loader that read them into memory would take gigabytes.
TEST_F(ImageLoader, FilesFarLargerThanAnyImageAreRefusedUnread) {
  // The peak never falls, so the growth across both loads shows even memory that was freed again
  // before the second reading.
  const long before = PeakMemoryKb();
  for (const char* name : {"huge.bin", "huge.hex"}) {
    const std::filesystem::path file = folder_.path() / name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is resized.
    std::ofstream(file) << ":00000001FF\r\n";
    // Extends the file to 3 GiB. The ULL matters, as 3 << 30 does not fit in a 32-bit int.
    std::filesystem::resize_file(file, 3ULL << 30);
    EXPECT_FALSE(Load(file.string())) << name;
    EXPECT_EQ(length_, 0u) << name;
  }
  // 64 << 10 kilobytes are 64 MiB, far above what a refusal needs and far below the size of one
  // file.
  EXPECT_LT(PeakMemoryKb() - before, 64L << 10);  // kilobytes
}

TEST_F(ImageLoader, KindComesFromTheNameWithoutRegardToCase) {
  const std::string text = HexRecord(0, 0x0000, {0xAA, 0xBB, 0xCC, 0xDD}) + HexEnd();
  std::string path = folder_.Write("lower.hex", text);
  const std::string before = path;
  ASSERT_TRUE(Load(path));
  EXPECT_EQ(At(0, 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(path, before);  // the caller's string is left alone

  // Upper and mixed case name the same kinds.
  EXPECT_TRUE(Load(folder_.Write("UPPER.HEX", text)));
  EXPECT_EQ(At(0, 4), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_TRUE(Load(folder_.Write("mixed.Bin", Pattern(8))));
  EXPECT_EQ(At(0, 8), Pattern(8));

  // ".HEX" anywhere wins over ".BIN": this BIN file is read as HEX text.
  EXPECT_TRUE(Load(folder_.Write("x.hex.d/fw.bin", text)));
  // Four bytes are the record's data; read as BIN, the length would be that of the whole text.
  EXPECT_EQ(length_, 4u);
  EXPECT_FALSE(Load(folder_.Write("fw.img", Pattern(8))));
}

TEST_F(ImageLoader, FilesThatCannotBeLoadedFailWithLengthZeroAndCreateNothing) {
  const std::string missing = (folder_.path() / "missing.bin").string();
  EXPECT_FALSE(Load(missing));
  // A failed load must not leave a new file behind, as opening for writing would.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(Load(folder_.Write("empty.bin", std::string())));
  // The name passes as a BIN file, so the refusal has to come from its being a folder.
  std::filesystem::create_directories(folder_.path() / "folder.bin");
  EXPECT_FALSE(Load((folder_.path() / "folder.bin").string()));
  // Called directly, because Load takes a std::string and always passes the fixture's buffer.
  EXPECT_FALSE(LoadFirmwareImage(nullptr, buffer_.data(), kCapacity, &length_));
  EXPECT_FALSE(LoadFirmwareImage(missing.c_str(), nullptr, kCapacity, &length_));
  EXPECT_EQ(length_, 0u);
}

TEST_F(ImageLoader, HexRecordsArePlacedByTheirFullAddress) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t offset;  // where the first data byte lands
    // Counted from the start of the buffer, not from the first data byte: four bytes at 0x1010
    // give 0x1014. A 0 marks a case that must fail.
    uint32_t length;
    uint32_t start;
  };
  const Bytes d{1, 2, 3, 4};
  // A segment counts in units of 16 bytes, so 0x1000 and offset 8 give 0x10008. An upper half of
  // 0x0001 gives 0x10000, plus 4. With 0x0800 the address is 0x08000000 and up, yet the data lands
  // at the low offset: the record at 0x08000200 ends at 0x204.
  const Case cases[] = {
      {"at zero", HexRecord(0, 0x0000, d) + HexEnd(), 0, 4, 0},
      {"lowest at 0x1000", HexRecord(0, 0x1010, d) + HexRecord(0, 0x1000, d) + HexEnd(), 0x1000,
       0x1014, 0x1000},
      {"segment", HexSegment(0x1000) + HexRecord(0, 0x0008, d) + HexEnd(), 0x10008, 0x1000C,
       0x10008},
      {"linear below the flash window", HexUpper(0x0001) + HexRecord(0, 0x0004, d) + HexEnd(),
       0x10004, 0x10008, 0x10004},
      // A record just below the base would wrap its offset around 4 GiB.
      {"flash window below its base",
       HexUpper(0x0800) + HexRecord(0, 0x0100, d) + HexRecord(0, 0x00FF, {9, 9, 9, 9}) + HexEnd(),
       0, 0, 0},
      {"flash window, first record at the base",
       HexUpper(0x0800) + HexRecord(0, 0x0000, d) + HexRecord(0, 0x0200, d) + HexEnd(), 0, 0x204,
       0},
      {"flash window after a record at zero",
       HexRecord(0, 0x0000, {7, 7, 7, 7}) + HexUpper(0x0800) + HexRecord(0, 0x0010, d) + HexEnd(),
       0x10, 0x14, 0},
      {"start records ignored",
       HexRecord(3, 0, {0, 0, 0, 0}) + HexRecord(5, 0, {0, 0, 0, 0}) + HexRecord(0, 0x0020, d) +
           HexEnd(),
       0x20, 0x24, 0x20},
  };
  for (const Case& c : cases) {
    // Clears what the previous case loaded, so its bytes cannot satisfy this one.
    buffer_.assign(kCapacity, kStale);
    const bool ok = Load(folder_.Write("case.hex", c.text));
    EXPECT_EQ(ok, c.length != 0) << c.name;
    EXPECT_EQ(length_, c.length) << c.name;
    if (!ok) continue;
    EXPECT_EQ(At(c.offset, 4), d) << c.name;
    EXPECT_EQ(StartAddress(), c.start) << c.name;
  }
}

TEST_F(ImageLoader, HexZeroesAsMuchOfTheBufferAsTheFileIsLongAndPads) {
  // Three bytes at 0x10 end at 0x13, which is padded to 0x14.
  const std::string text = HexRecord(0, 0x0010, {5, 6, 7}) + HexEnd();
  ASSERT_TRUE(Load(folder_.Write("fw.hex", text)));
  EXPECT_EQ(length_, 0x14u);
  Bytes expected(0x14, 0);
  expected[0x10] = 5;
  expected[0x11] = 6;
  expected[0x12] = 7;
  EXPECT_EQ(At(0, 0x14), expected);
  // Zeroing goes on past the image up to the size of the text, and the next line shows that it
  // stops exactly there.
  EXPECT_EQ(At(0x14, text.size() - 0x14), Bytes(text.size() - 0x14, 0));
  EXPECT_EQ(buffer_[text.size()], kStale);
}

TEST_F(ImageLoader, BrokenHexFailsWithLengthZero) {
  const std::string good = HexRecord(0, 0x0000, {1, 2, 3, 4});
  std::string bad_checksum = good;
  // The record ends in its checksum and CR LF, so this is the last checksum digit. Its bytes add
  // up to 0x0E and the checksum is F2; the flip makes it F3, still a valid digit, so only the sum
  // is wrong.
  bad_checksum[bad_checksum.size() - 3] ^= 1;
  std::string bad_digit = good;
  // Index 9 is the first data digit, after the colon, two count, four address and two type digits.
  bad_digit[9] = 'G';
  // The record past the capacity starts at 0xFFFFE and would end at 0x100002. The one over the HEX
  // limit ends at 0xC8004, still below kCapacity, so the capacity is not what refuses it.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"line feeds alone", HexRecord(0, 0, {1, 2, 3, 4}, "\n") +
                               HexRecord(0, 4, {1, 2, 3, 4}, "\n") + HexRecord(1, 0, {}, "\n")},
      {"no end record", good + HexRecord(0, 4, {5, 6, 7, 8})},
      {"checksum", bad_checksum + HexEnd()},
      {"bad digit", bad_digit + HexEnd()},
      {"lower-case digits are fine, this one is not", ":0g" + good.substr(3) + HexEnd()},
      {"record past the end of the file", good + ":04000000010203"},
      {"unknown record type", good + HexRecord(6, 0, {}) + HexEnd()},
      {"no colon", "x" + good.substr(1) + HexEnd()},
      {"one byte", ":"},
      {"past the capacity", HexUpper(0x000F) + HexRecord(0, 0xFFFE, {1, 2, 3, 4}) + HexEnd()},
      {"longer than the HEX limit",
       HexUpper(0x000C) + HexRecord(0, 0x8000, {1, 2, 3, 4}) + HexEnd()},
  };
  for (const auto& c : cases) {
    // Set again for each case, or the 0 from the case before would pass for a new result.
    length_ = 99;
    EXPECT_FALSE(Load(folder_.Write("bad.hex", c.text))) << c.name;
    EXPECT_EQ(length_, 0u) << c.name;
  }
}

TEST_F(ImageLoader, HexDigitsMayBeLowerCase) {
  // Both the address and the data contain letters, so lower case is tried in each.
  std::string text = HexRecord(0, 0x00AB, {0xCA, 0xFE, 0xBA, 0xBE}) + HexEnd();
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::tolower(c); });
  ASSERT_TRUE(Load(folder_.Write("fw.hex", text)));
  EXPECT_EQ(At(0xAB, 4), (Bytes{0xCA, 0xFE, 0xBA, 0xBE}));
}

}  // namespace
}  // namespace lorvex::test
