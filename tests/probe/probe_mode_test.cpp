// SPDX-License-Identifier: MIT OR Apache-2.0
// Mode and boot-loader queries, and the switch into the boot loader.
#include "lorvex/lorvex.h"
#include "native_fixture.h"

namespace lorvex::test {
namespace {

class ProbeMode : public NativeTest {
 protected:
  sim::Probe& probe() { return rig().probe(0); }
  void SetUp() override {
    NativeTest::SetUp();
    AddProbe();
  }
};

TEST_F(ProbeMode, DeviceModeNeedsAnOpenLink) {
  EXPECT_EQ(Lorvex_GetDeviceMode(), 1);
  EXPECT_EQ(Lorvex_SetIAPMode(), 1);
  EXPECT_TRUE(rig().transfers.empty());
}

TEST_F(ProbeMode, DeviceModeMapsTheModeByteAndNothingElse) {
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  EXPECT_EQ(Lorvex_GetDeviceMode(), 2);
  EXPECT_EQ(Written(1).back(), (Bytes{0x81, 0x0F, 0x01, 0x02}));
  const struct {
    Bytes reply;
    int32_t result;
  } cases[] = {
      {{0x82, 0x0F, 0x01, 0x00, 0x12}, 2},
      {{0x82, 0x0F, 0x01, 0x02}, 3},
      {{0x82, 0x0F, 0x01, 0x01}, 10002},
      {{0x82, 0x0F, 0x02, 0x00}, 10002},  // length byte must be 1
      {{0x81, 0x55, 0x01, 0x01}, 10002},  // refusals are not recognised
      {{0x82, 0x0F}, 10002},              // the zeroed buffer has no length byte 1
  };
  for (const auto& c : cases) {
    probe().ScriptReply(1, c.reply);
    EXPECT_EQ(Lorvex_GetDeviceMode(), c.result);
  }
  rig().FailTransfer(2);  // the read
  EXPECT_EQ(Lorvex_GetDeviceMode(), 10002);
}

TEST_F(ProbeMode, SwitchToTheBootLoaderClosesTheLinkWithoutReadingAReply) {
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  EXPECT_EQ(Lorvex_SetIAPMode(), 0);
  EXPECT_EQ(Written(1).back(), (Bytes{0x81, 0x0F, 0x01, 0x01}));
  EXPECT_TRUE(rig().TransfersOn(1, sim::Direction::kIn).empty());
  EXPECT_EQ(rig().closes.size(), 1u);
  EXPECT_EQ(probe().mode(), sim::ProbeMode::kIap);
  EXPECT_EQ(Lorvex_SetIAPMode(), 1);

  // The boot loader answers the mode query with its own mode.
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  EXPECT_EQ(Lorvex_GetDeviceMode(), 3);
}

TEST_F(ProbeMode, FailedSwitchWriteGivesOneAndKeepsTheLinkOpen) {
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  rig().FailTransfer(1);
  EXPECT_EQ(Lorvex_SetIAPMode(), 1);
  EXPECT_EQ(Lorvex_GetDeviceMode(), 2);
}

TEST_F(ProbeMode, IapTypeReopensAtIndexZeroThroughTheTamselDriver) {
  for (int i = 0; i < 3; ++i) AddProbe();
  ASSERT_EQ(Lorvex_EnumLink(), 4);
  Lorvex_SetLinkIndex(3);
  ASSERT_EQ(Lorvex_OpenDevice(), 0);

  EXPECT_EQ(Lorvex_GetIAPType(), 18);
  ExpectOpenedThrough(kTamselDriver);
  EXPECT_EQ(rig().opens.back().device, 0u);
  EXPECT_EQ(rig().transfers.back().device, 0u);
  // The link stays open at index 0 for what follows.
  EXPECT_EQ(Lorvex_GetDeviceMode(), 2);
  EXPECT_EQ(rig().transfers.back().device, 0u);
}

TEST_F(ProbeMode, IapTypeRepliesAsSignedBytes) {
  const struct {
    Bytes reply;
    int32_t type;
    int32_t type_ex;
  } cases[] = {
      {{0x82, 0x0F, 0x01, 0x00, 0x12}, 18, 180},
      {{0x82, 0x0F, 0x01, 0x00, 0x01, 0x08}, 1, 18},
      {{0x82, 0x0F, 0x07, 0x09, 0xF0, 0xFF}, -16, -161},  // bytes 2 and 3 unexamined
      {{0x82, 0x0F, 0x01}, 0, 0},                         // short: zeros
      {{0x81, 0x55, 0x01, 0x01}, 101, 101},
      {{0x82, 0x0D, 0x01, 0x00, 0x12}, 101, 101},
  };
  for (const auto& c : cases) {
    probe().ScriptReply(1, c.reply);
    EXPECT_EQ(Lorvex_GetIAPType(), c.type);
    probe().ScriptReply(1, c.reply);
    EXPECT_EQ(Lorvex_GetIAPTypeEx(), c.type_ex);
  }
  // The plain query offers five bytes, the extended one ten: the six-byte
  // reply arrives whole only in the second. Our driver asks the bus for whole
  // packets and keeps what fits, so the bus's log shows the whole reply.
  if (!kRealDriver) {
    const auto reads = rig().TransfersOn(1, sim::Direction::kIn);
    EXPECT_EQ(reads[2].bytes.size(), 5u);
    EXPECT_EQ(reads[3].bytes.size(), 6u);
  }
}

TEST_F(ProbeMode, IapTypeFailures) {
  probe().open_failures = 1;
  EXPECT_EQ(Lorvex_GetIAPType(), 100);
  rig().FailTransfer(1);
  EXPECT_EQ(Lorvex_GetIAPType(), 10002);
  rig().FailTransfer(2);
  EXPECT_EQ(Lorvex_GetIAPTypeEx(), 10002);
}

}  // namespace
}  // namespace lorvex::test
