// SPDX-License-Identifier: MIT OR Apache-2.0
// What the driver does differently on each system, behind one face:
// driver_posix.cpp and driver_windows.cpp each give it for theirs.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <map>
#include <string>

namespace lorvex::driver {

// The reason of a failure, as errno and, where the system's callers read it
// elsewhere (the thread's last error on Windows), there too.
void SetFailure(int error);

// The names TamselGetDeviceName hands out, one per index. Each stays valid
// until the next name for its index, and what a name stands for goes when
// the driver is unloaded.
class DeviceNames {
 public:
  DeviceNames();
  DeviceNames(const DeviceNames&) = delete;
  DeviceNames& operator=(const DeviceNames&) = delete;
  ~DeviceNames();

  // The name of the probe at `index`, which sits at `address` on `bus` and
  // has the device descriptor `descriptor`; nullptr when none can be made.
  const char* Name(uint32_t index, uint8_t bus, uint8_t address,
                   const libusb_device_descriptor& descriptor);
  // No probe at `index` any more.
  void Forget(uint32_t index);

 private:
  std::map<uint32_t, std::string> names_;  // nodes of a map keep their place
};

// Reads the device descriptor (up to `length` bytes, at most 18) from what
// the caller opened a name with; `length` becomes the number read. Returns 0
// or the errno that says why it failed (EINVAL for no such handle).
int ReadDeviceDescriptor(intptr_t file, uint8_t* buffer, uint32_t& length);

}  // namespace lorvex::driver
