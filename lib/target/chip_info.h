// SPDX-License-Identifier: MIT OR Apache-2.0
// The chip-information block: 20 bytes with no packet header, four words the
// record keeps as they arrive and the chip ID behind them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lorvex::chip_info {

inline constexpr uint32_t kBlockSize = 20;
inline constexpr size_t kIdAt = 16;

// Copies block bytes 0 to 15 into the record's four information words.
void StoreWords(const uint8_t* block);

}  // namespace lorvex::chip_info
