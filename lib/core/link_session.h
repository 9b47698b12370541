// SPDX-License-Identifier: MIT OR Apache-2.0
// LinkSession: the library's one process-wide state record. It is created
// when the library loads and lives until it unloads; every export works on it.
#pragma once

#include <cstdint>
#include <memory>

#include "lorvex/lorvex.h"
#include "platform/dynamic_library.h"

// libusb's own types; only the DAP link looks inside them.
struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace lorvex {

namespace hid {
class Device;
}

// Entry points of the maker's driver library, with the signatures the native
// link relies on.
struct DriverEntryPoints {
  using OpenDevice = intptr_t (*)(uint32_t index);
  using CloseDevice = void (*)(uint32_t index);
  using SetTimeoutEx = int (*)(uint32_t first, uint32_t t1, uint32_t t2, uint32_t t3, uint32_t t4);
  using ReadEndP = int (*)(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length);
  using WriteEndP = int (*)(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length);
  using GetDeviceName = const char* (*)(uint32_t index);
  using GetDeviceDescr = int (*)(intptr_t file, void* buffer, uint32_t* length);

  OpenDevice open = nullptr;
  CloseDevice close = nullptr;
  SetTimeoutEx set_timeout = nullptr;
  ReadEndP read = nullptr;
  WriteEndP write = nullptr;
};

inline constexpr intptr_t kClosedHandle = -1;

// The DAP link's libusb objects. The context and list are those of the latest
// enumeration or open; the handle is set exactly while a probe in DAP mode is
// open with interface 0 claimed.
struct DapState {
  libusb_context* context = nullptr;
  libusb_device** devices = nullptr;
  libusb_device_handle* handle = nullptr;
  // A read gave up waiting: the reply it waited for may come after all.
  bool late_reply = false;
};

// The HID link. The device is set exactly while a probe in HID mode is open;
// a write still in the kernel's hands holds the device too, so closing the
// link never pulls the handle from under it.
struct HidState {
  std::shared_ptr<hid::Device> device;
  uint32_t output_report_length = 0;  // from the last search, report ID byte included
  bool numbered = false;              // the device's reports carry report IDs
};

struct LinkSession {
  int32_t link_index = 0;
  uint32_t link_count = 0;
  platform::LibraryHandle driver_library = nullptr;
  DriverEntryPoints driver;
  intptr_t native_handle = kClosedHandle;  // open flag only; driver calls name link_index
  uint32_t model_code = 0;
  uint32_t model_extension = 0;
  int32_t firmware_version = 0;
  uint32_t image_start_address = 0;
  ChipRecord chip{};
  uint32_t clear_blocked = 0;
  DapState dap;
  HidState hid;

  bool NativeOpen() const { return native_handle != kClosedHandle; }
};

// The one instance.
LinkSession& Session();

}  // namespace lorvex
