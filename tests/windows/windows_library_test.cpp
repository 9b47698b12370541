// SPDX-License-Identifier: MIT OR Apache-2.0
// The library on Windows through its exports, with no driver library to be
// found and no probe on the system.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "lorvex/lorvex.h"

namespace lorvex::test {
namespace {

TEST(WindowsLibrary, WithNoDriverAndNoProbeEveryLinkReportsItsNotFoundCode) {
  struct Case {
    const char* name;
    int32_t (*call)();
    int32_t result;
  };
  const Case cases[] = {
      {"EnumLink", [] { return Lorvex_EnumLink(); }, 0},
      {"OpenDevice", [] { return Lorvex_OpenDevice(); }, 1},
      {"GetIAPType", [] { return Lorvex_GetIAPType(); }, 100},
      {"GetDeviceMode", [] { return Lorvex_GetDeviceMode(); }, 1},
      {"CloseDevice", [] { return Lorvex_CloseDevice(); }, 0},
      {"EnumLink_DAP", [] { return Lorvex_EnumLink_DAP(); }, 0},
      {"OpenDevice_DAP", [] { return Lorvex_OpenDevice_DAP(); }, 1},
      {"GetDeviceMode_DAP", [] { return Lorvex_GetDeviceMode_DAP(); }, 10002},
      {"SearchArmLink", [] { return Lorvex_SearchArmLink(); }, 1},
      {"ChangeArmToRvLink", [] { return Lorvex_ChangeArmToRvLink(); }, 1},
      {"GetArmLinkVersion", [] { return Lorvex_GetArmLinkVersion(); }, 0},
      {"SearchAndSetArmLink", [] { return Lorvex_SearchAndSetArmLink(); }, 1},
      {"CloseArmLink", [] { return Lorvex_CloseArmLink(); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
}

}  // namespace
}  // namespace lorvex::test
