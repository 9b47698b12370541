// SPDX-License-Identifier: MIT OR Apache-2.0
// The three switches of a probe in HID mode, the search that switches, and
// the native request that sends a probe in RV mode to HID mode.
#include <chrono>
#include <functional>

#include "hid_fixture.h"

namespace lorvex::test {
namespace {

using sim::ProbeMode;
using Clock = std::chrono::steady_clock;

// The HID link waits at most this long for a transfer.
constexpr auto kTransferLimit = std::chrono::milliseconds(1000);

class HidMode : public HidTest {
 protected:
  // Nothing came back from the probe on its input endpoint.
  static bool NoInputReports() {
    return rig().TransfersOn(sim::kHidInEndpoint, sim::Direction::kIn).empty();
  }
};

TEST_F(HidMode, EachSwitchWritesOneReportReadsNoReplyClosesTheLinkAndTheProbeReturnsInItsNewMode) {
  const auto found_on_native_link = [](int32_t mode) {
    return [mode] {
      return Lorvex_OpenDevice() == 0 && Lorvex_GetDeviceMode() == mode &&
             Lorvex_CloseDevice() == 0;
    };
  };
  const struct {
    const char* name;
    int32_t (*send)();
    bool searches;  // the export finds the probe itself
    Bytes packet;
    ProbeMode mode;
    std::function<bool()> found;  // the new mode's link finds it
  } cases[] = {
      {"RV",
       Lorvex_ChangeArmToRvLink,
       false,
       {0x81, 0xFF, 0x01, 0x52},
       ProbeMode::kRv,
       found_on_native_link(2)},
      {"DAP",
       Lorvex_ChangeHIDToDAPLink,
       false,
       {0x81, 0xFF, 0x01, 0x74},
       ProbeMode::kDap,
       [] { return Lorvex_EnumLink_DAP() == 1 && Lorvex_OpenDevice_DAP() == 0; }},
      {"IAP",
       Lorvex_ChangeHIDToIAP,
       false,
       {0x81, 0x0F, 0x01, 0x01},
       ProbeMode::kIap,
       found_on_native_link(3)},
      {"search, then RV",
       Lorvex_SearchAndSetArmLink,
       true,
       {0x81, 0xFF, 0x01, 0x52},
       ProbeMode::kRv,
       found_on_native_link(2)},
  };
  for (const auto& c : cases) {
    rig().Reset();
    hidraw().Refresh();
    sim::Probe& probe = Plug();
    if (!c.searches) {
      ASSERT_EQ(Lorvex_SearchArmLink(), 0) << c.name;
    }

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(c.send(), 0) << c.name;
    // The probe sends nothing back: waiting for a reply would have taken the
    // whole transfer limit.
    EXPECT_LT(Clock::now() - start, kTransferLimit) << c.name;
    EXPECT_EQ(HidReports(), std::vector<Bytes>{Report(c.packet)}) << c.name;
    EXPECT_TRUE(NoInputReports()) << c.name;
    EXPECT_EQ(probe.mode(), c.mode) << c.name;

    // Closed, and the device given back.
    EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0)) << c.name;
    EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0) << c.name;
    EXPECT_EQ(c.send(), 1) << c.name;
    EXPECT_EQ(HidReports().size(), 1u) << c.name;

    // Gone from the hidraw devices, found on the link of its new mode.
    EXPECT_TRUE(hidraw().ListOrder().empty()) << c.name;
    EXPECT_EQ(Lorvex_SearchArmLink(), 1) << c.name;
    EXPECT_TRUE(c.found()) << c.name;
  }
}

TEST_F(HidMode, ASwitchIsWrittenAtTheDevicesOutputReportLengthAndTheVersionRequestWhole) {
  const struct {
    uint32_t output_size;  // data bytes the descriptor declares
    size_t switch_on_wire;
  } cases[] = {{64, 64}, {32, 32}, {8, 8}, {100, 64}};
  for (const auto& c : cases) {
    rig().Reset();
    hidraw().Refresh();
    sim::Probe& probe = Plug();
    probe.hid_output_size = c.output_size;
    probe.plugged = false;  // back with its new descriptor
    hidraw().Refresh();
    probe.plugged = true;
    hidraw().Refresh();
    ASSERT_EQ(Lorvex_SearchArmLink(), 0) << c.output_size;

    Lorvex_GetArmLinkVersion();
    EXPECT_EQ(Lorvex_ChangeHIDToDAPLink(), 0) << c.output_size;
    EXPECT_EQ(HidReports(),
              (std::vector<Bytes>{Report({0x81, 0x0D, 0x01, 0x01}),
                                  Report({0x81, 0xFF, 0x01, 0x74}, c.switch_on_wire)}))
        << c.output_size;
  }
}

