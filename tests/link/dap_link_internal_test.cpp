// SPDX-License-Identifier: MIT OR Apache-2.0
// DapWrite and DapRead, the two transfers every DAP command is made of, and
// the session state the DAP link keeps.
#include <libusb.h>

#include <array>
#include <chrono>

#include "core/link_session.h"
#include "link/dap_link.h"
#include "lorvex/lorvex.h"
#include "usb_fixture.h"

namespace lorvex::test {
namespace {

using sim::Direction;
using sim::kBulkInEndpoint;
using sim::kBulkOutEndpoint;

const Bytes kVersionRequest{0x81, 0x0D, 0x01, 0x01};

class DapTransfer : public UsbTest {
 protected:
  sim::Probe& OpenProbe() {
    sim::Probe& probe = Plug();
    EXPECT_EQ(Lorvex_OpenDevice_DAP(), 0);
    return probe;
  }
  static size_t Reads() { return rig().TransfersOn(kBulkInEndpoint, Direction::kIn).size(); }
};

// A reply buffer with a guard after the space offered, to catch writes past
// it.
struct GuardedReply {
  static constexpr uint8_t kGuard = 0xA5;
  std::array<uint8_t, 32> bytes{};
  GuardedReply() { bytes.fill(kGuard); }
  bool GuardIntactFrom(size_t offset) const {
    for (size_t i = offset; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
};

TEST_F(DapTransfer, ArgumentsAndAClosedLinkAreRefusedWithoutATransfer) {
  Bytes request = kVersionRequest;
  std::array<uint8_t, 10> reply{};
  uint32_t length = 4;
  EXPECT_EQ(DapWrite(request.data(), &length), 1);
  EXPECT_EQ(DapRead(reply.data(), &length), 1);
  EXPECT_EQ(length, 4u);

  OpenProbe();
  EXPECT_EQ(DapWrite(nullptr, &length), 2);
  EXPECT_EQ(DapWrite(request.data(), nullptr), 2);
  length = 0;
  EXPECT_EQ(DapWrite(request.data(), &length), 2);
  EXPECT_EQ(DapRead(nullptr, &length), 2);
  EXPECT_EQ(DapRead(reply.data(), nullptr), 2);
  EXPECT_TRUE(rig().transfers.empty());
}

TEST_F(DapTransfer, AWriteSendsExactlyItsBytesAndAReadReportsWhatArrived) {
  sim::Probe& probe = OpenProbe();
  probe.model_code = 0x12;
  Bytes request = kVersionRequest;
  uint32_t length = 4;
  ASSERT_EQ(DapWrite(request.data(), &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(DapRequests(), std::vector<Bytes>{kVersionRequest});

  GuardedReply reply;
  length = 10;
  ASSERT_EQ(DapRead(reply.bytes.data(), &length), 0);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(Bytes(reply.bytes.begin(), reply.bytes.begin() + 7),
            (Bytes{0x82, 0x0D, 0x04, 2, 7, 0x12, 0}));

  // A short reply: only what came is counted.
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x0F});
  length = 10;
  ASSERT_EQ(DapRead(reply.bytes.data(), &length), 0);
  EXPECT_EQ(length, 2u);
}

TEST_F(DapTransfer, AReadOfLengthZeroStillMakesATransfer) {
  sim::Probe& probe = OpenProbe();
  std::array<uint8_t, 4> reply{};
  probe.ScriptReply(kBulkInEndpoint, {});
  uint32_t length = 0;
  EXPECT_EQ(DapRead(reply.data(), &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Reads(), 1u);
}

TEST_F(DapTransfer, NothingIsWrittenOrCountedPastTheSpaceOffered) {
  sim::Probe& probe = OpenProbe();

  // The system reports more than arrived: the count stops at the space.
  GuardedReply reply;
  probe.ScriptReply(kBulkInEndpoint, {0x82, 0x0D, 0x04, 1, 2, 3, 4});
  rig().OverstateNextReply(40);
  uint32_t length = 10;
  ASSERT_EQ(DapRead(reply.bytes.data(), &length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_TRUE(reply.GuardIntactFrom(10));

  // A reply longer than the space is an overflow: a failed transfer whose
  // length stays as it was.
  GuardedReply second;
  probe.ScriptReply(kBulkInEndpoint, Bytes(20, 0x82));
  length = 10;
  EXPECT_EQ(DapRead(second.bytes.data(), &length), LIBUSB_ERROR_OVERFLOW);
  EXPECT_EQ(length, 10u);
  EXPECT_TRUE(second.GuardIntactFrom(10));
}

TEST_F(DapTransfer, AReplyThatComesAfterItsReadGaveUpIsNotTakenForTheNextOne) {
  sim::Probe& probe = OpenProbe();
  const Bytes late{0x82, 0x0D, 0x04, 9, 9, 9, 9};
  probe.ScriptReply(kBulkInEndpoint, late);  // the answer to the first request
  rig().TimeOutTransfer(2);                  // its read gives up before it comes
  Bytes request = kVersionRequest;
  std::array<uint8_t, 64> reply{};
  uint32_t length = 4;
  ASSERT_EQ(DapWrite(request.data(), &length), 0);
  length = 64;
  EXPECT_EQ(DapRead(reply.data(), &length), LIBUSB_ERROR_TIMEOUT);

  // The next exchange has its own answer, the probe's version, and no other.
  length = 4;
  ASSERT_EQ(DapWrite(request.data(), &length), 0);
  length = 64;
  ASSERT_EQ(DapRead(reply.data(), &length), 0);
  const Bytes got(reply.begin(), reply.begin() + length);
  EXPECT_NE(got, late);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[3], probe.version_v1);
  EXPECT_EQ(got[4], probe.version_v2);
  EXPECT_EQ(Reads(), 4u);  // the two reads, the one that took the late reply, one that found none
}

TEST_F(DapTransfer, FailedTransfersGiveTheLibusbCodeAndLeaveTheLengthAndTheLinkAlone) {
  OpenProbe();
  Bytes request = kVersionRequest;
  std::array<uint8_t, 10> reply{};

  rig().FailTransfer(1);
  uint32_t length = 4;
  EXPECT_EQ(DapWrite(request.data(), &length), LIBUSB_ERROR_IO);
  EXPECT_EQ(length, 4u);

  ASSERT_EQ(DapWrite(request.data(), &length), 0);
  rig().FailTransfer(1);
  length = 10;
  EXPECT_EQ(DapRead(reply.data(), &length), LIBUSB_ERROR_IO);
  EXPECT_EQ(length, 10u);
  // The reply is still waiting.
  EXPECT_EQ(DapRead(reply.data(), &length), 0);
  EXPECT_EQ(length, 7u);

  // Time-outs: the write that never completes, and a read with nothing to
  // read, each give up after 1000 ms.
  rig().TimeOutTransfer(1);
  auto start = std::chrono::steady_clock::now();
  length = 4;
  EXPECT_EQ(DapWrite(request.data(), &length), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(length, 4u);
  length = 10;
  EXPECT_EQ(DapRead(reply.data(), &length), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(length, 10u);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000));

  // Still open: the next exchange goes through.
  ASSERT_EQ(DapWrite(request.data(), &length), 0);
  length = 10;
  EXPECT_EQ(DapRead(reply.data(), &length), 0);
  EXPECT_EQ(length, 7u);
}

TEST_F(DapTransfer, AHandleOpenedBeforeTheProbeLeftTheBusFindsNoDevice) {
  sim::Probe& probe = OpenProbe();
  // The switch request itself is sent; the probe then reappears in RV mode.
  Bytes to_rv{0x81, 0xFF, 0x01, 0x52};
  uint32_t length = 4;
  ASSERT_EQ(DapWrite(to_rv.data(), &length), 0);
  EXPECT_EQ(probe.mode(), sim::ProbeMode::kRv);

  Bytes request = kVersionRequest;
  EXPECT_EQ(DapWrite(request.data(), &length), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(DapRequests().size(), 1u);
}

TEST_F(DapTransfer, EnumerationResetsTheSharedLinkCountAndClosesTheLink) {
  OpenProbe();
  Session().link_count = 5;
  rig().Reset();
  bus().Refresh();
  EXPECT_EQ(Lorvex_EnumLink_DAP(), 0);
  EXPECT_EQ(Session().link_count, 0u);
  EXPECT_FALSE(dap::IsOpen());
  EXPECT_EQ(Lorvex_GetDeviceMode_DAP(), 10002);  // commands fail until the next open
}

TEST_F(DapTransfer, AFailedOpenEndsItsContext) {
  EXPECT_EQ(Lorvex_OpenDevice_DAP(), 1);  // no probe at all
  EXPECT_EQ(Session().dap.context, nullptr);
  EXPECT_EQ(Session().dap.devices, nullptr);
}

}  // namespace
}  // namespace lorvex::test
