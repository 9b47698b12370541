// SPDX-License-Identifier: MIT OR Apache-2.0
// The HID link's search and close through the shipped library and the
// system's hidapi, against probes presented as hidraw devices.
#include <chrono>
#include <functional>

#include "hid_fixture.h"

namespace lorvex::test {
namespace {

using sim::ProbeMode;

class HidLink : public HidTest {
 protected:
  // A probe in HID mode that answers the version query with `version`.
  sim::Probe& PlugAnswering(int version) {
    sim::Probe& probe = Plug();
    probe.model_code = 4;
    probe.model_extension = 2;
    probe.version_v1 = static_cast<uint8_t>(version / 10);
    probe.version_v2 = static_cast<uint8_t>(version % 10);
    return probe;
  }

  // The first probe in HID mode in the order the system lists hidraw devices.
  size_t FirstListedProbe() {
    for (const size_t index : hidraw().ListOrder()) {
      if (rig().probe(index).vendor_id == sim::kVendorId &&
          rig().probe(index).ProductId() == sim::kHidProductId) {
        return index;
      }
    }
    return SIZE_MAX;
  }
};

TEST_F(HidLink, TheSearchOpensTheFirstProbeInHidModeTheSystemListsAndNothingElse) {
  const auto probe = [this](int version) { return [this, version] { PlugAnswering(version); }; };
  const auto foreign = [this] { PlugForeignHidDevice(); };
  const auto other_modes = [this] {
    Plug(ProbeMode::kRv);
    Plug(ProbeMode::kDap);
  };
  const struct {
    const char* name;
    std::vector<std::function<void()>> plug;  // in the rig's order
    int32_t result;
  } cases[] = {
      {"nothing plugged", {}, 1},
      {"probes in other modes", {other_modes}, 1},
      {"another maker's HID device", {foreign}, 1},
      {"one probe", {probe(41)}, 0},
      // One of the two orders lists the other maker's device first.
      {"another maker's device, then a probe", {foreign, probe(41)}, 0},
      {"a probe, then another maker's device", {probe(41), foreign}, 0},
      {"two probes", {probe(41), probe(42)}, 0},
  };
  for (const auto& c : cases) {
    rig().Reset();
    hidraw().Refresh();
    for (const auto& plug : c.plug) plug();
    Lorvex_SetLinkIndex(1);  // plays no part on this link

    EXPECT_EQ(Lorvex_SearchArmLink(), c.result) << c.name;
    EXPECT_TRUE(rig().transfers.empty()) << c.name;
    if (c.result != 0) {
      EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0)) << c.name;
      EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0) << c.name;  // closed: nothing is asked
      EXPECT_TRUE(rig().transfers.empty()) << c.name;
      continue;
    }
    // One device open, and requests go to the first probe listed.
    EXPECT_TRUE(hidraw().OpenHandlesSettleAt(1)) << c.name;
    const size_t first = FirstListedProbe();
    ASSERT_NE(first, SIZE_MAX) << c.name;
    const sim::Probe& expected = rig().probe(first);
    EXPECT_EQ(Lorvex_GetArmLinkVersion(), expected.version_v1 * 10 + expected.version_v2) << c.name;
    EXPECT_EQ(LastReportTarget(), first) << c.name;
  }
}

TEST_F(HidLink, SearchingAgainOrClosingGivesTheOpenDeviceBack) {
  sim::Probe& probe = PlugAnswering(41);
  ASSERT_EQ(Lorvex_SearchArmLink(), 0);
  EXPECT_EQ(Lorvex_SearchArmLink(), 0);
  EXPECT_TRUE(hidraw().OpenHandlesSettleAt(1));
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 41);

  EXPECT_EQ(Lorvex_CloseArmLink(), 0);
  EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0));
  rig().transfers.clear();
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0);
  EXPECT_TRUE(rig().transfers.empty());
  EXPECT_EQ(Lorvex_CloseArmLink(), 0);

  // With the probe gone, searching again leaves the link closed.
  ASSERT_EQ(Lorvex_SearchArmLink(), 0);
  probe.plugged = false;
  hidraw().Refresh();
  EXPECT_EQ(Lorvex_SearchArmLink(), 1);
  EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0));
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0);
  EXPECT_TRUE(rig().transfers.empty());
}

TEST_F(HidLink, AProbeWhoseReportDescriptorCannotBeReadIsNotKept) {
  rig().AddProbe(ProbeMode::kHid).hid_descriptor_unreadable = true;
  hidraw().Refresh();
  EXPECT_EQ(Lorvex_SearchArmLink(), 1);
  EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0));
  EXPECT_EQ(Lorvex_ChangeArmToRvLink(), 1);
  EXPECT_TRUE(rig().transfers.empty());
}

TEST_F(HidLink, TheNativeDapAndHidLinksKeepTheirOwnState) {
  sim::Probe& rv = NativeProbe();  // probe 0
  DapProbe();                      // probe 1
  HidProbe();                      // probe 2
  rv.model_code = 4;
  rv.model_extension = 2;

  // The HID switch closes the HID link only.
  ASSERT_EQ(Lorvex_ChangeHIDToDAPLink(), 0);
  EXPECT_EQ(Lorvex_GetDeviceMode(), 2);
  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 0);
  EXPECT_EQ(LastRequestTarget(), 1u);

  // The native switch closes the native link only; the probe it sent away
  // is then the one the HID search finds.
  ASSERT_EQ(Lorvex_SetArmFlag(), 0);
  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 0);
  EXPECT_EQ(LastRequestTarget(), 1u);
  ASSERT_EQ(Lorvex_SearchArmLink(), 0);

  // The DAP switch and close leave the HID link open.
  ASSERT_EQ(Lorvex_SetDeviceToRV_DAP(), 0);
  EXPECT_EQ(Lorvex_CloseDevice_DAP(), 0);
  EXPECT_EQ(Lorvex_CloseDevice(), 0);
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 27);
  EXPECT_EQ(LastReportTarget(), 0u);
}

TEST_F(HidLink, AWriteThatCannotBeginInTimeIsNeverMade) {
  // Twice the limit of 1 s and more: the switch gives up before the stall
  // that holds the device is over, even on a slow machine.
  hidraw().SetStallTime(std::chrono::milliseconds(4000));
  sim::Probe& probe = PlugAnswering(41);
  ASSERT_EQ(Lorvex_SearchArmLink(), 0);
  // The version request's write stalls and holds the device, so the switch
  // written after it cannot begin within its limit.
  rig().TimeOutTransfer(1);
  EXPECT_EQ(Lorvex_GetArmLinkVersion(), 0);
  EXPECT_EQ(Lorvex_ChangeArmToRvLink(), 1);

  // The device is given back once the stall is over, and the switch the
  // caller gave up on has not gone out after all.
  EXPECT_TRUE(hidraw().OpenHandlesSettleAt(0, std::chrono::seconds(5)));
  EXPECT_EQ(probe.mode(), ProbeMode::kHid);
  EXPECT_TRUE(probe.requests.empty());
}

}  // namespace
}  // namespace lorvex::test