TEST_F(HidMode, ASwitchNotWrittenInTimeGives1ClosesTheLinkAndTheProbeStays) {
  // A stall far longer than the limit, so that a write left to run out the
  // stall cannot pass for a bounded one on a slow machine.
  hidraw().SetStallTime(std::chrono::milliseconds(3000));
  const struct {
    const char* name;
    void (sim::Rig::*fault)(int);
    bool takes_the_limit;
  } cases[] = {
      {"failed", &sim::Rig::FailTransfer, false},
      {"stalled", &sim::Rig::TimeOutTransfer, true},
  };
  for (const auto& c : cases) {
    rig().Reset();
    hidraw().Refresh();
    sim::Probe& probe = Plug();
    ASSERT_EQ(Lorvex_SearchArmLink(), 0) << c.name;
    (rig().*c.fault)(1);

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(Lorvex_ChangeArmToRvLink(), 1) << c.name;
    const auto took = Clock::now() - start;
    EXPECT_EQ(took >= kTransferLimit, c.takes_the_limit) << c.name;
    EXPECT_LT(took, kTransferLimit + std::chrono::milliseconds(1500)) << c.name;
    EXPECT_EQ(probe.mode(), ProbeMode::kHid) << c.name;

    // Closed at once; the device is given back when the write returns, at
    // the latest when the stall ends.
    rig().transfers.clear();
    EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0) << c.name;
    EXPECT_TRUE(rig().transfers.empty()) << c.name;
    EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0, std::chrono::seconds(5))) << c.name;
    // Nothing of it reached the probe later either.
    EXPECT_EQ(probe.mode(), ProbeMode::kHid) << c.name;
    EXPECT_TRUE(probe.requests.empty()) << c.name;
    EXPECT_EQ(Lorvex_SearchArmLink(), 0) << c.name;
  }
}

TEST_F(HidMode, WithTheLinkClosedOrNoProbeFoundNothingIsWritten) {
  Plug(ProbeMode::kDap);
  PlugForeignHidDevice();
  for (int32_t (*send)() : {Lorvex_ChangeArmToRvLink, Lorvex_ChangeHIDToDAPLink,
                            Lorvex_ChangeHIDToIAP, Lorvex_SearchAndSetArmLink}) {
    EXPECT_EQ(send(), 1);
  }
  EXPECT_TRUE(rig().transfers.empty());
  EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0));
}

TEST_F(HidMode, SetArmFlagSendsItsRequestOnTheNativeLinkClosesItAndTheProbeReturnsInHidMode) {
  sim::Probe& probe = NativeProbe();
  probe.model_code = 4;
  probe.model_extension = 2;

  EXPECT_EQ(Lorvex_SetArmFlag(), 0);
  EXPECT_EQ(Written(1), (std::vector<Bytes>{{0x81, 0xFF, 0x01, 0x41}}));
  EXPECT_TRUE(rig().TransfersOn(1, sim::Direction::kIn).empty());
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{0});
  EXPECT_EQ(probe.mode(), ProbeMode::kHid);

  // Closed: the same request again sends nothing.
  EXPECT_EQ(Lorvex_SetArmFlag(), 1);
  EXPECT_EQ(Lorvex_GetDeviceMode(), 1);
  EXPECT_EQ(Written(1).size(), 1u);

  // Back as a HID device, and no longer on the native driver's list.
  EXPECT_EQ(hidraw().ListOrder(), std::vector<size_t>{0});
  EXPECT_EQ(Lorvex_EnumLink(), 0);
  ASSERT_EQ(Lorvex_SearchArmLink(), 0);
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 27);
}

TEST_F(HidMode, SetArmFlagWhoseWriteFailsKeepsTheNativeLinkOpen) {
  sim::Probe& probe = NativeProbe();
  rig().FailTransfer(1);
  EXPECT_EQ(Lorvex_SetArmFlag(), 1);
  EXPECT_EQ(probe.mode(), ProbeMode::kRv);
  EXPECT_TRUE(rig().closes.empty());
  EXPECT_EQ(Lorvex_GetDeviceMode(), 2);
  EXPECT_TRUE(hidraw().ListOrder().empty());
}

}  // namespace
}  // namespace lorvex::test
