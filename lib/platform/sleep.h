// SPDX-License-Identifier: MIT OR Apache-2.0
#pragma once

#include <cstdint>

namespace lorvex::platform {

// Pauses the calling thread for at least `milliseconds` and, unlike a plain
// timed sleep, not measurably longer: the firmware update makes thousands of
// 1 ms pauses, so overshoot adds up.
void SleepMilliseconds(uint32_t milliseconds);

}  // namespace lorvex::platform
