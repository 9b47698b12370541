// SPDX-License-Identifier: MIT OR Apache-2.0
// The target resets, for the exports that reset after changing the target.
#pragma once

#include <cstdint>

namespace lorvex::erase_reset {

int32_t Reset();
int32_t ResetDap();

}  // namespace lorvex::erase_reset
