// SPDX-License-Identifier: MIT OR Apache-2.0
// The order in which probes are numbered on the USB bus, shared by the DAP
// link and the driver for real probes: both must give one probe the same
// index. A port path does not change while a probe stays plugged in, even
// when it comes back with another address (a probe that switches modes), so
// probes are ordered by bus number, then by the ports from the root hub; a
// hub's own probes come after the hub's port itself and before the next port
// of the same hub. The address settles what the system gives no port path
// for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lorvex::usb {

struct BusPlace {
  uint8_t bus = 0;
  std::span<const uint8_t> ports;  // from the root hub to the device
  uint8_t address = 0;
};

inline bool BusOrderBefore(const BusPlace& a, const BusPlace& b) {
  if (a.bus != b.bus) return a.bus < b.bus;
  // A port path that is the start of another (a hub's port, then a port of
  // the hub behind it) comes first.
  const size_t common = std::min(a.ports.size(), b.ports.size());
  for (size_t i = 0; i < common; ++i) {
    if (a.ports[i] != b.ports[i]) return a.ports[i] < b.ports[i];
  }
  if (a.ports.size() != b.ports.size()) return a.ports.size() < b.ports.size();
  return a.address < b.address;
}

}  // namespace lorvex::usb
