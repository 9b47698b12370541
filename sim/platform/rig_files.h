// SPDX-License-Identifier: MIT OR Apache-2.0
// What the rig needs of the operating system's files: a private temporary
// folder, a file replaced in one step, and lock files that processes take in
// turn. One source per system (rig_files_posix.cpp, rig_files_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace lorvex::sim::files {

// A new folder of this process's own under the system's temporary folder;
// empty when none could be made.
std::string MakeTemporaryFolder(const std::string& prefix);

// Puts `from` in the place of `to` in one step: a reader opens either the old
// or the new file, never a part of one. Throws std::system_error.
void Replace(const std::filesystem::path& from, const std::filesystem::path& to);

// An open lock file. Its lock belongs to the open file, so that closing it
// (or the process ending) gives the lock back. Child processes do not inherit
// it.
class LockFile {
 public:
  LockFile() = default;
  // Opens (and creates) the file. Throws std::system_error.
  explicit LockFile(const std::filesystem::path& path);
  ~LockFile() { Close(); }
  LockFile(LockFile&& other) noexcept
      : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {}
  LockFile& operator=(LockFile&& other) noexcept {
    if (this != &other) {
      Close();
      path_ = std::move(other.path_);
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  bool is_open() const { return handle_ != kClosed; }
  // Waits for the lock. Throws std::system_error.
  void Lock();
  // Takes the lock if no other process holds it; false when one does.
  // Throws std::system_error for anything else.
  bool TryLock();

 private:
  // The system's own part: releases the lock and the file.
  void Close();
  static constexpr intptr_t kClosed = -1;
  std::filesystem::path path_;
  intptr_t handle_ = kClosed;
};

}  // namespace lorvex::sim::files
