// SPDX-License-Identifier: MIT OR Apache-2.0
// The packet codec, and the command-table routine run over the native link
// against the simulated probe.
#include "link/command_packet.h"

#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/command_table.h"
#include "lorvex/lorvex.h"
#include "sim_fixture.h"

namespace lorvex::test {
namespace {

using packet::Classify;
using packet::ConfirmCheck;
using packet::ReplyKind;

// BuildRequest puts three bytes, 0x81, the command and the length byte, ahead of the payload, so a
// one-byte payload gives a length of 4.
TEST(CommandPacket, RequestsCarryTheLengthByteAsGivenAndAreWrittenAtTheirOwnLength) {
  const uint8_t one[] = {0x08};
  packet::Request r = packet::BuildRequest(0x0D, 0x01, one);
  // Only the first r.length bytes are compared, because the array behind them is larger than the
  // request.
  EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + r.length), (Bytes{0x81, 0x0D, 0x01, 0x08}));

  // The length byte need not agree with the payload that follows.
  const uint8_t two[] = {0x0F, 0x33};
  r = packet::BuildRequest(0x0D, 0x01, two);
  // Three leading bytes and two of payload make 5, while the length byte stays at the 0x01 passed
  // in; the byte after the payload is zero.
  EXPECT_EQ(r.length, 5u);
  EXPECT_EQ(r.bytes[2], 0x01);
  EXPECT_EQ(r.bytes[4], 0x33);
  EXPECT_EQ(r.bytes[5], 0x00);
}

// One reply and what Classify should make of it; reason is nonzero only for a refusal, where it is
// the reply's fourth byte.
struct ClassifyCase {
  const char* name;
  Bytes reply;
  uint8_t command;
  ConfirmCheck check;
  ReplyKind kind;
  uint8_t reason;
};

TEST(CommandPacket, ClassifiesReplies) {
  // An empty check leaves bytes 2 and 3 unexamined. A byte the reply is too short to hold counts
  // as zero: 0x82 0x0D fails against an expected 0x08 but passes against 0x00, 0x00. A refusal is
  // recognised by 0x81 0x55 0x01 and does not carry the command byte.
  const ClassifyCase cases[] = {
      {"confirmation", {0x82, 0x0D, 0x01, 0x08}, 0x0D, {0x01, 0x08}, ReplyKind::kConfirmation, 0},
      {"unchecked bytes", {0x82, 0x0B, 0x07, 0x99}, 0x0B, {}, ReplyKind::kConfirmation, 0},
      {"short reply misses byte 3", {0x82, 0x0D}, 0x0D, {{}, 0x08}, ReplyKind::kOther, 0},
      {"short reply, zero expected", {0x82, 0x0D}, 0x0D, {0x00, 0x00}, ReplyKind::kConfirmation, 0},
      {"other command byte", {0x82, 0x0E, 0x01, 0x01}, 0x0D, {0x01, 0x01}, ReplyKind::kOther, 0},
      {"wrong length byte", {0x82, 0x0D, 0x02, 0x08}, 0x0D, {0x01, 0x08}, ReplyKind::kOther, 0},
      {"refusal 1", {0x81, 0x55, 0x01, 0x01}, 0x0D, {}, ReplyKind::kRefusal, 1},
      {"refusal 3", {0x81, 0x55, 0x01, 0x03}, 0x0D, {}, ReplyKind::kRefusal, 3},
      {"not quite a refusal", {0x81, 0x55, 0x02, 0x01}, 0x0D, {}, ReplyKind::kOther, 0},
      {"empty", {}, 0x0D, {}, ReplyKind::kOther, 0},
  };
  for (const ClassifyCase& c : cases) {
    const packet::Classification got = Classify(c.reply, c.command, c.check);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    EXPECT_EQ(got.reason, c.reason) << c.name;
  }
}

