// SPDX-License-Identifier: MIT OR Apache-2.0
// The native link's internal steps: the session record they leave behind,
// the reopen at index 0, and the pipe transfers other operations build on.
#include <algorithm>
#include <cstring>

#include "core/link_session.h"
#include "link/native_link.h"
#include "lorvex/lorvex.h"
#include "sim_fixture.h"

namespace lorvex::test {
namespace {

// Calls the native steps directly and reads the shared Session() afterwards, since the exports
// return only a code and cannot show what a step left in the record.
class NativeLinkInternal : public SimTest {
 protected:
  // A non-zero pattern goes in first; a record that was already zero would pass ChipRecordZero()
  // even if the open never touched it.
  static void FillChipRecord() { std::memset(&Session().chip, 0xA5, sizeof(ChipRecord)); }
  static bool ChipRecordZero() {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&Session().chip);
    return std::all_of(bytes, bytes + sizeof(ChipRecord), [](uint8_t b) { return b == 0; });
  }
};

TEST_F(NativeLinkInternal, EveryOpenAttemptZeroesTheChipRecord) {
  rig().AddProbe();
  FillChipRecord();
  EXPECT_EQ(native::OpenStep(native::OpenForm::kSelectedIndex), 0);
  EXPECT_TRUE(ChipRecordZero());

  // The first open zeroed the record, so it is filled again to show that a failing open, result 2,
  // clears it as well.
  FillChipRecord();
  rig().probe(0).open_failures = 1;
  EXPECT_EQ(native::OpenStep(native::OpenForm::kSelectedIndex), 2);
  EXPECT_TRUE(ChipRecordZero());
}

TEST_F(NativeLinkInternal, OpenFormsKeepOrReleaseTheDriverLibrary) {
  // One failure for each call below: no links were enumerated, so an open step makes a single
  // attempt. A retry would use up the second failure and let the kIndexZero open succeed.
  rig().AddProbe().open_failures = 2;
  EXPECT_EQ(native::OpenStep(native::OpenForm::kSelectedIndex), 2);
  EXPECT_EQ(Session().driver_library, nullptr);
  EXPECT_EQ(native::OpenStep(native::OpenForm::kIndexZero), 2);
  // After a failed kIndexZero open the library handle stays set while the link is closed, so a
  // non-null handle does not mean an open link; NativeOpen() tells that.
  EXPECT_NE(Session().driver_library, nullptr);
  EXPECT_FALSE(Session().NativeOpen());
}

TEST_F(NativeLinkInternal, ReopenAtIndexZeroGoesThroughTheTamselDriver) {
  // Four probes make index 3 valid and distinct from 0, so the log shows which device each open
  // and close named.
  for (int i = 0; i < 4; ++i) rig().AddProbe();
  Lorvex_SetLinkIndex(3);
  ASSERT_EQ(Lorvex_OpenDevice(), 0);

  native::ReopenAtIndexZero();
  // The reopen overwrites the caller's selection of 3, and later transfers therefore name device
  // 0.
  EXPECT_EQ(Session().link_index, 0);
  EXPECT_TRUE(Session().NativeOpen());
  ASSERT_EQ(rig().opens.size(), 2u);
  EXPECT_EQ(rig().opens[1].front_end, kTamselDriver);
  EXPECT_EQ(rig().opens[1].device, 0u);
  // The earlier device is closed through the driver that opened it, at its
  // own index, before that driver is unloaded.
  EXPECT_EQ(rig().closes, std::vector<uint32_t>{3});

  const uint8_t request[] = {0x81, 0x0F, 0x01, 0x02};
  ASSERT_TRUE(native::Write(native::kCommandPipe, request, 4));
  EXPECT_EQ(rig().transfers.back().front_end, kTamselDriver);
  EXPECT_EQ(rig().transfers.back().device, 0u);
}

TEST_F(NativeLinkInternal, ReopenWithoutTheDriverLeavesTheLinkClosed) {
  rig().AddProbe().open_failures = 1;
  rig().probe(0).open_failure_errno = 19;
  native::ReopenAtIndexZero();
  EXPECT_FALSE(Session().NativeOpen());
  // The failure carries a non-zero errno, and the log shows one attempt with no retry.
  EXPECT_EQ(rig().opens.size(), 1u);
}

TEST_F(NativeLinkInternal, WriteAndReadNameTheSelectedIndexAndPipe) {
  rig().AddProbe();
  rig().AddProbe();
  Lorvex_SetLinkIndex(1);
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  // Six bytes wait but only four are offered below, so the read must stop at 4.
  rig().probe(1).ScriptReply(2, {1, 2, 3, 4, 5, 6});

  const uint8_t data[] = {0xDE, 0xAD};
  EXPECT_TRUE(native::Write(native::kDataPipe, data, 2));
  uint8_t buffer[4] = {};
  // Starts at a value no read here could yield, which proves that Read sets the count itself.
  uint32_t received = 99;
  EXPECT_TRUE(native::Read(native::kDataPipe, buffer, 4, received));
  EXPECT_EQ(received, 4u);  // the driver delivers no more than offered
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));

  ASSERT_EQ(rig().transfers.size(), 2u);
  EXPECT_EQ(rig().transfers[0].device, 1u);
  EXPECT_EQ(rig().transfers[0].pipe, 2u);
  EXPECT_EQ(rig().transfers[0].bytes, (Bytes{0xDE, 0xAD}));
  EXPECT_EQ(rig().transfers[1].direction, sim::Direction::kIn);
  EXPECT_EQ(rig().transfers[1].device, 1u);
  EXPECT_EQ(rig().transfers[1].pipe, 2u);
}

