// SPDX-License-Identifier: MIT OR Apache-2.0
// The update's progress bar, moved by time: the library reports no progress
// while it updates. A 20 ms timer adds 1 per tick up to 90, then 1 per half
// second up to 98, where the bar holds until the update ends at 100.
#pragma once

#include <chrono>

namespace lorvex::tarnwick {

class ProgressByTime {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kTimerPeriod{20};
  static constexpr std::chrono::milliseconds kCreepStep{500};
  static constexpr int kCreepFrom = 90;
  static constexpr int kHold = 98;
  static constexpr int kStart = 0;
  static constexpr int kEnd = 100;

  // The update starts: the bar goes to kStart and the timer is started.
  int Start(Clock::time_point now);
  // One tick of the timer with the bar at `position`: where the bar goes.
  // The creep waits by time rather than by pausing, so that the window never
  // blocks.
  int Tick(int position, Clock::time_point now);
  // The update ended: the timer is stopped and the bar goes to kEnd.
  static int Finish() { return kEnd; }

 private:
  Clock::time_point last_step_{};
};

}  // namespace lorvex::tarnwick
