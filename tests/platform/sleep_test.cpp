// SPDX-License-Identifier: MIT OR Apache-2.0
// The library's pause: at least as long as asked, and the calling thread's
// timer slack as it was before.
#include "platform/sleep.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <chrono>

namespace lorvex::test {
namespace {

TEST(Sleep, PausesAtLeastTheTimeAskedAndGivesTheCallersTimerSlackBack) {
  for (const unsigned long slack : {50000UL, 123457UL}) {
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, slack, 0UL, 0UL, 0UL), 0);
    for (const uint32_t ms : {1u, 25u}) {
      const auto start = std::chrono::steady_clock::now();
      platform::SleepMilliseconds(ms);
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
      EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL), static_cast<int>(slack)) << ms;
    }
  }
}

}  // namespace
}  // namespace lorvex::test
