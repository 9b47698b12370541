// SPDX-License-Identifier: MIT OR Apache-2.0
// The mode query and the three switches of a probe in DAP mode.
#include "lorvex/lorvex.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

using sim::kBulkInEndpoint;
using sim::ProbeMode;

// The tests here share one pattern: plug in a probe, open it over DAP, call an export, then
// compare its result with the requests the simulated probe received and the mode it ended in.
class DapMode : public UsbTest {
 protected:
  // Opening is checked with EXPECT because the function returns a value. The probe is handed back
  // so that a test can script replies or read its mode.
  sim::Probe& OpenProbe() {
    sim::Probe& probe = Plug();
    EXPECT_EQ(Lorvex_OpenDevice_DAP(), 0);
    return probe;
  }
};

TEST_F(DapMode, EachSwitchSendsItsRequestClosesTheLinkAndTheProbeComesBackInItsNewMode) {
  const struct {
    const char* name;
    int32_t (*send)();
    Bytes request;
    ProbeMode mode;
    // Only the RV switch leads to a probe that the native link counts; after the IAP switch the
    // count is 0, as after HID.
    int32_t native_probes;  // what the native link sees afterwards
  } cases[] = {
      {"RV", Lorvex_SetDeviceToRV_DAP, {0x81, 0xFF, 0x01, 0x52}, ProbeMode::kRv, 1},
      {"HID", Lorvex_ChangeDAPToHidLink, {0x81, 0xFF, 0x01, 0x63}, ProbeMode::kHid, 0},
      {"IAP", Lorvex_SetDeviceToIAP_DAP, {0x81, 0x0F, 0x01, 0x01}, ProbeMode::kIap, 0},
  };
  for (const auto& c : cases) {
    // Each switch moves the probe to another mode, so every case starts from an empty rig and a
    // newly plugged probe.
    rig().Reset();
    bus().Refresh();
    sim::Probe& probe = OpenProbe();
    ASSERT_EQ(Lorvex_EnumLink_DAP(), 1) << c.name;
    ASSERT_EQ(Lorvex_OpenDevice_DAP(), 0) << c.name;

    EXPECT_EQ(c.send(), 0) << c.name;
    // Comparing the whole list also shows that enumerating and opening sent no request of their
    // own.
    EXPECT_EQ(DapRequests(), std::vector<Bytes>{c.request}) << c.name;
    EXPECT_TRUE(rig().TransfersOn(kBulkInEndpoint, sim::Direction::kIn).empty()) << c.name;
    EXPECT_EQ(probe.mode(), c.mode) << c.name;

    // Closed: the same switch again sends nothing, and so does a command.
    EXPECT_EQ(c.send(), 10002) << c.name;
    EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 10002) << c.name;
    EXPECT_EQ(DapRequests().size(), 1u) << c.name;

    // The next enumerations see the probe where it went.
    EXPECT_EQ(Lorvex_EnumLink_DAP(), 0) << c.name;
    EXPECT_EQ(Lorvex_OpenDevice_DAP(), 1) << c.name;
    EXPECT_EQ(Lorvex_EnumLink(), c.native_probes) << c.name;
  }
}

TEST_F(DapMode, AFailedSwitchWriteLeavesTheLinkOpen) {
  sim::Probe& probe = OpenProbe();
  // Transfers are counted from here: the first is the request's write, and in the mode query the
  // second is the read of its reply.
  rig().FailTransfer(1);
  EXPECT_EQ(Lorvex_ChangeDAPToHidLink(), 10002);
  EXPECT_EQ(probe.mode(), ProbeMode::kDap);
  // The answer 0 can only come over an open link; a closed one gives 10002.
  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 0);
}

TEST_F(DapMode, TheModeQueryMapsTheModeByteAndLeavesTheModelCodeAlone) {
  sim::Probe& probe = OpenProbe();
  // Set to a value other than 0 so that a mode reply overwriting the stored model code would show
  // at the end.
  probe.model_code = 3;
  ASSERT_EQ(Lorvex_GetDeviceVersion_DAP(nullptr, nullptr), 27);

  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 0);  // the firmware's own answer
  // One request for the version and one for the mode.
  ASSERT_EQ(DapRequests().size(), 2u);
  EXPECT_EQ(DapRequests().back(), (Bytes{0x81, 0x0F, 0x01, 0x02}));
  // In a recognised reply the fourth byte decides: 2 gives 0 and other values give 1. With {0x82,
  // 0x0F, 0x01, 0xFF, 0x02} that byte is 0xFF, so the result is 1 and the trailing 2 has no
  // effect.
  const struct {
    Bytes reply;
    int32_t result;
  } cases[] = {
      {{0x82, 0x0F, 0x01, 0x02}, 0},
      {{0x82, 0x0F, 0x01, 0x00}, 1},
      {{0x82, 0x0F, 0x01, 0x01}, 1},
      {{0x82, 0x0F, 0x01, 0xFF, 0x02}, 1},
      {{0x81, 0x55, 0x01, 0x01}, 10001},
      // Not recognised: read as mode byte 2.
      {{0x81, 0x55, 0x01, 0x02}, 0},
      {{0x82, 0x0E, 0x01, 0x00}, 0},
      {{0x82, 0x0F, 0x02, 0x00}, 0},
      {{0x82, 0x0F}, 0},
      {{}, 0},
  };
  for (const auto& c : cases) {
    probe.ScriptReply(kBulkInEndpoint, c.reply);
    EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), c.result) << ::testing::PrintToString(c.reply);
  }
  rig().FailTransfer(2);  // the read
  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 10002);

  // Starts at 0, so the 3 must have been written by the call.
  uint8_t model = 0;
  Lorvex_GetDeviceVersionB(&model, nullptr);
  EXPECT_EQ(model, 3);
}

}  // namespace
}  // namespace lorvex::test
