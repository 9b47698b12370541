// SPDX-License-Identifier: MIT OR Apache-2.0
// Querying, removing and setting the target's read protection, on both
// links, and the reset that follows a change.
#include "exchange_fixture.h"

namespace lorvex::test {
namespace {

using T = sim::AttachedTarget&;

// opt_bit2, opt_bit1, opt_bit0, opt_bit5_clear, opt_bits76, opt_bits43,
// opt_byte1, opt_byte2, opt_word
const ReadProOptions kBits2And0{1, 0, 1, 0, 0, 0, 0x11, 0x22, 1};
// Used with chip type 9, where the first image byte comes out as 0xE8. opt_bits43 = 1 lands in
// bits 4 and 3 as 0x08, the three low bits follow their zero fields, and bits 7 to 5 stay set
// although opt_bits76 is 0.
const ReadProOptions kLowerTwoBits{0, 0, 0, 0, 0, 1, 0xA1, 0xA2, 0x87654321};
// Used with chip type 6, where opt_bits76 does count. Bit 1 gives 0x02, opt_bits43 = 3 gives 0x18,
// and bits 7 to 5 are clear, so the first byte is 0x1A.
const ReadProOptions kBit5Cleared{0, 1, 0, 1, 0, 3, 0x00, 0x5A, 0xFFFFFFFF};

// Sets the flag directly in the simulated target, so arranging a case sends no request and causes
// no reset that the checks would count.
void Protect(T t) {
  t.read_protected = true;
}

// Exactly one: a missing reset and a repeated one both fail.
void ResetOnce(T t) {
  EXPECT_EQ(t.resets, 1u);
}

// In the 0x06 command the byte after the length selects the action: 0x01 asks, 0x02 removes, 0x03
// sets. An accepted change echoes that byte, while a query is answered with the state, 0x01
// becoming result 3 and 0x02 result 4. The reset is a separate 0x0B request whose last byte is
// 0x01 on the native link and 0x00 on the DAP link.
TEST_F(TargetExchange, ReadProtection) {
  // clang-format off
  const ExchangeCase cases[] = {
      // name                   link        call
      //   requests                                              accepted reply            result  space  length? echo?  reason 2  fail  arrange  the target afterwards
      {"CheckReadPro, 0x01",     On::kNative, Lorvex_CheckReadPro,
         {{0x81, 0x06, 0x01, 0x01}},                            {0x82, 0x06, 0x01, 0x01}, 3,      20,    false,  true,  10002,    1,    Protect, [](T t) { EXPECT_TRUE(t.read_protected); }},
      {"CheckReadPro, 0x02",     On::kNative, Lorvex_CheckReadPro,
         {{0x81, 0x06, 0x01, 0x01}},                            {0x82, 0x06, 0x01, 0x02}, 4,      20,    false,  true,  10002,    1,    nullptr, [](T t) { EXPECT_FALSE(t.read_protected); }},
      {"CheckReadPro_DAP, 0x01", On::kDap,    Lorvex_CheckReadPro_DAP,
         {{0x81, 0x06, 0x01, 0x01}},                            {0x82, 0x06, 0x01, 0x01}, 3,      10,    true,   true,  1,        1,    Protect, [](T t) { EXPECT_TRUE(t.read_protected); }},
      {"CheckReadPro_DAP, 0x02", On::kDap,    Lorvex_CheckReadPro_DAP,
         {{0x81, 0x06, 0x01, 0x01}},                            {0x82, 0x06, 0x01, 0x02}, 4,      10,    true,   true,  1,        1,    nullptr, [](T t) { EXPECT_FALSE(t.read_protected); }},
      {"DisableReadPro",         On::kNative, Lorvex_DisableReadPro,
         {{0x81, 0x06, 0x01, 0x02}, {0x81, 0x0B, 0x01, 0x01}},  {0x82, 0x06, 0x01, 0x02}, 0,      10,    false,  true,  10002,    1,    Protect, [](T t) {
           EXPECT_FALSE(t.read_protected);
           ResetOnce(t);
         }},
      {"EnableReadPro",          On::kNative, Lorvex_EnableReadPro,
         {{0x81, 0x06, 0x01, 0x03}, {0x81, 0x0B, 0x01, 0x01}},  {0x82, 0x06, 0x01, 0x03}, 0,      10,    false,  true,  10002,    1,    nullptr, [](T t) {
           EXPECT_TRUE(t.read_protected);
           ResetOnce(t);
         }},
      {"DisableReadPro_Ex",      On::kNative, [] { return Lorvex_DisableReadPro_Ex(4, &kBits2And0); },
         {{0x81, 0x06, 0x08, 0x02, 0xFD, 0x11, 0x22, 0x01, 0x00, 0x00, 0x00}},
                                                                {0x82, 0x06, 0x01, 0x02}, 0,      10,    false,  true,  1,        1,    Protect, [](T t) {
           EXPECT_FALSE(t.read_protected);
           // Type 4 takes the three low bits from the record: bits 2 and 0 set and bit 1 clear
           // make 101, and the five ones above them give 0xFD. opt_word = 1 follows with its low
           // byte first.
           EXPECT_EQ(t.option_image, (Bytes{0xFD, 0x11, 0x22, 0x01, 0x00, 0x00, 0x00}));
           // Unlike Lorvex_DisableReadPro, the _Ex call sends only the change, so the target must
           // not have been reset.
           EXPECT_EQ(t.resets, 0u);
         }},
      // A chip type that takes nothing from the record does not read it.
      {"EnableReadPro_Ex",       On::kNative, [] { return Lorvex_EnableReadPro_Ex(2, nullptr); },
         {{0x81, 0x06, 0x08, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                                                                {0x82, 0x06, 0x01, 0x03}, 0,      10,    false,  true,  1,        1,    nullptr, [](T t) {
           EXPECT_TRUE(t.read_protected);
           // With no record to draw on, all seven image bytes go out as 0xFF.
           EXPECT_EQ(t.option_image, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
           EXPECT_EQ(t.resets, 0u);
         }},
      {"DisableReadPro_DAP",     On::kDap,    [] { return Lorvex_DisableReadPro_DAP(9, &kLowerTwoBits); },
         {{0x81, 0x06, 0x08, 0x02, 0xE8, 0xA1, 0xA2, 0x21, 0x43, 0x65, 0x87}, {0x81, 0x0B, 0x01, 0x00}},
                                                                {0x82, 0x06, 0x01, 0x02}, 0,      10,    false,  true,  1,        1,    Protect, [](T t) {
           EXPECT_FALSE(t.read_protected);
           // opt_word 0x87654321 travels low byte first, as 21 43 65 87, behind opt_byte1 and
           // opt_byte2.
           EXPECT_EQ(t.option_image, (Bytes{0xE8, 0xA1, 0xA2, 0x21, 0x43, 0x65, 0x87}));
           ResetOnce(t);
         }},
      {"EnableReadPro_DAP",      On::kDap,    [] { return Lorvex_EnableReadPro_DAP(6, &kBit5Cleared); },
         {{0x81, 0x06, 0x08, 0x03, 0x1A, 0x00, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF}, {0x81, 0x0B, 0x01, 0x00}},
                                                                {0x82, 0x06, 0x01, 0x03}, 0,      10,    false,  true,  1,        1,    nullptr, [](T t) {
           EXPECT_TRUE(t.read_protected);
           EXPECT_EQ(t.option_image, (Bytes{0x1A, 0x00, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF}));
           ResetOnce(t);
         }},
  };
  // clang-format on
  for (const ExchangeCase& c : cases) Run(c);
}

// One call that sends a change and then a reset, with both requests as they should appear in the
// log. The _Ex calls have no row because they send no reset.
struct ResettingChange {
  const char* name;
  On link;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  int32_t (*call)();
  Bytes change;
  Bytes reset;
};

const ResettingChange kResettingChanges[] = {
    {"DisableReadPro",
     On::kNative,
     Lorvex_DisableReadPro,
     {0x81, 0x06, 0x01, 0x02},
     {0x81, 0x0B, 0x01, 0x01}},
    {"EnableReadPro",
     On::kNative,
     Lorvex_EnableReadPro,
     {0x81, 0x06, 0x01, 0x03},
     {0x81, 0x0B, 0x01, 0x01}},
    {"DisableReadPro_DAP",
     On::kDap,
     [] { return Lorvex_DisableReadPro_DAP(2, nullptr); },
     {0x81, 0x06, 0x08, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0x81, 0x0B, 0x01, 0x00}},
    {"EnableReadPro_DAP",
     On::kDap,
     [] { return Lorvex_EnableReadPro_DAP(2, nullptr); },
     {0x81, 0x06, 0x08, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {0x81, 0x0B, 0x01, 0x00}},
};

// The return value reports the change alone. Once that is confirmed the call gives 0, whether the
// reset is refused or its transfer fails.
TEST_F(TargetExchange, AConfirmedChangeStandsWhateverTheResetAnswers) {
  for (const ResettingChange& c : kResettingChanges) {
    if (!Reachable(c.link)) continue;
    SCOPED_TRACE(c.name);
    // Each row needs a fresh start, since the request log and the reset count are compared as
    // totals for that row.
    Start();
    sim::Probe& probe = ProbeOn(c.link);
    probe.RefuseNext(0x0B, std::nullopt, 1);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(Sent(c.link), (std::vector<Bytes>{c.change, c.reset}));
    // The refused reset went out on the wire but was not carried out.
    EXPECT_EQ(probe.target().resets, 0u);

    // A call makes its transfers in the order change write, change read, reset write, so the third
    // is the first one that belongs to the reset.
    rig().FailTransfer(3);  // the reset's write
    EXPECT_EQ(c.call(), 0);
    // Two requests from the first call and two from this one.
    EXPECT_EQ(Sent(c.link).size(), 4u);  // the failed write is logged too
  }
}

// Three ways for a change to go unconfirmed, each with its own result: a refusal gives 10001, a
// reply with the wrong code 1, and a failed read 10002.
TEST_F(TargetExchange, AChangeNotConfirmedIsFollowedByNoReset) {
  for (const ResettingChange& c : kResettingChanges) {
    if (!Reachable(c.link)) continue;
    SCOPED_TRACE(c.name);
    Start();
    sim::Probe& probe = ProbeOn(c.link);
    probe.RefuseNext(0x06, std::nullopt, 1);
    EXPECT_EQ(c.call(), 10001);
    // An accepted reply repeats 0x02 or 0x03, so 0x04 is wrong for every row.
    probe.ScriptReply(ReplyPipe(c.link), {0x82, 0x06, 0x01, 0x04});
    EXPECT_EQ(c.call(), 1);
    rig().FailTransfer(2);  // the change's read
    EXPECT_EQ(c.call(), 10002);
    // Three calls leave three copies of the change and no 0x0B request between or after them.
    EXPECT_EQ(Sent(c.link), (std::vector<Bytes>(3, c.change)));
    EXPECT_EQ(probe.target().resets, 0u);
  }
}

// The record is checked before anything is sent, and only for a chip type whose image uses it.
TEST_F(TargetExchange, AMissingOptionRecordIsRefusedWhereTheImageNeedsOne) {
  Start();
  sim::Probe& probe = ProbeOn(On::kNative);
  // Here 3 reports the missing record; from Lorvex_CheckReadPro the same number means that the
  // target is protected.
  EXPECT_EQ(Lorvex_DisableReadPro_Ex(4, nullptr), 3);
  EXPECT_TRUE(Sent(On::kNative).empty());
  EXPECT_FALSE(probe.target().read_protected);
  // Chip type 2 takes nothing from the record.
  EXPECT_EQ(Lorvex_EnableReadPro_Ex(2, nullptr), 0);
  EXPECT_TRUE(probe.target().read_protected);
}

}  // namespace
}  // namespace lorvex::test
