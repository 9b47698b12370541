// SPDX-License-Identifier: MIT OR Apache-2.0
// Tests whose probes sit on the simulated USB bus. Each case builds its bus
// after the rig is reset; AddDapProbe and friends plug what they add.
//
// Windows has no simulated USB bus (it stands on umockdev): probes plugged
// there stay in the rig, where the DAP and HID links never find them, and
// the cases of those links are left out; the native link's run as anywhere.
#pragma once

#include <optional>

#include "lorvex/lorvex.h"
#include "sim_fixture.h"
#ifndef _WIN32
#include "usb/usb_bus.h"
#endif

namespace lorvex::test {

#ifdef _WIN32
inline constexpr bool kUsbBus = false;
namespace sim_usb {
struct NoBus {
  void Refresh() {}
};
}  // namespace sim_usb
#else
inline constexpr bool kUsbBus = true;
#endif

// For a case that needs the DAP or HID link on the simulated bus.
#define SKIP_WITHOUT_USB_BUS()                                           \
  do {                                                                   \
    if (!kUsbBus) GTEST_SKIP() << "no simulated USB bus on this system"; \
  } while (false)

class UsbTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    bus_.emplace();
  }
  void TearDown() override { bus_.reset(); }

#ifdef _WIN32
  sim_usb::NoBus& bus() {
    return *bus_;
  }
#else
  sim::UsbBus& bus() {
    return *bus_;
  }
#endif

  // A probe in the given mode, already on the bus.
  sim::Probe& Plug(sim::ProbeMode mode = sim::ProbeMode::kDap) {
    sim::Probe& probe = rig().AddProbe(mode);
    bus().Refresh();
    return probe;
  }

  // A probe in RV mode with the native link open to it, and one in DAP mode
  // with the DAP link open to it.
  sim::Probe& NativeProbe() {
    sim::Probe& probe = rig().AddProbe(sim::ProbeMode::kRv);
    EXPECT_EQ(Lorvex_OpenDevice(), 0);
    return probe;
  }
  sim::Probe& DapProbe() {
    sim::Probe& probe = Plug(sim::ProbeMode::kDap);
    EXPECT_EQ(Lorvex_OpenDevice_DAP(), 0);
    return probe;
  }

  // Bytes written to the probes' bulk OUT endpoint, one entry per transfer.
  static std::vector<Bytes> DapRequests() {
    return Written(sim::kBulkOutEndpoint);
  }

  // The probe the last DAP request went to.
  static uint32_t LastRequestTarget() {
    const auto out = rig().TransfersOn(sim::kBulkOutEndpoint, sim::Direction::kOut);
    return out.empty() ? UINT32_MAX : out.back().device;
  }

 private:
#ifdef _WIN32
  std::optional<sim_usb::NoBus> bus_;
#else
  std::optional<sim::UsbBus> bus_;
#endif
};

}  // namespace lorvex::test
