// SPDX-License-Identifier: MIT OR Apache-2.0
// The native link: the maker's driver library, loaded by name, moving bytes
// by device index and pipe. Nothing else in the library calls the driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link_ops.h"

namespace lorvex::native {

inline constexpr uint32_t kCommandPipe = 1;  // CommandPacket requests and replies
inline constexpr uint32_t kDataPipe = 2;     // boot loader, flash routines, image and memory data

enum class OpenForm {
  kSelectedIndex,  // through the Vantrel driver at the selected link index
  kIndexZero,      // through the Tamsel driver at index 0
};

// Result 0 opened, 1 library not loaded, 2 device not opened.
int32_t OpenStep(OpenForm form);

// Unloads any driver library, then opens through the Tamsel driver at index 0.
// Callers test Session().NativeOpen() afterwards, not a result.
void ReopenAtIndexZero();

// Closes the device if it is open; the driver library stays loaded.
void Close();

// Both fail, without a driver call, while the link is closed.
bool Write(uint32_t pipe, const uint8_t* bytes, uint32_t count);
// On success `received` holds the number of bytes the driver delivered, never
// more than `space`.
bool Read(uint32_t pipe, uint8_t* buffer, uint32_t space, uint32_t& received);

// The command table's calls: requests and replies on the command pipe.
extern const LinkOps kLinkOps;

}  // namespace lorvex::native
