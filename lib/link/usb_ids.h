// SPDX-License-Identifier: MIT OR Apache-2.0
// How the probe shows itself on USB in each of its modes. The boot loader is
// reached through the native driver by device index, so it needs no ID here.
#pragma once

#include <cstdint>

namespace lorvex::usb {

inline constexpr uint16_t kVendorId = 0x1A86;
inline constexpr uint16_t kNativeProductId = 0x8010;  // RV mode
inline constexpr uint16_t kHidProductId = 0x8011;     // HID (Arm) mode
inline constexpr uint16_t kDapProductId = 0x8012;     // DAP mode

}  // namespace lorvex::usb
