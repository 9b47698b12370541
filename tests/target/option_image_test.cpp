// SPDX-License-Identifier: MIT OR Apache-2.0
// The option image that the option-carrying protection changes send.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "target/read_protection.h"

namespace lorvex::test {
namespace {

using Image = std::vector<uint8_t>;

Image Build(int32_t chip_type, const ReadProOptions* options) {
  const read_protection::OptionImage image = read_protection::BuildOptionImage(chip_type, options);
  return {image.begin(), image.end()};
}

// opt_bit2, opt_bit1, opt_bit0, opt_bit5_clear, opt_bits76, opt_bits43,
// opt_byte1, opt_byte2, opt_word
// Every field at the value that clears its bits of byte 0: byte 0 keeps
// exactly the bits that a chip type does not take from the record.
constexpr ReadProOptions kAllClear{0, 0, 0, 1, 0, 0, 0x12, 0x34, 0x78563412};
// Flags of more than one bit and two-bit fields out of range.
constexpr ReadProOptions kAllSet{0x100, 0x80000000, 2, 0, 200, 4, 0x00, 0xFF, 0x00000100};

TEST(OptionImage, EachChipTypeTakesItsOwnBitsOfByteZeroAndTheBytesAfterIt) {
  const struct {
    int32_t chip_type;
    const ReadProOptions& options;
    Image image;
  } cases[] = {
      {1, kAllClear, {0xD8, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},  // bits 0-2, 5
      {4, kAllClear, {0xD8, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},
      {5, kAllClear, {0x38, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},  // bits 0-2, 7-6
      {8, kAllClear, {0x38, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},
      {6, kAllClear, {0x18, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},  // bits 0-2, 5, 7-6
      {9, kAllClear, {0xE0, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78}},  // bits 0-4
      {1, kAllSet, {0xFF, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00}},
      {6, kAllSet, {0xFF, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00}},
      {9, kAllSet, {0xFF, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Build(c.chip_type, &c.options), c.image) << "chip type " << c.chip_type;
  }
}

TEST(OptionImage, TwoBitFieldsTakeZeroToTwoAsTheyAreAndAnythingLargerAsThree) {
  const struct {
    uint8_t value;
    uint8_t bits76;  // chip type 5: bits 0-2 set by the record, 3-5 stay 1
    uint8_t bits43;  // chip type 9: bits 0-2 set by the record, 5-7 stay 1
  } cases[] = {{0, 0x3F, 0xE7}, {1, 0x7F, 0xEF}, {2, 0xBF, 0xF7}, {3, 0xFF, 0xFF}, {7, 0xFF, 0xFF}};
  for (const auto& c : cases) {
    ReadProOptions options{1, 1, 1, 0, c.value, c.value, 0, 0, 0};
    EXPECT_EQ(Build(5, &options)[0], c.bits76) << int{c.value};
    EXPECT_EQ(Build(9, &options)[0], c.bits43) << int{c.value};
  }
  // Bit 5 is set by a zero and cleared by anything else.
  ReadProOptions bit5{1, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Build(1, &bit5)[0], 0xFF);
  bit5.opt_bit5_clear = 0x10000;
  EXPECT_EQ(Build(1, &bit5)[0], 0xDF);
}

TEST(OptionImage, OtherChipTypesLeaveTheRecordUnreadAndSendOnlyOnes) {
  const Image ones(7, 0xFF);
  // Types whose low byte is in the table are other types all the same.
  for (const int32_t chip_type : {0, 2, 3, 7, 10, 11, 0x101, 0x109, -1, INT32_MIN}) {
    EXPECT_EQ(Build(chip_type, nullptr), ones) << chip_type;
  }
}

}  // namespace
}  // namespace lorvex::test
