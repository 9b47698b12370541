// SPDX-License-Identifier: MIT OR Apache-2.0
// The library's loader against the image table (tests/images/), which the
// tool's reader and the Python package's run against too. The loader keeps
// rules of its own, and the table gives its outcome for each file apart:
// the kind by the name, HEX with CR LF line ends only, a later value for an
// address over an earlier one, addresses from 0x08000000 on placed from the
// first record's.
#include "image_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "probe/image_parse.h"

namespace lorvex::test {
namespace {

const char* ResultName(ImageResult result) {
  switch (result) {
    case ImageResult::kLoaded:
      return "loaded";
    case ImageResult::kUnknownKind:
      return "unknown_kind";
    case ImageResult::kEmpty:
      return "empty";
    case ImageResult::kMalformed:
      return "malformed";
    case ImageResult::kTooLarge:
      return "too_large";
  }
  return "?";
}

constexpr uint32_t kCapacity = 0x100000;
// What the buffer holds before the loader writes it.
constexpr uint8_t kHeld = 0xEE;

// What the library's loader makes of one file of the image table.
void LoadAsTheTableSays(const image_table::Row& row) {
  const image_table::Library& library = row.library;
  std::vector<uint8_t> buffer(kCapacity, kHeld);
  uint32_t length = 99;
  uint32_t start = 0x12345678;
  // The kind comes from the name alone: the file's own, not its folder's.
  const ImageResult result =
      ParseFirmwareImage(row.file.c_str(), reinterpret_cast<const uint8_t*>(row.contents.data()),
                         row.contents.size(), buffer.data(), kCapacity, &length, &start);
  if (library.refused) {
    EXPECT_EQ(ResultName(result), *library.refused);
    EXPECT_EQ(length, 0u);
    return;
  }
  ASSERT_EQ(ResultName(result), std::string("loaded"));

  std::vector<uint8_t> expected(kCapacity, kHeld);
  uint32_t placed_end = 0;
  if (library.bin) {
    std::copy(row.contents.begin(), row.contents.end(), expected.begin());
    placed_end = static_cast<uint32_t>(row.contents.size());
    EXPECT_EQ(length, (placed_end + 3) / 4 * 4);
    EXPECT_EQ(start, 0u);
  } else {
    std::fill_n(expected.begin(), std::min<size_t>(row.contents.size(), kCapacity), 0);
    for (const image_table::Run& p : library.placed) {
      std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + p.at);
      placed_end = std::max(placed_end, static_cast<uint32_t>(p.End()));
    }
    EXPECT_EQ(length, library.length);
    EXPECT_EQ(start, library.start);
  }
  ASSERT_LE(placed_end, length);
  std::fill(expected.begin() + placed_end, expected.begin() + length, 0);
  const auto differs = std::mismatch(buffer.begin(), buffer.end(), expected.begin());
  if (differs.first != buffer.end()) {
    ADD_FAILURE() << "offset 0x" << std::hex << differs.first - buffer.begin() << " holds 0x"
                  << +*differs.first << ", not 0x" << +*differs.second;
  }
}

TEST(ImageTable, TheLibrarysLoaderLoadsEveryFileAsTheTableSays) {
  for (const image_table::Row& row : image_table::Rows()) {
    SCOPED_TRACE(row.file);
    LoadAsTheTableSays(row);
  }
}

}  // namespace
}  // namespace lorvex::test
