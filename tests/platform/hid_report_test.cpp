// SPDX-License-Identifier: MIT OR Apache-2.0
// The output report length and report IDs that a HID report descriptor
// declares, as the HID link reads them at the search.
#include "platform/hid_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace lorvex::test {
namespace {

using platform::ParseHidReportDescriptor;
using Bytes = std::vector<uint8_t>;

// A vendor-defined collection around the given items.
Bytes Collection(const Bytes& items) {
  // Nothing in this prefix sets a report size, count or ID, so the expected lengths follow from
  // the given items alone.
  Bytes out{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00};
  for (const uint8_t item : items) out.push_back(item);
  out.push_back(0xC0);
  return out;
}

// Every length is the data bytes of the longest output report plus one, and that one is added
// whether or not the reports are numbered. Without any output report the length is 0, not 1.
TEST(HidReportDescriptor, OutputReportLengthIsTheLongestOutputReportPlusItsIdByte) {
  // Nine one-bit fields take 2 bytes, so the length is 3. In the popped case the size returns from
  // 1 bit to 8, and 32 fields give 32 + 1 = 33; without the pop they would give 4 + 1 = 5.
  const struct {
    const char* name;
    Bytes descriptor;
    uint32_t length;
    bool numbered;
  } cases[] = {
      {"64 bytes in and out",
       Collection({0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,  // input
                   0x95, 0x40, 0x09, 0x01, 0x91, 0x02}),            // output
       65, false},
      {"input and feature only",
       Collection({0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x96, 0x00, 0x01, 0xB1, 0x02}), 0, false},
      {"the longest of two numbered reports",
       Collection({0x75, 0x08, 0x85, 0x01, 0x95, 0x08, 0x91, 0x02,  // ID 1: 8 bytes
                   0x85, 0x02, 0x95, 0x20, 0x91, 0x02,              // ID 2: 32 bytes
                   0x85, 0x03, 0x95, 0x40, 0x81, 0x02}),            // ID 3: input
       33, true},
      {"items of one report add up",
       Collection({0x75, 0x08, 0x95, 0x10, 0x91, 0x02, 0x95, 0x10, 0x91, 0x02}), 33, false},
      {"bits round up to a whole byte", Collection({0x75, 0x01, 0x95, 0x09, 0x91, 0x02}), 3, false},
      {"a popped report size applies again",
       Collection({0x75, 0x08, 0xA4, 0x75, 0x01, 0xB4, 0x95, 0x20, 0x91, 0x02}), 33, false},
      {"four-byte values",
       Collection({0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x40, 0x00, 0x00, 0x00, 0x91, 0x02}), 65,
       false},
      {"a long item is stepped over",
       Collection({0xFE, 0x02, 0x10, 0x91, 0x02, 0x75, 0x08, 0x95, 0x04, 0x91, 0x02}), 5, false},
      {"empty", {}, 0, false},
  };
  for (const auto& c : cases) {
    const auto layout = ParseHidReportDescriptor(c.descriptor);
    // The optional is dereferenced below, so an empty one has to stop the test here.
    ASSERT_TRUE(layout.has_value()) << c.name;
    EXPECT_EQ(layout->output_report_length, c.length) << c.name;
    EXPECT_EQ(layout->numbered, c.numbered) << c.name;
  }
}

TEST(HidReportDescriptor, AnItemThatRunsPastTheEndIsRefused) {
  // Each descriptor stops short of what its last item announces: 0x97 calls for four value bytes
  // and gets three, and the long item with length 4 also has only three data bytes behind its tag.
  const Bytes cases[] = {
      {0x95},
      {0x75, 0x08, 0x26, 0xFF},
      {0x97, 0x40, 0x00, 0x00},
      {0xFE},
      {0xFE, 0x04, 0x10, 0x00, 0x00, 0x00},
  };
  for (const Bytes& descriptor : cases) {
    EXPECT_FALSE(ParseHidReportDescriptor(descriptor).has_value())
        << ::testing::PrintToString(descriptor);
  }
}

}  // namespace
}  // namespace lorvex::test
