// SPDX-License-Identifier: MIT OR Apache-2.0
// The HID link's open device, and the one call whose way of working differs
// between the systems: writing a report within the link's time limit. Each
// system's write is in a file of its own (hid_device_linux.cpp,
// hid_device_windows.cpp), and the build takes the one for its system.
#pragma once

#include <hidapi.h>

#include <cstddef>
#include <memory>
#include <mutex>

#include "link/hid_link.h"

namespace lorvex::hid {

// One open device. hidapi keeps an error string per device that every call
// replaces, so calls on one device never overlap: each holds the mutex.
class Device {
 public:
  explicit Device(hid_device* handle) : handle_(handle) {}
  ~Device() { hid_close(handle_); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  hid_device* handle() const { return handle_; }
  std::timed_mutex& mutex() { return mutex_; }

 private:
  hid_device* handle_;
  std::timed_mutex mutex_;
};

// Writes the first `count` bytes of `report` to `device`. true: the write
// completed within kTimeoutMs. false: it failed or did not complete in time;
// a write not yet begun by then is not made.
bool WriteInTime(const std::shared_ptr<Device>& device, const Report& report, size_t count);

}  // namespace lorvex::hid
