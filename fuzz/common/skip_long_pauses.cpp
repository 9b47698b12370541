// SPDX-License-Identifier: MIT OR Apache-2.0
// The library's fixed waits for the probe (300 ms before a memory read's
// data, 200 ms after a DAP loader upload, 400 ms between open attempts) are
// time a simulated probe never needs, and they would hold a fuzz target to a
// few calls a second. This stand-in for the C library's clock_nanosleep ends
// every wait longer than the library's short, exact pauses at once; no result
// depends on how long a wait took.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr long long kLongestKeptNs = 25'000'000;

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}
}  // namespace

extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                               timespec* remain) {
  long long wait = Nanoseconds(*request);
  if ((flags & TIMER_ABSTIME) != 0) {
    timespec now{};
    clock_gettime(clock, &now);
    wait -= Nanoseconds(now);
  }
  if (wait > kLongestKeptNs) return 0;
  return syscall(SYS_clock_nanosleep, clock, flags, request, remain) == 0 ? 0 : errno;
}
