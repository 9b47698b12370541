// SPDX-License-Identifier: MIT OR Apache-2.0
// A program that does not link the rig, as the library's users are: the
// rig's library comes with the first simulated driver it loads and stays
// when that driver is unloaded, so the probes outlive every reload.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace lorvex::test {
namespace {

using GetDeviceName = const char* (*)(uint32_t);

// The device path the driver beside this program gives for probe 0; the
// driver is unloaded again before it returns.
std::string DevicePathThroughAFreshDriver() {
  const HMODULE driver = LoadLibraryA("TamselDll.dll");
  if (driver == nullptr) return "(driver not loaded)";
  const auto name = reinterpret_cast<GetDeviceName>(
      reinterpret_cast<void*>(GetProcAddress(driver, "TamselGetDeviceName")));
  const char* path = name != nullptr ? name(0) : nullptr;
  std::string copy = path != nullptr ? path : "(no path)";
  FreeLibrary(driver);
  return copy;
}

TEST(WindowsSimRig, TheRigStaysLoadedWhenTheDriverIsUnloaded) {
  ASSERT_EQ(GetModuleHandleA("LorvexSim.dll"), nullptr);
  const std::string first = DevicePathThroughAFreshDriver();
  EXPECT_EQ(GetModuleHandleA("TamselDll.dll"), nullptr);
  EXPECT_NE(GetModuleHandleA("LorvexSim.dll"), nullptr);
  // The rig's device folder is still there, and the next driver meets the
  // same rig.
  EXPECT_TRUE(std::filesystem::exists(first)) << first;
  EXPECT_EQ(DevicePathThroughAFreshDriver(), first);
}

}  // namespace
}  // namespace lorvex::test
