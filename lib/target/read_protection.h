// SPDX-License-Identifier: MIT OR Apache-2.0
// Read protection of the target: the native status query, which the
// download asks before it programs, and the option image that the
// option-carrying protection changes send.
#pragma once

#include <array>
#include <cstdint>

#include "lorvex/lorvex.h"

namespace lorvex::read_protection {

using OptionImage = std::array<uint8_t, 7>;

// Seven bytes 0xFF, with the bits and bytes the chip type takes from the
// record written over them. A chip type that takes nothing leaves the record
// unread, so it may be null then.
OptionImage BuildOptionImage(int32_t chip_type, const ReadProOptions* options);

// Whether the chip type's option image is made from the caller's record.
bool TakesOptions(int32_t chip_type);

// kReadProtected or kNotReadProtected, or a failure code.
int32_t CheckNative();

}  // namespace lorvex::read_protection