// The probe is plugged in but the link is left closed, so a test that needs it open calls
// Lorvex_OpenDevice first.
class Exchange : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    rig().AddProbe();
  }

  // A plain four-byte request checked as 0x82 0x0B 0x01 0x01.
  static command::CommandRow Reset(
      packet::RefusalMap refusals = packet::RefusalMap::kReasons1And2) {
    // The results for a closed link, an unexpected reply and a failed transfer are separate
    // fields, so a test can tell from the result which path was taken.
    return {.link = command::Link::kNative,
            .not_open = kNotOpen,
            .gate = command::kNoGate,
            .request = command::Request(0x0B, 0x01, {0x01}),
            .reply_space = 4,
            .pause = true,
            .check = {.byte2 = 0x01, .byte3 = 0x01},
            .yield = command::Yield::kZero,
            .refusals = refusals,
            .fail = kUnexpectedReply,
            .transport = kTransportFailure};
  }
  static command::Outcome Run(const command::CommandRow& row) { return command::Run(row); }
};

TEST_F(Exchange, ClosedLinkGivesTheNotOpenResultWithoutADriverCall) {
  EXPECT_EQ(Run(Reset()).result, kNotOpen);
  EXPECT_TRUE(rig().transfers.empty());
}

TEST_F(Exchange, ConfirmationGivesZeroAndTheReplyWrittenAndReadOnPipeOne) {
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  // The fifth byte, 0x77, lies past the reply_space of 4, so it must be neither counted nor
  // stored, and reply[4] stays 0.
  rig().probe(0).ScriptReply(1, {0x82, 0x0B, 0x01, 0x01, 0x77});
  const command::Outcome out = Run(Reset());
  EXPECT_EQ(out.result, kOk);
  EXPECT_TRUE(out.confirmed);
  EXPECT_EQ(out.received, 4u);  // four bytes offered
  EXPECT_EQ(out.reply[4], 0);
  EXPECT_EQ(Written(1), (std::vector<Bytes>{{0x81, 0x0B, 0x01, 0x01}}));
}

// Under kReasons1And2, reason 2 gives kTransportFailure although both transfers succeeded; a
// reason the map does not cover falls through to the row's fail result.
TEST_F(Exchange, RefusalsAndOtherRepliesMapByTheOperationsRules) {
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  struct Case {
    Bytes reply;
    packet::RefusalMap map;
    int32_t result;
  } cases[] = {
      {{0x81, 0x55, 0x01, 0x01}, packet::RefusalMap::kReasons1And2, kRefusedReason1},
      {{0x81, 0x55, 0x01, 0x02}, packet::RefusalMap::kReasons1And2, kTransportFailure},
      {{0x81, 0x55, 0x01, 0x03}, packet::RefusalMap::kReasons1And2, kUnexpectedReply},
      {{0x81, 0x55, 0x01, 0x01}, packet::RefusalMap::kReason1Only, kRefusedReason1},
      {{0x81, 0x55, 0x01, 0x02}, packet::RefusalMap::kReason1Only, kUnexpectedReply},
      {{0x81, 0x55, 0x01, 0x01}, packet::RefusalMap::kNoRefusals, kUnexpectedReply},
      {{0x82, 0x0B, 0x01, 0x00}, packet::RefusalMap::kReasons1And2, kUnexpectedReply},
      {{0x82, 0x0B}, packet::RefusalMap::kReasons1And2, kUnexpectedReply},
  };
  for (const Case& c : cases) {
    // The reply is queued before the run because the exchange writes and then reads within the one
    // call. All rows share one open link, so no refusal may close it.
    rig().probe(0).ScriptReply(1, c.reply);
    EXPECT_EQ(Run(Reset(c.map)).result, c.result);
  }
}

TEST_F(Exchange, TransportFailuresEndTheExchangeAndLeaveTheLinkOpen) {
  ASSERT_EQ(Lorvex_OpenDevice(), 0);
  // The count starts from this call, so 1 is the exchange's write and 2, further down, is the read
  // after it.
  rig().FailTransfer(1);
  EXPECT_EQ(Run(Reset()).result, kTransportFailure);
  EXPECT_EQ(rig().TransfersOn(1, sim::Direction::kIn).size(),
            0u);  // no read after a failed write

  rig().FailTransfer(2);
  // With a valid confirmation waiting, the failure can only come from the read itself and not from
  // a missing reply.
  rig().probe(0).ScriptReply(1, {0x82, 0x0B, 0x01, 0x01});
  EXPECT_EQ(Run(Reset()).result, kTransportFailure);
  EXPECT_TRUE(Session().NativeOpen());
}

}  // namespace
}  // namespace lorvex::test
