// SPDX-License-Identifier: MIT OR Apache-2.0
// LoadFirmwareImage: a BIN or Intel HEX file placed into a caller-owned
// buffer. The kind is chosen by the file name (".HEX" before ".BIN", anywhere
// in the path, without regard to case). The file is read here; its bytes are
// placed by ParseFirmwareImage (image_parse.h), which the updater window
// shares.
#pragma once

#include <cstdint>

#include "probe/image_parse.h"

namespace lorvex {

// Loads `path` into `buffer` (never past `capacity`). On success returns true
// with `*length` a multiple of 4; on failure returns false with `*length` 0.
// Sets the session's image start address: 0 for BIN, for HEX the lowest
// address of a data record below 0x08000000 (0 when there is none).
bool LoadFirmwareImage(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length);

}  // namespace lorvex
