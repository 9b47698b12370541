// SPDX-License-Identifier: MIT OR Apache-2.0
// Puts the simulated probes on the simulated USB bus of any process that
// loads this library, before its main runs: a program that knows nothing of
// the simulator (the lorvex tool, a C program built against the installed
// library) then finds them through libusb, hidapi and our driver for real
// probes, as it would find probes plugged into the machine.
//
// Load it with LD_PRELOAD, best together with umockdev's preload library
// (LD_PRELOAD="libumockdev-preload.so.0 .../libLorvexSimBus.so"). Without
// umockdev's library the bus restarts the process under it, so the program
// never sees the machine's real USB devices; the restart costs the program
// its first start, which a program with effects before main must not have.
//
// The rig is configured from the environment (Rig::ConfigureFromEnvironment:
// LORVEX_SIM_PROBES, LORVEX_SIM_MODE, LORVEX_SIM_CHIP_TYPE, ...), and its
// probes in HID mode are hidraw devices too. With LORVEX_SIM_STATE the bus
// holds the probes of that folder in the modes the last process left them, so
// what one run did to a probe (a mode switch, a flashed chip) is there in the
// next; without it each process that loads it starts again from the
// environment.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "rig/rig.h"
#include "usb/hidraw_device.h"
#include "usb/usb_bus.h"

namespace lorvex::sim {
namespace {

struct PreloadedBuses {
  // Built in this order, taken down in the reverse: the hidraw records hang
  // under the USB records.
  UsbBus usb;
  HidrawBus hidraw{usb};
};

PreloadedBuses* buses = nullptr;

// Registered once the rig stands, so it runs before the rig goes, and after
// whatever the program registered later, such as the library's session with
// its open handles.
void TakeDownTheBuses() {
  delete buses;
  buses = nullptr;
}

__attribute__((constructor)) void PlugTheRigAtLoad() {
  try {
    Rig::Instance();  // configured from the environment on first use
    buses = new PreloadedBuses;
  } catch (const std::exception& error) {
    // A program that runs without its probes would report them missing,
    // which hides why; stopping here says it.
    std::fprintf(stderr, "simulated USB bus: %s\n", error.what());
    std::_Exit(70);
  }
  std::atexit(TakeDownTheBuses);
}

}  // namespace
}  // namespace lorvex::sim
