// SPDX-License-Identifier: MIT OR Apache-2.0
// Tests of the native link run twice: through the simulated driver libraries,
// and, built with LORVEX_REAL_DRIVER, through our driver for real probes,
// which reaches the same simulated probes on the simulated USB bus. The two
// see the rig alike: on the bus a claim is logged as an open, its release as
// a close, and each endpoint as the pipe it carries.
#pragma once

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include "sim_fixture.h"
#ifdef LORVEX_REAL_DRIVER
#include "usb/usb_bus.h"
#endif

namespace lorvex::test {

#ifdef LORVEX_REAL_DRIVER
inline constexpr bool kRealDriver = true;
#else
inline constexpr bool kRealDriver = false;
#endif

// For what only the simulated driver does or logs.
#define SKIP_WITH_REAL_DRIVER(reason) \
  if (kRealDriver) GTEST_SKIP() << "with our driver for real probes: " << reason

class NativeTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
#ifdef LORVEX_REAL_DRIVER
    // The bus lives as long as the process: our driver releases what it still
    // holds when it is unloaded at exit, and a release that the bus no longer
    // answers would wait forever. Made after the rig and before the driver's
    // state, it is destroyed after the driver's state and before the rig.
    static sim::UsbBus bus;
    bus_ = &bus;
#endif
  }

  // A probe as the driver finds it: in the rig and, for our driver, on the bus.
  sim::Probe& AddProbe(sim::ProbeMode mode = sim::ProbeMode::kRv) {
    sim::Probe& probe = rig().AddProbe(mode);
    Refresh();
    return probe;
  }
  // Call after changing the rig's probes behind AddProbe's back (a reset).
  void Refresh() {
#ifdef LORVEX_REAL_DRIVER
    bus_->Refresh();
#endif
  }

  // The driver library of the last open: the simulated driver logs it; our
  // driver is known by being the one loaded.
  static void ExpectOpenedThrough(const char* library) {
#ifdef LORVEX_REAL_DRIVER
    if (kRealDriver) {
      void* loaded = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
      EXPECT_NE(loaded, nullptr) << library;
      if (loaded != nullptr) dlclose(loaded);
      return;
    }
#endif
    {
      ASSERT_FALSE(rig().opens.empty());
      EXPECT_EQ(rig().opens.back().front_end, library);
    }
  }

 private:
#ifdef LORVEX_REAL_DRIVER
  sim::UsbBus* bus_ = nullptr;
#endif
};

}  // namespace lorvex::test
