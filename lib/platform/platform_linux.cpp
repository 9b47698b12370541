// SPDX-License-Identifier: MIT OR Apache-2.0
// The library's only contact with the operating system on Linux.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <string>

#include "platform/dynamic_library.h"
#include "platform/file.h"
#include "platform/hid_report.h"
#include "platform/sleep.h"

namespace lorvex::platform {

const char* DriverFileName(DriverLibrary which) {
  // The Windows build loads "VantrelDll.dll" and "TamselDll.dll".
  return which == DriverLibrary::kVantrel ? "libVantrelDll.so" : "libTamselDll.so";
}

LibraryHandle LoadLibrary(const char* file_name) {
  // The driver names hold no slash, so the dynamic loader looks along its own search path.
  // RTLD_NOW resolves the driver's functions here, so one that lacks a dependency gives nullptr
  // instead of failing at a later call; RTLD_LOCAL keeps its symbols from satisfying other
  // libraries.
  return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void UnloadLibrary(LibraryHandle handle) {
  if (handle != nullptr) dlclose(handle);
}

void* FindSymbol(LibraryHandle handle, const char* name) {
  return dlsym(handle, name);
}

int LastError() {
  // errno belongs to the calling thread and any later system call may overwrite it, so read it
  // straight after the driver call.
  return errno;
}
void ClearLastError() {
  errno = 0;
}
void SetLastErrorValue(int error) {
  errno = error;
}

namespace {

constexpr long kNanosPerSecond = 1000000000L;

// One carry is enough, as both nanosecond parts are below a second: 999,500,000 ns plus 1 ms gives
// 1,000,500,000, which becomes one more second and 500,000 ns.
timespec Plus(timespec t, long nanoseconds) {
  t.tv_sec += static_cast<time_t>(nanoseconds / kNanosPerSecond);
  t.tv_nsec += nanoseconds % kNanosPerSecond;
  if (t.tv_nsec >= kNanosPerSecond) {
    t.tv_sec += 1;
    t.tv_nsec -= kNanosPerSecond;
  }
  return t;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The kernel wakes a sleeper some tens of microseconds late; short pauses
// sleep until this much before their deadline and spin the rest.
constexpr long kSpinMarginNs = 150000;
constexpr uint32_t kSpinUpToMs = 20;

}  // namespace

void SleepMilliseconds(uint32_t milliseconds) {
  // The default timer slack (50 us) would stretch every 1 ms pause by 5 %.
  // The caller's thread gets its own slack back afterwards: the library must
  // not change a host thread's settings for good.
  const int caller_slack = prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
  // A slack of 1 ns is the smallest that can be asked for; 0 would select the thread's default
  // instead.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  struct RestoreSlack {
    int slack;
    ~RestoreSlack() {
      // Runs on both ways out of the function. A failed query left -1 here, which must not be set
      // as a slack.
      if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0UL, 0UL, 0UL);
    }
  } restore{caller_slack};
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const timespec deadline = Plus(now, static_cast<long>(milliseconds) * 1000000L);
  const bool spin = milliseconds <= kSpinUpToMs;
  // A 1 ms pause sleeps for 850,000 ns and spins through the last 150,000; one of 21 ms sleeps
  // right up to its deadline.
  const timespec wake =
      spin ? Plus(now, static_cast<long>(milliseconds) * 1000000L - kSpinMarginNs) : deadline;
  // The wake time is absolute, so a sleep cut short by a signal resumes towards the same moment
  // and doesn't grow longer. The call returns its error directly, not through errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
  }
  if (!spin) return;
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while (Before(now, deadline));
}

FileHandle OpenDeviceFile(const char* path) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  return fd < 0 ? kInvalidFile : static_cast<FileHandle>(fd);
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile) close(static_cast<int>(file));
}

FileBlock ReadWholeFile(const char* path, size_t max_size) {
  FileBlock block;
  if (path == nullptr) return block;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return block;
  struct stat info {};
  // The checks use the open descriptor, so they concern the very file that is read. The size must
  // be known to be positive before it is cast to unsigned.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<uintmax_t>(info.st_size) <= max_size) {
    const auto size = static_cast<size_t>(info.st_size);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    size_t done = 0;
    while (bytes && done < size) {
      const ssize_t got = read(fd, bytes.get() + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      // End of file before `size` bytes means the file shrank meanwhile; the block then stays
      // empty rather than partly filled.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    if (bytes && done == size) {
      block.bytes = std::move(bytes);
      block.size = size;
    }
  }
  close(fd);
  return block;
}

int WriteFileSafely(const char* path, const uint8_t* bytes, size_t size) {
  if (path == nullptr || *path == '\0') return EINVAL;
  std::string part;
  try {
    part = std::string(path) + ".part";
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  // The part file lies in the target's folder because rename cannot cross file systems. O_TRUNC
  // drops what an interrupted earlier write left.
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < size && error == 0;) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so a reason is supplied to end the loop.
      error = n < 0 ? errno : ENOSPC;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(part.c_str(), path) != 0) error = errno;
  // Up to the rename an older file at `path` is untouched, so a failure costs only the part file.
  if (error != 0) unlink(part.c_str());
  return error;
}

void RemoveFile(const char* path) {
  if (path != nullptr) unlink(path);
}

std::optional<HidReportLayout> ReadHidReportLayout(const char* path) {
  if (path == nullptr) return std::nullopt;
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<HidReportLayout> layout;
  int size = 0;
  // The kernel structure holds at most HID_MAX_DESCRIPTOR_SIZE bytes, so this bound keeps the span
  // below inside it.
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE) {
    // The ioctl takes the length to copy in the structure it fills.
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<uint32_t>(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) == 0) {
      layout = ParseHidReportDescriptor({descriptor.value, static_cast<size_t>(size)});
    }
  }
  close(fd);
  return layout;
}

}  // namespace lorvex::platform
