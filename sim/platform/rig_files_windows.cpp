// SPDX-License-Identifier: MIT OR Apache-2.0
#include <windows.h>

#include <atomic>
#include <system_error>
#include <utility>

#include "platform/rig_files.h"

namespace lorvex::sim::files {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path,
                       DWORD error = GetLastError()) {
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          "simulated rig: " + what + " " + path.string());
}

HANDLE Handle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::string MakeTemporaryFolder(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        base / (prefix + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount()));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder.string();
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

// A reader that has the old file open keeps it from being replaced for that
// moment: the replace tries again for a while before it gives up.
void Replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    const DWORD error = GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!held || attempt == 500) Fail("cannot replace", to, error);
    Sleep(2);
  }
}

// Handles are made uninheritable (no security attributes), so child
// processes do not hold the lock.
LockFile::LockFile(const std::filesystem::path& path) : path_(path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("cannot open", path);
  handle_ = reinterpret_cast<intptr_t>(file);
}

// Closing the handle releases the byte range it locked.
void LockFile::Close() {
  if (is_open()) CloseHandle(Handle(std::exchange(handle_, kClosed)));
}

void LockFile::Lock() {
  OVERLAPPED at{};
  if (!LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    Fail("cannot lock", path_);
  }
}

bool LockFile::TryLock() {
  OVERLAPPED at{};
  if (LockFileEx(Handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &at)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  Fail("cannot lock", path_, error);
}

}  // namespace lorvex::sim::files
