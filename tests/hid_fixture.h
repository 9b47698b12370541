// SPDX-License-Identifier: MIT OR Apache-2.0
// Tests whose probes in HID mode also sit on the simulated hidraw devices.
// Plug and the rig refresh go through the hidraw bus, which keeps the USB bus
// in line as well.
#pragma once

#include <optional>

#include "lorvex/lorvex.h"
#include "usb/hidraw_device.h"
#include "usb_fixture.h"

namespace lorvex::test {

class HidTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    hidraw_.emplace(bus());
  }
  void TearDown() override {
    hidraw_.reset();
    UsbTest::TearDown();
  }

  sim::HidrawBus& hidraw() { return *hidraw_; }

  // A probe in the given mode, on every bus that presents that mode.
  sim::Probe& Plug(sim::ProbeMode mode = sim::ProbeMode::kHid) {
    sim::Probe& probe = rig().AddProbe(mode);
    hidraw().Refresh();
    return probe;
  }

  // A HID device of another maker.
  sim::Probe& PlugForeignHidDevice() {
    sim::Probe& device = rig().AddForeignDevice(0x046D, 0xC31C);
    device.set_mode(sim::ProbeMode::kHid);
    hidraw().Refresh();
    return device;
  }

  // A probe in RV mode with the native link open to it, and one in DAP mode
  // with the DAP link open to it, both on the USB bus, so that a switch to
  // HID mode brings them onto the hidraw bus.
  sim::Probe& NativeProbe() {
    sim::Probe& probe = Plug(sim::ProbeMode::kRv);
    EXPECT_EQ(Lorvex_OpenDevice(), 0);
    return probe;
  }
  sim::Probe& DapProbe() {
    sim::Probe& probe = Plug(sim::ProbeMode::kDap);
    EXPECT_EQ(Lorvex_OpenDevice_DAP(), 0);
    return probe;
  }

  // A probe in HID mode of the model whose version the HID link takes (code
  // 4, extension 2), with the HID link open to it.
  sim::Probe& HidProbe() {
    sim::Probe& probe = Plug();
    probe.model_code = 4;
    probe.model_extension = 2;
    EXPECT_EQ(Lorvex_SearchArmLink(), 0);
    return probe;
  }

  // Output reports as they went on the wire, one entry per write.
  static std::vector<Bytes> HidReports() { return Written(sim::kHidOutEndpoint); }

  // The probe the last output report went to.
  static uint32_t LastReportTarget() {
    const auto out = rig().TransfersOn(sim::kHidOutEndpoint, sim::Direction::kOut);
    return out.empty() ? UINT32_MAX : out.back().device;
  }

  // An output report carrying `packet`: the packet, then zeros up to the
  // report's length on the wire.
  static Bytes Report(Bytes packet, size_t wire_length = 64) {
    packet.resize(wire_length, 0);
    return packet;
  }

 private:
  std::optional<sim::HidrawBus> hidraw_;
};

}  // namespace lorvex::test
