// SPDX-License-Identifier: MIT OR Apache-2.0
// What the target exports give, with nothing sent, when their link is not
// open, when the probe's model code is too low and when an argument is out
// of range, and which of these comes first.
#include "exchange_fixture.h"

namespace lorvex::test {
namespace {

TEST_F(TargetExchange, ClosedLinksLowModelCodesAndValuesOutOfRangeSendNothing) {
  constexpr std::optional<uint8_t> kNoQuery;
  const struct {
    const char* name;
    int32_t (*call)();
    bool open;                     // both links, or neither
    std::optional<uint8_t> model;  // recorded by a version query before
    int32_t result;
  } cases[] = {
      // First, while no version query has recorded a model code in this
      // process.
      {"ClearCodeFlash, never queried", [] { return Lorvex_ClearCodeFlash(1); }, true, kNoQuery,
       100},
      {"Opt50VOut_DAP, never queried", [] { return Lorvex_Opt50VOut_DAP(1); }, false, kNoQuery,
       100},

      // Closed links, model code 2.
      {"Reset", Lorvex_Reset, false, 2, 2},
      {"Reset_DAP", Lorvex_Reset_DAP, false, 2, 10002},
      {"Clear_DAP", Lorvex_Clear_DAP, false, 2, 10002},
      {"ClearCodeFlash", [] { return Lorvex_ClearCodeFlash(1); }, false, 2, 2},
      {"ClearCodeFlashB", [] { return Lorvex_ClearCodeFlashB(1); }, false, 2, 2},
      {"ClearCodeFlash_DAP", [] { return Lorvex_ClearCodeFlash_DAP(1); }, false, 2, 10002},
      {"ClearCodeFlashB_DAP", [] { return Lorvex_ClearCodeFlashB_DAP(1); }, false, 2, 10002},
      {"CheckReadPro", Lorvex_CheckReadPro, false, 2, 2},
      {"CheckReadPro_DAP", Lorvex_CheckReadPro_DAP, false, 2, 10002},
      {"DisableReadPro", Lorvex_DisableReadPro, false, 2, 2},
      {"EnableReadPro", Lorvex_EnableReadPro, false, 2, 2},
      {"DisableReadPro_Ex", [] { return Lorvex_DisableReadPro_Ex(3, nullptr); }, false, 2, 2},
      {"EnableReadPro_Ex", [] { return Lorvex_EnableReadPro_Ex(3, nullptr); }, false, 2, 2},
      {"DisableReadPro_DAP", [] { return Lorvex_DisableReadPro_DAP(3, nullptr); }, false, 2, 10002},
      {"EnableReadPro_DAP", [] { return Lorvex_EnableReadPro_DAP(3, nullptr); }, false, 2, 10002},
      {"CheckQE", Lorvex_CheckQE, false, 2, 2},
      {"CheckQE_DAP", Lorvex_CheckQE_DAP, false, 2, 10002},
      {"EnableQE", Lorvex_EnableQE, false, 2, 1},
      {"EnableQE_DAP", Lorvex_EnableQE_DAP, false, 2, 10002},
      {"GetROMRAM", Lorvex_GetROMRAM, false, 2, 101},
      {"GetROMRAM_DAP", Lorvex_GetROMRAM_DAP, false, 2, 10002},
      {"SetROMRAM", [] { return Lorvex_SetROMRAM(3); }, false, 2, 101},
      {"Opt33VOut", [] { return Lorvex_Opt33VOut(1); }, false, 2, 1},
      {"Opt50VOut", [] { return Lorvex_Opt50VOut(1); }, false, 2, 1},
      {"Opt33VOut_DAP", [] { return Lorvex_Opt33VOut_DAP(1); }, false, 2, 10002},
      {"Opt50VOut_DAP", [] { return Lorvex_Opt50VOut_DAP(1); }, false, 2, 10002},
      {"SetTwolineLowSpeed", [] { return Lorvex_SetTwolineLowSpeed(1, 1); }, false, 2, 1},
      {"OptEnd", Lorvex_OptEnd, false, 2, 1},
      {"DisableDebug", Lorvex_DisableDebug, false, 2, 2},

      // Model code below 2: the native forms look at the link first, the
      // DAP forms at the model code.
      {"ClearCodeFlash", [] { return Lorvex_ClearCodeFlash(1); }, false, 0, 2},
      {"ClearCodeFlash_DAP", [] { return Lorvex_ClearCodeFlash_DAP(1); }, false, 0, 100},
      {"ClearCodeFlashB_DAP", [] { return Lorvex_ClearCodeFlashB_DAP(1); }, false, 1, 100},
      {"Opt33VOut", [] { return Lorvex_Opt33VOut(1); }, false, 0, 1},
      {"Opt33VOut_DAP", [] { return Lorvex_Opt33VOut_DAP(1); }, false, 0, 100},
      {"Opt50VOut_DAP", [] { return Lorvex_Opt50VOut_DAP(0); }, false, 1, 100},
      {"ClearCodeFlash", [] { return Lorvex_ClearCodeFlash(1); }, true, 0, 100},
      {"ClearCodeFlashB", [] { return Lorvex_ClearCodeFlashB(1); }, true, 1, 100},
      {"ClearCodeFlash_DAP", [] { return Lorvex_ClearCodeFlash_DAP(1); }, true, 0, 100},
      {"ClearCodeFlashB_DAP", [] { return Lorvex_ClearCodeFlashB_DAP(1); }, true, 1, 100},
      {"Opt33VOut", [] { return Lorvex_Opt33VOut(0); }, true, 1, 100},
      {"Opt50VOut", [] { return Lorvex_Opt50VOut(1); }, true, 0, 100},
      {"Opt33VOut_DAP", [] { return Lorvex_Opt33VOut_DAP(1); }, true, 0, 100},
      {"Opt50VOut_DAP", [] { return Lorvex_Opt50VOut_DAP(1); }, true, 1, 100},

      // The configuration is tested whole, once the link is open.
      {"SetROMRAM 4", [] { return Lorvex_SetROMRAM(4); }, true, 2, 102},
      {"SetROMRAM 0x103", [] { return Lorvex_SetROMRAM(0x103); }, true, 2, 102},
      {"SetROMRAM -1", [] { return Lorvex_SetROMRAM(-1); }, true, 2, 102},
      {"SetROMRAM 4, closed", [] { return Lorvex_SetROMRAM(4); }, false, 2, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.model, c.open);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_TRUE(rig().transfers.empty());
  }
}

}  // namespace
}  // namespace lorvex::test