TEST_F(NativeLinkInternal, ReadNeverReportsMoreThanItOffered) {
  rig().AddProbe();
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  rig().probe(0).ScriptReply(1, {0x82, 0x0F});
  // The driver claims 200 bytes for a two-byte reply into a five-byte buffer. Read caps the count
  // at the 5 offered, which keeps a caller that trusts it inside the buffer.
  rig().OverstateNextReply(200);
  uint8_t buffer[5] = {};
  uint32_t received = 0;
  EXPECT_TRUE(native::Read(native::kCommandPipe, buffer, 5, received));
  EXPECT_EQ(received, 5u);
}

TEST_F(NativeLinkInternal, FailedTransfersAreReported) {
  rig().AddProbe();
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  rig().FailTransfer(1);
  const uint8_t data[] = {0x81};
  EXPECT_FALSE(native::Write(native::kCommandPipe, data, 1));
  uint8_t buffer[4];
  uint32_t received = 0;
  EXPECT_FALSE(native::Read(native::kCommandPipe, buffer, 4, received));  // nothing waiting
  // A failed transfer leaves the link open; closing it is a separate step.
  EXPECT_TRUE(Session().NativeOpen());
}

TEST_F(NativeLinkInternal, WriteAndReadFailOnAClosedLinkWithoutADriverCall) {
  rig().AddProbe();
  const uint8_t data[] = {0x81};
  uint8_t buffer[4] = {};
  uint32_t received = 0;
  // Before any open no driver is even loaded; after a close it is.
  EXPECT_FALSE(native::Write(native::kCommandPipe, data, 1));
  EXPECT_FALSE(native::Read(native::kCommandPipe, buffer, 4, received));
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  Lorvex_CloseDevice();
  EXPECT_FALSE(native::Write(native::kCommandPipe, data, 1));
  EXPECT_FALSE(native::Read(native::kCommandPipe, buffer, 4, received));
  // Covers both rounds, before the open and after the close: the log would hold an entry had
  // either reached the driver.
  EXPECT_TRUE(rig().transfers.empty());
}

}  // namespace
}  // namespace lorvex::test
