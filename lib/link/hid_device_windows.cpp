// SPDX-License-Identifier: MIT OR Apache-2.0
// The HID link's write on Windows, through hidapi's Windows backend.
#include "link/hid_device.h"

namespace lorvex::hid {

bool WriteInTime(const std::shared_ptr<Device>& device, const Report& report, size_t count) {
  // hidapi's Windows backend, as cmake/windows_hidapi.cmake patches it,
  // waits 1000 ms (kTimeoutMs) for its overlapped write and cancels one that
  // has not completed by then, returning only once the request has ended.
  // So the write runs on the caller's thread, and nothing of it is left
  // behind when it fails.
  static_assert(kTimeoutMs == 1000, "hidapi's Windows write waits 1000 ms");
  const std::lock_guard device_lock(device->mutex());
  return hid_write(device->handle(), report.data(), count) >= 0;
}

}  // namespace lorvex::hid
