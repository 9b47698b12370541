// SPDX-License-Identifier: MIT OR Apache-2.0
// The simulated rig kept in a folder (LORVEX_SIM_STATE) on Windows: runs of
// this program as separate processes meet one probe, which only one of them
// holds open at a time and which keeps what the last holder flashed. The
// state folder's tests of the command-line tool (tests/sim/) cover the rest
// on Linux.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "temp_folder.h"

namespace lorvex::test {
namespace {

constexpr const char* kRole = "LORVEX_TEST_STATE_ROLE";
constexpr uint32_t kFlashAt = 0x08000100;

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> bytes(300);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Sets a variable for this process's runtime and for its children.
void SetVariable(const char* name, const std::string& value) {
  _putenv_s(name, value.c_str());
  SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// What a child run does with the rig of the folder it inherited: 0 when it
// found what its role expects, 1 when not.
int RunChild(const std::string& role) {
  sim::Rig& rig = sim::Rig::Instance();
  rig.ConfigureFromEnvironment();
  if (role == "busy") {
    errno = 0;
    return rig.NativeOpen("child", 0) == -1 && errno == EBUSY ? 0 : 1;
  }
  if (role == "flashed") {
    if (rig.NativeOpen("child", 0) <= 0) return 1;
    const bool same = rig.probe(0).target().ReadFlash(kFlashAt, 300) == Pattern();
    rig.NativeClose(0);
    return same ? 0 : 1;
  }
  return 1;
}

// A child run acts and ends before any test starts.
[[maybe_unused]] const int kChild = [] {
  if (const char* role = std::getenv(kRole); role != nullptr && *role != '\0') {
    ExitProcess(static_cast<UINT>(RunChild(role)));
  }
  return 0;
}();

// Runs this program as a child with the role, and gives its exit code.
DWORD RunAsChild(const std::string& role) {
  char program[MAX_PATH];
  if (GetModuleFileNameA(nullptr, program, MAX_PATH) == 0) return 100;
  SetVariable(kRole, role);
  std::string command = std::string("\"") + program + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetVariable(kRole, "");
  if (!started) return 101;
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 102;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return code;
}

TEST(WindowsStateFolder, AProbeHeldByOneProcessIsBusyForTheNextAndKeepsWhatItFlashed) {
  TempFolder files;
  ASSERT_FALSE(files.path().empty());
  SetVariable("LORVEX_SIM_STATE", (files.path() / "rig").string());
  sim::Rig& rig = sim::Rig::Instance();
  rig.ConfigureFromEnvironment();
  ASSERT_EQ(rig.probe_count(), 1u);
  ASSERT_GT(rig.NativeOpen("test", 0), 0);
  rig.probe(0).target().WriteFlash(kFlashAt, Pattern());

  EXPECT_EQ(RunAsChild("busy"), 0u) << "another process opened the probe this one holds";
  rig.NativeClose(0);
  EXPECT_EQ(RunAsChild("flashed"), 0u) << "the next process did not meet the flashed content";

  // The child gave the probe back: this process takes it again.
  EXPECT_GT(rig.NativeOpen("test", 0), 0);
  rig.NativeClose(0);
  rig.Reset();
  SetVariable("LORVEX_SIM_STATE", "");
}

}  // namespace
}  // namespace lorvex::test
