// SPDX-License-Identifier: MIT OR Apache-2.0
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/rig_files.h"

namespace lorvex::sim::files {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
  // Reads errno, so call this straight after the failed call, before anything overwrites it.
  throw std::system_error(errno, std::generic_category(),
                          "simulated rig: " + what + " " + path.string());
}

}  // namespace

std::string MakeTemporaryFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp writes the name it chose over the six X's in place, so pattern becomes the real path.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void Replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename is atomic but works only within one file system; across two it fails and this throws.
  if (std::rename(from.c_str(), to.c_str()) != 0) Fail("cannot replace", to);
}

// Open descriptors stay out of child processes: a child of a gang run that
// inherited one would hold its parent's lock.
LockFile::LockFile(const std::filesystem::path& path)
    : path_(path), handle_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (handle_ < 0) Fail("cannot open", path);
}

void LockFile::Close() {
  // The handle is marked closed first, so a repeated Close does nothing.
  if (is_open()) close(static_cast<int>(std::exchange(handle_, kClosed)));
}

void LockFile::Lock() {
  while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    // A signal can interrupt the wait; that is no failure, so it starts again.
    if (errno != EINTR) Fail("cannot lock", path_);
  }
}

bool LockFile::TryLock() {
  if (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return true;
  // Another open of the file holds the lock, even one in this same process.
  if (errno == EWOULDBLOCK) return false;
  Fail("cannot lock", path_);
}

}  // namespace lorvex::sim::files
