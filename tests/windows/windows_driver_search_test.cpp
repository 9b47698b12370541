// SPDX-License-Identifier: MIT OR Apache-2.0
// Where the library looks for the driver libraries it loads by name: beside
// itself first, then the system's safe search and PATH, never the current
// folder.
// The program sits in a folder with no driver and does not link the library:
// each case loads it from where the case needs it (a case runs in a process
// of its own).
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lorvex/lorvex.h"

namespace lorvex::test {
namespace {

// A folder of its own in the temporary folder, removed with what it holds.
class Folder {
 public:
  Folder() {
    std::array<char, MAX_PATH + 1> temp{};
    GetTempPathA(static_cast<DWORD>(temp.size()), temp.data());
    path_ = std::string(temp.data()) + "lorvex-search-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~Folder() {
    for (const std::string& file : copied_) DeleteFileA(file.c_str());
    RemoveDirectoryA(path_.c_str());
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool Copy(const std::string& from_folder, const char* name) {
    const std::string to = path_ + "\\" + name;
    copied_.push_back(to);
    return CopyFileA((from_folder + "\\" + name).c_str(), to.c_str(), FALSE) != 0;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> copied_;
};

using TypeQuery = decltype(&Lorvex_GetIAPType);

TypeQuery Bind(HMODULE library) {
  return reinterpret_cast<TypeQuery>(
      reinterpret_cast<void*>(GetProcAddress(library, "Lorvex_GetIAPType")));
}

// The stub driver answers the type query with 18, as a probe in its boot
// loader does; with no driver loaded the link does not open (100).
TEST(DriverSearch, TheDriversBesideTheLibraryAreFoundFromAProgramElsewhere) {
  Folder folder;
  ASSERT_TRUE(folder.Copy(LORVEX_TEST_LIB_DIR, "LorvexDll.dll"));
  ASSERT_TRUE(folder.Copy(LORVEX_TEST_STUB_DIR, "TamselDll.dll"));
  ASSERT_TRUE(folder.Copy(LORVEX_TEST_STUB_DIR, "VantrelDll.dll"));
  const HMODULE library = LoadLibraryA((folder.path() + "\\LorvexDll.dll").c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  const TypeQuery type_query = Bind(library);
  ASSERT_NE(type_query, nullptr);
  EXPECT_EQ(type_query(), 18);
}

TEST(DriverSearch, ADriverInTheCurrentFolderIsNotLoaded) {
  Folder folder;
  ASSERT_TRUE(folder.Copy(LORVEX_TEST_STUB_DIR, "TamselDll.dll"));
  ASSERT_TRUE(folder.Copy(LORVEX_TEST_STUB_DIR, "VantrelDll.dll"));
  ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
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
