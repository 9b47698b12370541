// SPDX-License-Identifier: MIT OR Apache-2.0
// The library on Windows with a driver library beside the program (the stub
// of stub_driver.cpp): loaded by name, its entry points bound, probe 0 asked.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "lorvex/lorvex.h"

namespace lorvex::test {
namespace {

using StubWritesFn = const char* (*)();

std::string StubWrites() {
  const HMODULE stub = GetModuleHandleA("TamselDll.dll");
  if (stub == nullptr) return "(driver not loaded)";
  const auto writes =
      reinterpret_cast<StubWritesFn>(reinterpret_cast<void*>(GetProcAddress(stub, "StubWrites")));
  return writes == nullptr ? "(no StubWrites)" : writes();
}

TEST(WindowsLibrary, TheTypeQueryLoadsTheDriverBesideTheProgramAndAsksProbeZero) {
  Lorvex_SetLinkIndex(5);
  EXPECT_EQ(Lorvex_GetIAPType(), 18);
  EXPECT_EQ(StubWrites(), "1:810f0102;");
  // The next query unloads the driver and loads it afresh: the stub's record
  // starts again.
  EXPECT_EQ(Lorvex_GetIAPType(), 18);
  EXPECT_EQ(StubWrites(), "1:810f0102;");
}

TEST(WindowsLibrary, AnOpenAtAnIndexWithNoProbeFailsAndUnloadsTheDriver) {
  Lorvex_SetLinkIndex(3);
  EXPECT_EQ(Lorvex_OpenDevice(), 2);
  EXPECT_EQ(GetModuleHandleA("VantrelDll.dll"), nullptr);
  EXPECT_EQ(Lorvex_GetDeviceMode(), 1);
}

}  // namespace
}  // namespace lorvex::test
