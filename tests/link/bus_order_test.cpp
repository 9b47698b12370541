// SPDX-License-Identifier: MIT OR Apache-2.0
// The order in which the DAP link and the driver for real probes number the
// probes on the bus.
#include "link/bus_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace lorvex::test {
namespace {

struct Device {
  const char* name;
  uint8_t bus;
  std::vector<uint8_t> ports;
  uint8_t address;

  usb::BusPlace Place() const { return {bus, ports, address}; }
};

TEST(BusOrder, ProbesBehindHubsAreNumberedByBusThenPortPathThenAddress) {
  // In the order expected.
  const std::vector<Device> expected{
      {"bus 1, no port path (a root hub), lower address", 1, {}, 1},
      {"bus 1, root port 1", 1, {1}, 40},
      {"bus 1, hub on root port 1, its port 2", 1, {1, 2}, 9},
      {"bus 1, hub behind that hub, its port 1", 1, {1, 2, 1}, 3},
      {"bus 1, hub on root port 1, its port 3", 1, {1, 3}, 2},
      {"bus 1, hub on root port 1, its port 10", 1, {1, 10}, 5},
      {"bus 1, root port 2", 1, {2}, 7},
      {"bus 2, no port path, higher address", 2, {}, 8},
      {"bus 2, root port 1", 2, {1}, 1},
      {"bus 10, root port 1", 10, {1}, 1},
  };
  // Where the system gives no port path, the address orders a bus's devices.
  EXPECT_TRUE(usb::BusOrderBefore(expected[0].Place(), Device{"", 1, {}, 2}.Place()));
  EXPECT_FALSE(usb::BusOrderBefore(Device{"", 1, {}, 2}.Place(), expected[0].Place()));

  for (size_t i = 0; i < expected.size(); ++i) {
    for (size_t j = 0; j < expected.size(); ++j) {
      EXPECT_EQ(usb::BusOrderBefore(expected[i].Place(), expected[j].Place()), i < j)
          << expected[i].name << " against " << expected[j].name;
    }
  }

  std::vector<Device> listed = expected;
  std::mt19937 shuffle(7);
  for (int round = 0; round < 20; ++round) {
    std::ranges::shuffle(listed, shuffle);
    std::ranges::sort(listed, [](const Device& a, const Device& b) {
      return usb::BusOrderBefore(a.Place(), b.Place());
    });
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_STREQ(listed[i].name, expected[i].name);
  }
}

}  // namespace
}  // namespace lorvex::test
