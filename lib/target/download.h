// SPDX-License-Identifier: MIT OR Apache-2.0
// Flash downloads: the loader upload that the native download and the native
// whole-chip erase share, and the DAP link's loader upload.
#pragma once

#include <cstdint>
#include <span>

#include "target/loaders/flash_loaders.h"

namespace lorvex::download {

// The work buffer that holds the copy of a native loader as it goes out.
inline constexpr uint32_t kLoaderWorkSize = 20'480;

// The loader of a chip type's native download plan and its packet size on
// pipe 2; nullptr for a chip type without a plan.
const FlashLoader* NativeLoaderOf(uint8_t chip_type, uint32_t& packet_size);

// Loader begin, the loader in packets of `packet_size` bytes on pipe 2 (the
// last one filled up with 0xFF), loader end. `work` holds the copy of the
// loader that goes out; it must be at least the loader's length. 0, or the
// first failure: 10002 transport (or a refusal with reason 2), 10001 a
// refusal with reason 1, 5 any other reply.
int32_t UploadNativeLoader(const FlashLoader& loader, uint32_t packet_size,
                           std::span<uint8_t> work);

// The download behind Lorvex_Download, from an image already in memory:
// `length` bytes of `image` go to the flash start of the selected chip.
// `image` may be changed: the information block is filled up to its size,
// so the span must hold that much. Results as Lorvex_Download's, 4 for an
// empty image.
int32_t ProgramNativeImage(int32_t operation, int32_t chip_type_argument, int32_t region_flag,
                           std::span<uint8_t> image, uint32_t length,
                           std::span<uint8_t> loader_work);

// The download behind Lorvex_Download_DAP, from memory. The probe programs
// whole units of 256 bytes: `image` must hold `length` rounded up to one,
// and the bytes added are set to 0xFF. Results as Lorvex_Download_DAP's.
int32_t ProgramDapImage(int32_t operation, int32_t loader_kind, std::span<uint8_t> image,
                        uint32_t length);

// Whether a loader kind is programmed over the DAP link.
bool IsDapLoaderKind(int32_t kind);

}  // namespace lorvex::download

namespace lorvex {

// Loader begin, then the descriptor table as one 64-byte packet and the code
// in 64-byte packets (the last one only its remainder), with no reply read
// after them. 0; 3 for a missing table or code; 10002 a failed transfer (a
// closed link included); 10001 a refusal with reason 1; 6 any other reply to
// the loader begin.
int32_t UploadDapLoader(const uint8_t* table, uint32_t table_size, const uint8_t* code,
                        uint32_t code_size);

}  // namespace lorvex
