// Tests whose probes sit on the simulated USB bus. Each case builds its bus
// after the rig is reset; AddDapProbe and friends plug what they add.
#pragma once

#include <optional>

#include "lorvex/lorvex.h"
#include "sim_fixture.h"
#include "usb/usb_bus.h"

namespace lorvex::test {

class UsbTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    bus_.emplace();
  }
  void TearDown() override { bus_.reset(); }

  sim::UsbBus& bus() { return *bus_; }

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
  static std::vector<Bytes> DapRequests() { return Written(sim::kBulkOutEndpoint); }

  // The probe the last DAP request went to.
  static uint32_t LastRequestTarget() {
    const auto out = rig().TransfersOn(sim::kBulkOutEndpoint, sim::Direction::kOut);
    return out.empty() ? UINT32_MAX : out.back().device;
  }

 private:
  std::optional<sim::UsbBus> bus_;
};

}  // namespace lorvex::test
