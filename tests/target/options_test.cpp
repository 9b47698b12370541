// SPDX-License-Identifier: MIT OR Apache-2.0
// The option and target-power exports, on both links.
#include "exchange_fixture.h"

namespace lorvex::test {
namespace {

using T = sim::AttachedTarget&;

// Used by the rows that switch a supply off. With both supplies on beforehand, a row shows that
// its own supply went off, and the native rows also show that the other one stayed on.
void SuppliesOn(T t) {
  t.supply_3v3 = t.supply_5v = true;
}

// Query rows preset the target to 5 or 2 and expect that number back as the result. Byte 3 of
// their reply is data, so they set `echo` to false; command rows need byte 3 to match. Arguments
// are chosen to show how they are reduced: 0x100 still switches a supply on although its low byte
// is zero, while SetTwolineLowSpeed sends just the low bytes of 0x1234 and 0x0201, 0x34 and 0x01.
// DisableDebug accepts a reply whose length byte is 0x05, so its length check is off.
TEST_F(TargetExchange, OptionsAndTargetPower) {
  // clang-format off
  const ExchangeCase cases[] = {
      // name                     link        call
      //   requests                             accepted reply            result  space  length? echo?  reason 2  fail  arrange     the target afterwards
      {"CheckQE",                 On::kNative, Lorvex_CheckQE,
         {{0x81, 0x0D, 0x01, 0x06}},           {0x82, 0x0D, 0x01, 0x05}, 5,      10,    true,   false, 10002,    2,    [](T t) { t.qe = 5; }, [](T t) { EXPECT_EQ(t.qe, 5); }},
      {"CheckQE_DAP",             On::kDap,    Lorvex_CheckQE_DAP,
         {{0x81, 0x0D, 0x01, 0x06}},           {0x82, 0x0D, 0x01, 0x05}, 5,      10,    true,   false, 100,      100,  [](T t) { t.qe = 5; }, [](T t) { EXPECT_EQ(t.qe, 5); }},
      {"EnableQE",                On::kNative, Lorvex_EnableQE,
         {{0x81, 0x0D, 0x01, 0x07}},           {0x82, 0x0D, 0x01, 0x07}, 0,      10,    true,   true,  10002,    1,    nullptr,    [](T t) { EXPECT_EQ(t.qe, 1); }},
      {"EnableQE_DAP",            On::kDap,    Lorvex_EnableQE_DAP,
         {{0x81, 0x0D, 0x01, 0x07}},           {0x82, 0x0D, 0x01, 0x07}, 0,      10,    true,   true,  100,      100,  nullptr,    [](T t) { EXPECT_EQ(t.qe, 1); }},
      {"GetROMRAM",               On::kNative, Lorvex_GetROMRAM,
         {{0x81, 0x0D, 0x01, 0x04}},           {0x82, 0x0D, 0x01, 0x02}, 2,      10,    true,   false, 10002,    100,  [](T t) { t.rom_ram = 2; }, [](T t) { EXPECT_EQ(t.rom_ram, 2); }},
      {"GetROMRAM_DAP",           On::kDap,    Lorvex_GetROMRAM_DAP,
         {{0x81, 0x0D, 0x01, 0x04}},           {0x82, 0x0D, 0x01, 0x02}, 2,      10,    true,   false, 100,      100,  [](T t) { t.rom_ram = 2; }, [](T t) { EXPECT_EQ(t.rom_ram, 2); }},
      {"SetROMRAM",               On::kNative, [] { return Lorvex_SetROMRAM(3); },
         {{0x81, 0x0D, 0x02, 0x05, 0x03}},     {0x82, 0x0D, 0x01, 0x05}, 0,      10,    true,   true,  10002,    100,  nullptr,    [](T t) { EXPECT_EQ(t.rom_ram, 3); }},
      // Any nonzero value switches on.
      {"Opt33VOut on",            On::kNative, [] { return Lorvex_Opt33VOut(5); },
         {{0x81, 0x0D, 0x01, 0x09}},           {0x82, 0x0D, 0x01, 0x09}, 0,      10,    true,   true,  10002,    1,    nullptr,    [](T t) { EXPECT_TRUE(t.supply_3v3); EXPECT_FALSE(t.supply_5v); }},
      {"Opt33VOut off",           On::kNative, [] { return Lorvex_Opt33VOut(0); },
         {{0x81, 0x0D, 0x01, 0x0A}},           {0x82, 0x0D, 0x01, 0x0A}, 0,      10,    true,   true,  10002,    1,    SuppliesOn, [](T t) { EXPECT_FALSE(t.supply_3v3); EXPECT_TRUE(t.supply_5v); }},
      {"Opt50VOut on",            On::kNative, [] { return Lorvex_Opt50VOut(0x100); },
         {{0x81, 0x0D, 0x01, 0x0B}},           {0x82, 0x0D, 0x01, 0x0B}, 0,      10,    true,   true,  10002,    1,    nullptr,    [](T t) { EXPECT_TRUE(t.supply_5v); EXPECT_FALSE(t.supply_3v3); }},
      {"Opt50VOut off",           On::kNative, [] { return Lorvex_Opt50VOut(0); },
         {{0x81, 0x0D, 0x01, 0x0C}},           {0x82, 0x0D, 0x01, 0x0C}, 0,      10,    true,   true,  10002,    1,    SuppliesOn, [](T t) { EXPECT_FALSE(t.supply_5v); EXPECT_TRUE(t.supply_3v3); }},
      {"Opt33VOut_DAP on",        On::kDap,    [] { return Lorvex_Opt33VOut_DAP(1); },
         {{0x81, 0x0D, 0x01, 0x09}},           {0x82, 0x0D, 0x01, 0x09}, 0,      10,    true,   true,  10002,    1,    nullptr,    [](T t) { EXPECT_TRUE(t.supply_3v3); }},
      {"Opt33VOut_DAP off",       On::kDap,    [] { return Lorvex_Opt33VOut_DAP(0); },
         {{0x81, 0x0D, 0x01, 0x0A}},           {0x82, 0x0D, 0x01, 0x0A}, 0,      10,    true,   true,  10002,    1,    SuppliesOn, [](T t) { EXPECT_FALSE(t.supply_3v3); }},
      {"Opt50VOut_DAP on",        On::kDap,    [] { return Lorvex_Opt50VOut_DAP(-1); },
         {{0x81, 0x0D, 0x01, 0x0B}},           {0x82, 0x0D, 0x01, 0x0B}, 0,      10,    true,   true,  10002,    1,    nullptr,    [](T t) { EXPECT_TRUE(t.supply_5v); }},
      {"Opt50VOut_DAP off",       On::kDap,    [] { return Lorvex_Opt50VOut_DAP(0); },
         {{0x81, 0x0D, 0x01, 0x0C}},           {0x82, 0x0D, 0x01, 0x0C}, 0,      10,    true,   true,  10002,    1,    SuppliesOn, [](T t) { EXPECT_FALSE(t.supply_5v); }},
      {"SetTwolineLowSpeed",      On::kNative, [] { return Lorvex_SetTwolineLowSpeed(0x1234, 0x0201); },
         {{0x81, 0x0C, 0x02, 0x34, 0x01}},     {0x82, 0x0C, 0x01, 0x01}, 0,      10,    true,   true,  10002,    1,    nullptr,    [](T t) { EXPECT_EQ(t.twoline_low_speed, (std::array<uint8_t, 2>{0x34, 0x01})); }},
      {"OptEnd",                  On::kNative, Lorvex_OptEnd,
         {{0x81, 0x0D, 0x01, 0xFF}},           {0x82, 0x0D, 0x01, 0xFF}, 0,      10,    true,   true,  10002,    1,    nullptr,    [](T t) { EXPECT_EQ(t.option_ends, 1u); }},
      {"DisableDebug",            On::kNative, Lorvex_DisableDebug,
         {{0x81, 0x0E, 0x01, 0x01}},           {0x82, 0x0E, 0x05, 0x01}, 0,      10,    false,  true,  10002,    1,    nullptr,    [](T t) { EXPECT_TRUE(t.debug_disabled); }},
  };
  // clang-format on
  for (const ExchangeCase& c : cases) Run(c);
}

// Covers the reply bytes for which the two links differ. With the top bit set, the native exports
// give the byte minus 256, so 0x80 becomes -128, while the DAP exports give 128. 0x7F is the
// largest byte that stays positive on the native link.
TEST_F(TargetExchange, QueriedBytesAreSignedOnTheNativeLinkAndUnsignedOnTheDapLink) {
  const struct {
    const char* name;
    // Selects both the probe that gets the scripted reply and the pipe it is queued on, so it must
    // match the link that `call` uses.
    On link;
    int32_t (*call)();
    // Placed in byte 3 of a reply that is otherwise well formed, so the result depends on this
    // byte alone.
    uint8_t data;
    // Wide enough to keep -1 and 255 apart, the two readings of 0xFF.
    int32_t result;
  } cases[] = {
      {"CheckQE", On::kNative, Lorvex_CheckQE, 0xFF, -1},
      {"CheckQE", On::kNative, Lorvex_CheckQE, 0x80, -128},
      {"CheckQE", On::kNative, Lorvex_CheckQE, 0x7F, 127},
      // The same as its failures: nothing tells them apart.
      {"CheckQE", On::kNative, Lorvex_CheckQE, 0x02, 2},
      {"GetROMRAM", On::kNative, Lorvex_GetROMRAM, 0xFF, -1},
      {"CheckQE_DAP", On::kDap, Lorvex_CheckQE_DAP, 0xFF, 255},
      {"CheckQE_DAP", On::kDap, Lorvex_CheckQE_DAP, 0x80, 128},
      {"GetROMRAM_DAP", On::kDap, Lorvex_GetROMRAM_DAP, 0xFF, 255},
  };
  // One start serves all the rows, since they look at return values and not at target state. It
  // leaves the links open and model code 2 recorded.
  Start();
  for (const auto& c : cases) {
    // Without the USB bus, Start does not open the DAP link, and a DAP query on a closed link
    // gives 10002 instead of the byte. Those rows are therefore skipped before a reply is queued
    // for them.
    if (!Reachable(c.link)) continue;
    // The reply has to be waiting before the call, which then reads it in place of the probe's own
    // answer. Both queries use command byte 0x0D, so the same first three bytes suit CheckQE and
    // GetROMRAM.
    ProbeOn(c.link).ScriptReply(ReplyPipe(c.link), {0x82, 0x0D, 0x01, c.data});
    // Several rows share a name, so the message adds the byte to tell them apart. It is widened to
    // int because a uint8_t would be streamed as a character: 0x80 prints as 128.
    EXPECT_EQ(c.call(), c.result) << c.name << " " << int{c.data};
  }
}

}  // namespace
}  // namespace lorvex::test
