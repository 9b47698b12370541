// SPDX-License-Identifier: MIT OR Apache-2.0
// What the HID link needs to know of a device's reports, read from its report
// descriptor: the length of its output report and whether its reports carry
// an ID. hidapi has no call for either, so the descriptor is read here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lorvex::platform {

struct HidReportLayout {
  // Bytes of the longest output report, its report ID byte included (also
  // when the device uses no IDs, where that byte is 0); 0 when the device
  // declares no output report.
  uint32_t output_report_length = 0;
  // The device uses report IDs: input reports then arrive with the ID first.
  bool numbered = false;
};

// The layout of the HID device whose node is at `path`; nullopt when the node
// cannot be opened, its descriptor cannot be read or does not parse.
std::optional<HidReportLayout> ReadHidReportLayout(const char* path);

// The layout a report descriptor declares; nullopt when an item runs past the
// end of the descriptor.
std::optional<HidReportLayout> ParseHidReportDescriptor(std::span<const uint8_t> descriptor);

}  // namespace lorvex::platform
