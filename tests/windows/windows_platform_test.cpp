// SPDX-License-Identifier: MIT OR Apache-2.0
// The platform layer's Windows side: the version table read by the
// system's own reader, and the pause.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile.h"
#include "platform/sleep.h"

namespace lorvex::test {
namespace {

// Gives each test one .ini path in the temporary folder, with the process ID in its name so that
// test processes running side by side don't share a file. The file exists only once Write has run.
class VersionTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    path_ = std::filesystem::path(folder) /
            ("lorvex-table-" + std::to_string(GetCurrentProcessId()) + ".ini");
  }
  void TearDown() override {
    // With an error code passed, a failed removal is not thrown out of TearDown.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string Write(const std::string& text) {
    // Binary mode keeps each \r\n as given; the temporary stream closes at the end of this
    // statement, so the text is on disk before the path is returned.
    std::ofstream(path_, std::ios::binary) << text;
    return path_.string();
  }
  std::filesystem::path path_;
};

TEST_F(VersionTable, TheSystemReaderFindsTheKeyOfTheSectionWithoutRegardToCase) {
  // The 3 under [Other] is a decoy: a reader that ignored sections would return it instead of 27.
  const std::string table = Write("[Other]\r\nCindralVer=3\r\n[Default]\r\ncindralver = 27\r\n");
  EXPECT_EQ(platform::ReadProfileInt(table.c_str(), "Default", "CindralVer"), 27);
  EXPECT_EQ(platform::ReadProfileInt(table.c_str(), "Default", "DovrinVer"), 0);
  EXPECT_EQ(platform::ReadProfileInt((table + ".missing").c_str(), "Default", "CindralVer"), 0);
  EXPECT_EQ(platform::ReadProfileInt(nullptr, "Default", "CindralVer"), 0);
  EXPECT_EQ(platform::ReadProfileInt("", "Default", "CindralVer"), 0);
}

TEST(WindowsPlatform, APauseLastsAtLeastTheTimeAsked) {
  for (const uint32_t ms : {1u, 2u, 25u}) {
    const auto start = std::chrono::steady_clock::now();
    platform::SleepMilliseconds(ms);
    // Only the lower bound is checked, since a loaded system may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms;
  }
}

}  // namespace
}  // namespace lorvex::test
