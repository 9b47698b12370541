// SPDX-License-Identifier: MIT OR Apache-2.0
// Report descriptors as the HID class defines them: a stream of short items
// (a prefix byte giving size, type and tag, then 0, 1, 2 or 4 data bytes,
// least significant first) and long items (0xFE, a size, a tag, the data).
// Only the global items that size reports and the Output main item matter
// here; every other item is stepped over.
#include <algorithm>
#include <array>

#include "platform/hid_report.h"

namespace lorvex::platform {

namespace {

constexpr uint8_t kLongItem = 0xFE;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1 };

// Tags of the items that count.
constexpr uint8_t kOutputTag = 0x9;       // main
constexpr uint8_t kReportSizeTag = 0x7;   // global: bits per field
constexpr uint8_t kReportIdTag = 0x8;     // global
constexpr uint8_t kReportCountTag = 0x9;  // global: fields per item
constexpr uint8_t kPushTag = 0xA;         // global
constexpr uint8_t kPopTag = 0xB;          // global

struct Globals {
  uint64_t report_size = 0;
  uint64_t report_count = 0;
  uint8_t report_id = 0;
};

// Nothing real nests the global state deeper than this; deeper pushes are
// dropped on a hostile descriptor. The stack is fixed, so reading a
// descriptor allocates nothing.
constexpr size_t kMaxPushDepth = 16;

// A field of up to 2^32 bits, 2^32 times, still fits; the sum is held at the
// ceiling so that no descriptor can wrap it.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

std::optional<HidReportLayout> ParseHidReportDescriptor(std::span<const uint8_t> descriptor) {
  std::array<uint64_t, 256> output_bits{};  // by report ID
  Globals globals;
  std::array<Globals, kMaxPushDepth> pushed{};
  size_t depth = 0;
  bool numbered = false;

  size_t at = 0;
  while (at < descriptor.size()) {
    const uint8_t prefix = descriptor[at];
    if (prefix == kLongItem) {
      if (descriptor.size() - at < 3) return std::nullopt;
      const size_t length = descriptor[at + 1];
      if (descriptor.size() - at - 3 < length) return std::nullopt;
      at += 3 + length;
      continue;
    }
    const size_t length = (prefix & 0x3) == 3 ? 4 : prefix & 0x3;
    if (descriptor.size() - at - 1 < length) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
      value |= static_cast<uint32_t>(descriptor[at + 1 + i]) << (8 * i);
    }
    at += 1 + length;

    const auto type = static_cast<uint8_t>((prefix >> 2) & 0x3);
    const auto tag = static_cast<uint8_t>(prefix >> 4);
    if (type == kMain && tag == kOutputTag) {
      const uint64_t bits = globals.report_size * globals.report_count;
      output_bits[globals.report_id] = SaturatingAdd(output_bits[globals.report_id], bits);
    } else if (type == kGlobal) {
      switch (tag) {
        case kReportSizeTag:
          globals.report_size = value;
          break;
        case kReportCountTag:
          globals.report_count = value;
          break;
        case kReportIdTag:
          globals.report_id = static_cast<uint8_t>(value);
          numbered = true;
          break;
        case kPushTag:
          if (depth < kMaxPushDepth) pushed[depth++] = globals;
          break;
        case kPopTag:
          if (depth > 0) globals = pushed[--depth];
          break;
        default:
          break;
      }
    }
  }

  const uint64_t longest = *std::max_element(output_bits.begin(), output_bits.end());
  HidReportLayout layout;
  layout.numbered = numbered;
  if (longest > 0) {
    // Whole bytes of data, then the ID byte that every output report starts
    // with on the wire or, without IDs, in the host's buffer.
    const uint64_t bytes = longest / 8 + (longest % 8 != 0 ? 1 : 0) + 1;
    layout.output_report_length = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  }
  return layout;
}

}  // namespace lorvex::platform
