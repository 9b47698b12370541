// SPDX-License-Identifier: MIT OR Apache-2.0
// Erasing the target's flash and resetting the target, on both links.
#include "exchange_fixture.h"

namespace lorvex::test {
namespace {

using T = sim::AttachedTarget&;

// Checks that a row ran exactly one code flash erase and which bytes it carried. The total count
// and the recorded list are checked apart because an erase can raise the first and leave the
// second empty, as the Clear_DAP row shows.
void CodeFlashErased(T t, uint8_t sub_command, uint8_t argument) {
  EXPECT_EQ(t.erases, 1u);
  // Has to be an ASSERT: with an empty list the indexing below would read past its end. It leaves
  // only this helper, not the test.
  ASSERT_EQ(t.code_flash_erases.size(), 1u);
  EXPECT_EQ(t.code_flash_erases[0].sub_command, sub_command);
  // Only the low byte of the caller's value arrives: 0x1FF gives 0xFF, -2 gives 0xFE and 0x100
  // gives 0x00.
  EXPECT_EQ(t.code_flash_erases[0].argument, argument);
}

// Puts bytes other than 0xFF at the flash base before the erase, so that the blank check
// afterwards cannot pass on flash that was blank all along.
void WriteCode(T t) {
  const uint8_t code[] = {0x13, 0x00, 0x00, 0x00};
  t.WriteFlash(t.flash_base(), code);
}

// Run starts a fresh rig for each row and calls `expect` right after the first call, before the
// scripted replies repeat the export. That is why the counts can be compared with exactly 1.
TEST_F(TargetExchange, EraseAndReset) {
  // clang-format off
  const ExchangeCase cases[] = {
      // name                  link        call
      //   requests                            accepted reply            result  space  length? echo?  reason 2  fail  arrange    the target afterwards
      {"Reset",                On::kNative, Lorvex_Reset,
         {{0x81, 0x0B, 0x01, 0x01}},          {0x82, 0x0B, 0x01, 0x01}, 0,      20,    true,   true,  10002,    1,    nullptr,   [](T t) { EXPECT_EQ(t.resets, 1u); }},
      {"Reset_DAP",            On::kDap,    Lorvex_Reset_DAP,
         {{0x81, 0x0B, 0x01, 0x00}},          {0x82, 0x0B, 0x01, 0x00}, 0,      10,    true,   true,  1,        1,    nullptr,   [](T t) { EXPECT_EQ(t.resets, 1u); }},
      {"ClearCodeFlash",       On::kNative, [] { return Lorvex_ClearCodeFlash(0x1FF); },
         {{0x81, 0x0D, 0x02, 0x08, 0xFF}},    {0x82, 0x0D, 0x01, 0x08}, 0,      10,    true,   true,  10002,    1,    nullptr,   [](T t) { CodeFlashErased(t, 0x08, 0xFF); }},
      // The length byte says one payload byte; two follow it.
      {"ClearCodeFlashB",      On::kNative, [] { return Lorvex_ClearCodeFlashB(0x7A33); },
         {{0x81, 0x0D, 0x01, 0x0F, 0x33}},    {0x82, 0x0D, 0x01, 0x0F}, 0,      10,    true,   true,  10002,    1,    nullptr,   [](T t) { CodeFlashErased(t, 0x0F, 0x33); }},
      {"ClearCodeFlash_DAP",   On::kDap,    [] { return Lorvex_ClearCodeFlash_DAP(-2); },
         {{0x81, 0x0D, 0x02, 0x08, 0xFE}},    {0x82, 0x0D, 0x01, 0x08}, 0,      10,    true,   true,  1,        1,    nullptr,   [](T t) { CodeFlashErased(t, 0x08, 0xFE); }},
      {"ClearCodeFlashB_DAP",  On::kDap,    [] { return Lorvex_ClearCodeFlashB_DAP(0x100); },
         {{0x81, 0x0D, 0x01, 0x0F, 0x00}},    {0x82, 0x0D, 0x01, 0x0F}, 0,      10,    true,   true,  1,        1,    nullptr,   [](T t) { CodeFlashErased(t, 0x0F, 0x00); }},
      {"Clear_DAP",            On::kDap,    Lorvex_Clear_DAP,
         {{0x81, 0x02, 0x01, 0x01}},          {0x82, 0x02, 0x01, 0x01}, 0,      10,    false,  true,  1,        1,    WriteCode, [](T t) {
           EXPECT_EQ(t.erases, 1u);
           EXPECT_TRUE(t.code_flash_erases.empty());
           // Reads back the same four bytes that WriteCode wrote; erased flash reads as 0xFF.
           EXPECT_EQ(t.ReadFlash(t.flash_base(), 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
         }},
  };
  // clang-format on
  for (const ExchangeCase& c : cases) Run(c);
}

}  // namespace
}  // namespace lorvex::test
