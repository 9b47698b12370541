// SPDX-License-Identifier: MIT OR Apache-2.0
// hidapi's Windows backend as the library builds it, on a system with no
// probe in HID mode: it starts, and a listing finds nothing without failing.
// wine's cfgmgr32 lacks CM_Get_Device_Interface_PropertyW, which the backend
// takes as optional (without that, hid_init itself fails here), and has only
// a stub of the interface list, for which it asks the device-setup services.
#include <gtest/gtest.h>
#include <hidapi.h>

#include <cwchar>

#include "link/usb_ids.h"

namespace lorvex::test {
namespace {

TEST(WindowsHidapi, StartsAndListsNoProbeWithoutFailing) {
  ASSERT_EQ(hid_init(), 0) << hid_error(nullptr);

  hid_device_info* const probes = hid_enumerate(usb::kVendorId, usb::kHidProductId);
  EXPECT_EQ(probes, nullptr);
  hid_free_enumeration(probes);
  // Empty for want of devices: a listing that failed says so instead.
  EXPECT_STREQ(hid_error(nullptr), L"No HID devices with requested VID/PID found in the system.");

  // The whole system's list goes through the same calls, whatever it holds.
  hid_device_info* const all = hid_enumerate(0, 0);
  if (all == nullptr) {
    EXPECT_STREQ(hid_error(nullptr), L"No HID devices found in the system.");
  }
  hid_free_enumeration(all);

  EXPECT_EQ(hid_open(usb::kVendorId, usb::kHidProductId, nullptr), nullptr);
  EXPECT_EQ(hid_exit(), 0);
}

}  // namespace
}  // namespace lorvex::test
