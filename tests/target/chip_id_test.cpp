// SPDX-License-Identifier: MIT OR Apache-2.0
// Decoding a chip type and the four ID bytes the probe reports.
#include "target/chip_id.h"

#include <gtest/gtest.h>

#include <array>

namespace lorvex::test {
namespace {

// The record is packed: its words are compared as values, never bound by
// reference.
uint32_t Word(uint32_t value) {
  // EXPECT_EQ takes its arguments by const reference, which a misaligned word of a packed struct
  // cannot give; returning a copy gets round that.
  return value;
}

// No decoded row yields this size or the base below, so finding them after a call proves that the
// decoder left the field alone.
constexpr uint32_t kPresetSize = 0xAAAA;
constexpr uint32_t kPresetBase = 0xBBBB;

// One row: the chip type and ID bytes passed in, then everything expected back from that single
// call.
struct DecodeCase {
  uint8_t chip_type;
  std::array<uint8_t, 4> id;
  // 0 when the ID decodes, 2 for a chip type outside 1 to 10, 3 for a known type whose ID it does
  // not accept.
  int32_t result;
  // The preset on every refused row, and also for type 10 with first ID byte 0x04, which succeeds
  // without setting a size.
  uint32_t flash_size;
  uint32_t flash_base;
  uint8_t variant;
  // 1 only for type 6 with second ID byte 0x50 or 0x52 and last byte 0x08; a refused ID gives 0.
  uint32_t clear_blocked;
};

// Each row starts from the same seeded record. Several rows differ in one ID byte to pin a
// boundary: for type 6, 0x30 0x50 0x05 decodes to 0x78000 with last byte 0x08 but is refused with
// 0x04.
TEST(DecodeChipId, EachChipTypeDecodesItsIdsAndRefusesOthers) {
  // clang-format off
  const DecodeCase cases[] = {
      {1,  {0x25, 0x00, 0x00, 0x02}, 0, 0x8000,      0x08000000,  0, 0},
      {1,  {0x25, 0x11, 0x22, 0x32}, 0, 0x8000,      0x08000000,  0, 0},  // masked
      {1,  {0x25, 0x00, 0x00, 0x03}, 0, 0x10000,     0x08000000,  0, 0},
      {2,  {0xDE, 0xAD, 0xBE, 0xEF}, 0, 0x70000,     0,           0, 0},
      {3,  {0, 0, 0, 0},             0, 0x70000,     0,           0, 0},
      {7,  {1, 2, 3, 4},             0, 0x70000,     0,           0, 0},
      {4,  {0x20, 0x00, 0x00, 0x02}, 0, 0x8000,      0x08000000,  0, 0},
      {4,  {0x20, 0x55, 0x66, 0x0F}, 0, 0x10000,     0x08000000,  0, 0},
      {4,  {0x21, 0x00, 0x00, 0x02}, 3, kPresetSize, kPresetBase, 0, 0},
      {5,  {0x20, 0x30, 0x05, 0x00}, 0, 0x38000,     0x08000000,  0, 0},
      {5,  {0x20, 0x3E, 0x05, 0x00}, 0, 0x38000,     0x08000000,  0, 0},
      {5,  {0x20, 0x34, 0x05, 0x0C}, 0, 0x78000,     0x08000000,  2, 0},
      {5,  {0x20, 0x34, 0x05, 0xFC}, 0, 0x78000,     0x08000000,  2, 0},  // low nibble only
      {5,  {0x20, 0x83, 0x05, 0x0C}, 0, 0x78000,     0x08000000,  2, 0},
      {5,  {0x20, 0x30, 0x05, 0x0C}, 3, kPresetSize, kPresetBase, 0, 0},
      {5,  {0x20, 0x38, 0x05, 0x00}, 3, kPresetSize, kPresetBase, 0, 0},
      {6,  {0x30, 0x31, 0x05, 0x04}, 0, 0x78000,     0x08000000,  1, 0},
      {6,  {0x30, 0x73, 0x05, 0x08}, 0, 0x78000,     0x08000000,  1, 0},
      {6,  {0x30, 0x33, 0x05, 0x04}, 0, 0x78000,     0x08000000,  0, 0},
      {6,  {0x30, 0x50, 0x05, 0x08}, 0, 0x78000,     0x08000000,  0, 1},
      {6,  {0x30, 0x52, 0x05, 0x08}, 0, 0x38000,     0x08000000,  0, 1},
      {6,  {0x30, 0x74, 0x05, 0x08}, 0, 0x38000,     0x08000000,  3, 0},
      {6,  {0x30, 0x50, 0x05, 0x04}, 3, kPresetSize, kPresetBase, 0, 0},
      {8,  {0x20, 0x70, 0x04, 0x08}, 0, 0x78000,     0x08000000,  1, 0},
      {8,  {0x20, 0x50, 0x04, 0x08}, 0, 0x78000,     0x08000000,  0, 0},
      {8,  {0x20, 0x33, 0x04, 0x00}, 0, 0x38000,     0x08000000,  0, 0},
      {8,  {0x20, 0x81, 0x04, 0x0C}, 0, 0x78000,     0x08000000,  2, 0},
      {8,  {0x20, 0x34, 0x04, 0x00}, 3, kPresetSize, kPresetBase, 0, 0},
      {9,  {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x4000,      0x08000000,  0, 0},
      {10, {0x00, 0x12, 0x34, 0x56}, 0, 0x1E000,     0,           0, 0},
      {10, {0x01, 0, 0, 0},          0, 0x3E000,     0,           0, 0},
      {10, {0x02, 0, 0, 0},          0, 0x7E000,     0,           0, 0},
      {10, {0x03, 0, 0, 0},          0, 0xFE000,     0,           0, 0},
      {10, {0x04, 0, 0, 0},          0, kPresetSize, 0,           0, 0},  // size kept, start 0
      {0,  {0x25, 0x00, 0x00, 0x02}, 2, kPresetSize, kPresetBase, 0, 0},
      {11, {0, 0, 0, 0},             2, kPresetSize, kPresetBase, 0, 0},
      {255, {0, 0, 0, 0},            2, kPresetSize, kPresetBase, 0, 0},
  };
  // clang-format on
  for (const DecodeCase& c : cases) {
    ChipRecord record{};
    record.chip_type = 0x77;
    // No row expects 7, so the decoder has to write the variant even when it refuses; those rows
    // expect 0.
    record.variant = 7;
    record.flash_size = kPresetSize;
    record.flash_base = kPresetBase;
    record.info_word2 = 0x12345678;
    // Starts at 1 so that rows expecting 0, the refused ones included, fail unless the decoder
    // clears it.
    uint32_t clear_blocked = 1;
    // All rows share the checks below, so the type and ID in the message tell which one failed.
    const std::string name =
        ::testing::PrintToString(c.chip_type) + " " +
        ::testing::PrintToString(std::vector<uint8_t>(c.id.begin(), c.id.end()));
    EXPECT_EQ(DecodeChipId(c.chip_type, c.id, record, clear_blocked), c.result) << name;
    EXPECT_EQ(Word(record.flash_size), c.flash_size) << name;
    EXPECT_EQ(Word(record.flash_base), c.flash_base) << name;
    // A one-byte field has no alignment to break, so it needs no copy through Word.
    EXPECT_EQ(record.variant, c.variant) << name;
    EXPECT_EQ(clear_blocked, c.clear_blocked) << name;
    // The decoder leaves the chip type and the information words to its callers.
    EXPECT_EQ(record.chip_type, 0x77) << name;
    EXPECT_EQ(Word(record.info_word2), 0x12345678u) << name;
  }
}

}  // namespace
}  // namespace lorvex::test
