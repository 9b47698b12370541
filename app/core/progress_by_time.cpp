// SPDX-License-Identifier: MIT OR Apache-2.0
#include "progress_by_time.h"

namespace lorvex::tarnwick {

int ProgressByTime::Start(Clock::time_point now) {
  last_step_ = now;
  return kStart;
}

int ProgressByTime::Tick(int position, Clock::time_point now) {
  if (position < kCreepFrom) {
    // The half second of the first creep step counts from reaching 90.
    if (position + 1 == kCreepFrom) last_step_ = now;
    return position + 1;
  }
  if (position < kHold) {
    if (now - last_step_ < kCreepStep) return position;
    last_step_ = now;
    return position + 1;
  }
  return kHold;
}

}  // namespace lorvex::tarnwick
