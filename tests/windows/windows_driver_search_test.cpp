// SPDX-License-Identifier: MIT OR Apache-2.0
// Where the library looks for the driver libraries it loads by name: beside
// itself first, then the system's safe search and PATH, never the current
// folder.
// The program sits in a folder with no driver and does not link the library:
// each case loads it from where the case needs it (a case runs in a process
// of its own).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "lorvex/lorvex.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

// Copies `name` from `from` into the folder.
bool Copy(const TempFolder& folder, const std::string& from, const char* name) {
  std::error_code error;
  return std::filesystem::copy_file(std::filesystem::path(from) / name, folder.path() / name,
                                    error);
}

using TypeQuery = decltype(&Lorvex_GetIAPType);

TypeQuery Bind(HMODULE library) {
  return reinterpret_cast<TypeQuery>(
      reinterpret_cast<void*>(GetProcAddress(library, "Lorvex_GetIAPType")));
}

// The stub driver answers the type query with 18, as a probe in its boot
// loader does; with no driver loaded the link does not open (100).
TEST(DriverSearch, TheDriversBesideTheLibraryAreFoundFromAProgramElsewhere) {
  const TempFolder folder;
  ASSERT_TRUE(Copy(folder, LORVEX_TEST_LIB_DIR, "LorvexDll.dll"));
  ASSERT_TRUE(Copy(folder, LORVEX_TEST_STUB_DIR, "TamselDll.dll"));
  ASSERT_TRUE(Copy(folder, LORVEX_TEST_STUB_DIR, "VantrelDll.dll"));
  const HMODULE library = LoadLibraryA((folder.path() / "LorvexDll.dll").string().c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  const TypeQuery type_query = Bind(library);
  ASSERT_NE(type_query, nullptr);
  EXPECT_EQ(type_query(), 18);
}

TEST(DriverSearch, ADriverInTheCurrentFolderIsNotLoaded) {
  const TempFolder folder;
  ASSERT_TRUE(Copy(folder, LORVEX_TEST_STUB_DIR, "TamselDll.dll"));
  ASSERT_TRUE(Copy(folder, LORVEX_TEST_STUB_DIR, "VantrelDll.dll"));
  ASSERT_TRUE(SetCurrentDirectoryA(folder.path().string().c_str()));
  // Nor through a folder PATH names relative to it.
  const char* path = std::getenv("PATH");
  SetEnvironmentVariableA("PATH", (std::string(".;") + (path != nullptr ? path : "")).c_str());
  // From the build's library folder, which holds no driver.
  const HMODULE library = LoadLibraryA(LORVEX_TEST_LIB_DIR "\\LorvexDll.dll");
  ASSERT_NE(library, nullptr) << GetLastError();
  const TypeQuery type_query = Bind(library);
  ASSERT_NE(type_query, nullptr);
  EXPECT_EQ(type_query(), 100);
  EXPECT_EQ(GetModuleHandleA("TamselDll.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("VantrelDll.dll"), nullptr);
  SetCurrentDirectoryA(LORVEX_TEST_LIB_DIR);  // the folder may go
}

}  // namespace
}  // namespace lorvex::test
