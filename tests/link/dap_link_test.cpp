// SPDX-License-Identifier: MIT OR Apache-2.0
// The DAP link's exports through the shipped library and the system's libusb,
// against probes on the simulated USB bus.
#include <filesystem>

#include "lorvex/lorvex.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

using sim::ProbeMode;

class DapLink : public UsbTest {
 protected:
  // A request that reaches the open probe if there is one: the mode query.
  static bool LinkWorks() { return Lorvex_GetDeviceMode_DAP() != 10002; }
};

TEST_F(DapLink, OnlyOpenableProbesInDapModeAreCountedAndChosenInBusOrder) {
  rig().AddProbe(ProbeMode::kDap).usb_open_fails = true;  // 0
  rig().AddProbe(ProbeMode::kRv);                         // 1: product 0x8010
  rig().AddProbe(ProbeMode::kHid);                        // 2: product 0x8011
  rig().AddForeignDevice(0x0483, 0x8012);                 // 3: another maker
  rig().AddProbe(ProbeMode::kDap);                        // 4
  rig().AddProbe(ProbeMode::kDap);                        // 5
  bus().Refresh();

  EXPECT_EQ(Lorvex_EnumLink_DAP(), 2);

  const struct {
    int32_t index;
    int32_t opened;
    uint32_t probe;
  } cases[] = {{0, 0, 4}, {1, 0, 5}, {2, 1, 0}, {-1, 1, 0}, {0x7FFFFFFF, 1, 0}};
  for (const auto& c : cases) {
    rig().transfers.clear();
    Lorvex_SetLinkIndex(c.index);
    EXPECT_EQ(Lorvex_OpenDevice_DAP(), c.opened) << c.index;
    if (c.opened == 0) {
      EXPECT_TRUE(LinkWorks());
      EXPECT_EQ(LastRequestTarget(), c.probe) << c.index;
    } else {
      // Left closed: the command cannot be written.
      EXPECT_FALSE(LinkWorks());
      EXPECT_TRUE(rig().transfers.empty()) << c.index;
    }
  }
}

TEST_F(DapLink, EnumerationClosesAnOpenLink) {
  Plug();
  ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
  ASSERT_TRUE(LinkWorks());

  EXPECT_EQ(Lorvex_EnumLink_DAP(), 1);
  rig().transfers.clear();
  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 10002);
  EXPECT_TRUE(rig().transfers.empty());

  EXPECT_EQ(Lorvex_OpenDevice_DAP(), 0);
  EXPECT_TRUE(LinkWorks());
}

TEST_F(DapLink, OpeningAgainAndClosing) {
  Plug();
  Plug();
  EXPECT_EQ(Lorvex_CloseDevice_DAP(), 0);  // nothing open
  ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
  Lorvex_SetLinkIndex(1);
  ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
  ASSERT_TRUE(LinkWorks());
  EXPECT_EQ(LastRequestTarget(), 1u);

  EXPECT_EQ(Lorvex_CloseDevice_DAP(), 0);
  EXPECT_FALSE(LinkWorks());
  EXPECT_EQ(Lorvex_CloseDevice_DAP(), 0);
}

TEST_F(DapLink, ProbesAreTakenInBusOrderNotInTheOrderTheHostFindsThem) {
  rig().AddProbe(ProbeMode::kDap).usb_bus = 9;
  rig().AddProbe(ProbeMode::kDap).usb_bus = 3;
  bus().Refresh();
  ASSERT_EQ(Lorvex_EnumLink_DAP(), 2);
  for (const auto& [link, probe] : {std::pair{0, 1u}, {1, 0u}}) {
    Lorvex_SetLinkIndex(link);
    ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
    ASSERT_TRUE(LinkWorks());
    EXPECT_EQ(LastRequestTarget(), probe) << link;
  }
}

TEST_F(DapLink, OpenDetachesAKernelDriverAndCloseReleasesTheInterface) {
  sim::Probe& probe = Plug();
  probe.kernel_driver = "usbhid";
  ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
  EXPECT_FALSE(probe.kernel_driver_bound);
  EXPECT_TRUE(probe.opened);
  EXPECT_EQ(Lorvex_CloseDevice_DAP(), 0);
  EXPECT_TRUE(probe.kernel_driver_bound);
  EXPECT_FALSE(probe.opened);
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{0});
}

TEST_F(DapLink, AStalledEndpointIsClearedForTheNextRequest) {
  DapProbe();
  for (const int transfer : {1, 2}) {  // the request, then the reply
    SCOPED_TRACE(transfer);
    rig().StallTransfer(transfer);
    const size_t cleared = bus().HaltsCleared(0);
    EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 10002);
    EXPECT_EQ(bus().HaltsCleared(0), cleared + 1);
    // Left halted, the endpoint would stall every transfer from now on.
    EXPECT_TRUE(LinkWorks());
    EXPECT_TRUE(LinkWorks());
  }
}

TEST_F(DapLink, AProbeWhoseInterfaceCannotBeClaimedIsNotOpened) {
  rig().AddProbe(ProbeMode::kDap).usb_claim_fails = true;
  rig().AddProbe(ProbeMode::kDap);
  bus().Refresh();
  // It opens, so it counts; only the claim fails, and the open does not move
  // on to the next probe.
  EXPECT_EQ(Lorvex_EnumLink_DAP(), 2);
  EXPECT_EQ(Lorvex_OpenDevice_DAP(), 1);
  EXPECT_FALSE(LinkWorks());
  EXPECT_TRUE(rig().transfers.empty());

  Lorvex_SetLinkIndex(1);
  EXPECT_EQ(Lorvex_OpenDevice_DAP(), 0);
}

TEST_F(DapLink, AnUnpluggedProbeFailsItsTransfersAndIsNoLongerListed) {
  sim::Probe& probe = Plug();
  ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
  probe.plugged = false;
  bus().Refresh();

  rig().transfers.clear();
  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 10002);
  EXPECT_TRUE(rig().transfers.empty());
  EXPECT_EQ(Lorvex_EnumLink_DAP(), 0);

  probe.plugged = true;
  bus().Refresh();
  EXPECT_EQ(Lorvex_EnumLink_DAP(), 1);
  EXPECT_EQ(Lorvex_OpenDevice_DAP(), 0);
  EXPECT_TRUE(LinkWorks());
}

// Each enumeration and open starts a libusb context with descriptors of its
// own; keeping the replaced ones would show as a growing descriptor count.
TEST_F(DapLink, RepeatedEnumerationsAndOpensDoNotPileUpLibusbContexts) {
  Plug();
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  ASSERT_EQ(Lorvex_EnumLink_DAP(), 1);
  ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
  const auto before = open_descriptors();
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Lorvex_EnumLink_DAP(), 1);
    ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
    Lorvex_SetLinkIndex(1);
    ASSERT_EQ(Lorvex_OpenDevice_DAP(), 1);  // a failed open ends its context
    Lorvex_SetLinkIndex(0);
    ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace lorvex::test
