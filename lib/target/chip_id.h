// SPDX-License-Identifier: MIT OR Apache-2.0
// DecodeChipId: what a chip-type code and the four ID bytes the probe reports
// say about the target's flash. No I/O; the callers store the outcome.
#pragma once

#include <cstdint>
#include <span>

#include "lorvex/lorvex.h"

namespace lorvex {

// Results of the decode.
inline constexpr int32_t kDecodeOk = 0;
inline constexpr int32_t kDecodeUnknownType = 2;
inline constexpr int32_t kDecodeUnknownId = 3;

// Sets `variant` and `clear_blocked` to 0, then writes the flash size, start,
// variant and `clear_blocked` the chip type's row gives for the ID. Fields a
// refusing row leaves alone keep their values.
int32_t DecodeChipId(uint8_t chip_type, std::span<const uint8_t, 4> id, ChipRecord& record,
                     uint32_t& clear_blocked);

}  // namespace lorvex
