// SPDX-License-Identifier: MIT OR Apache-2.0
// LorvexDll.dll stays loaded once loaded: a FreeLibrary that gives back the
// only reference leaves it mapped, and its code callable.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "lorvex/lorvex.h"

namespace lorvex::test {
namespace {

TEST(WindowsPin, FreeLibraryLeavesTheLibraryLoaded) {
  ASSERT_EQ(GetModuleHandleA("LorvexDll.dll"), nullptr) << "loaded before the test loads it";
  HMODULE library = LoadLibraryA("LorvexDll.dll");
  ASSERT_NE(library, nullptr) << GetLastError();
  // The program does not link the library: its exports are reached only
  // through this module handle.
  const auto enum_link = reinterpret_cast<decltype(&Lorvex_EnumLink)>(
      reinterpret_cast<void*>(GetProcAddress(library, "Lorvex_EnumLink")));
  ASSERT_NE(enum_link, nullptr);

  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA("LorvexDll.dll"), library);
  // No driver library beside this program: no probe is counted.
  EXPECT_EQ(enum_link(), 0);

  // Loaded again, it is the same module; freed more often than loaded, it
  // stays all the same.
  EXPECT_EQ(LoadLibraryA("LorvexDll.dll"), library);
  FreeLibrary(library);
  FreeLibrary(library);
  EXPECT_EQ(GetModuleHandleA("LorvexDll.dll"), library);
}

}  // namespace
}  // namespace lorvex::test
