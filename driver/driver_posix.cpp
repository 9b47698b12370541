// SPDX-License-Identifier: MIT OR Apache-2.0
// The driver's names on Linux: the probe's usbfs node, which reads as its
// descriptors, the device descriptor first.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "driver_system.h"

namespace lorvex::driver {

void SetFailure(int error) {
  errno = error;
}

DeviceNames::DeviceNames() = default;
DeviceNames::~DeviceNames() = default;

const char* DeviceNames::Name(uint32_t index, uint8_t bus, uint8_t address,
                              const libusb_device_descriptor&) {
  std::array<char, 32> node{};
  std::snprintf(node.data(), node.size(), "/dev/bus/usb/%03u/%03u", bus, address);
  std::string& name = names_[index];
  name = node.data();
  return name.c_str();
}

void DeviceNames::Forget(uint32_t index) {
  names_.erase(index);
}

int ReadDeviceDescriptor(intptr_t file, uint8_t* buffer, uint32_t& length) {
  if (file < 0 || file > INT_MAX) return EINVAL;
  const int node = static_cast<int>(file);
  constexpr uint32_t kDescriptorLength = 18;
  const uint32_t wanted = std::min(length, kDescriptorLength);
  // A node that cannot seek is read from where it stands.
  (void)lseek(node, 0, SEEK_SET);
  uint32_t got = 0;
  while (got < wanted) {
    const ssize_t n = read(node, buffer + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      length = got;
      return error;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  length = got;
  return got == wanted ? 0 : EIO;
}

}  // namespace lorvex::driver
