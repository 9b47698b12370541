// SPDX-License-Identifier: MIT OR Apache-2.0
// ParseFirmwareImage: the bytes of a BIN or Intel HEX file placed into a
// caller-owned buffer, touching nothing else: no file, no session. The
// library's loader (image_loader.cpp) reads the file and hands its bytes
// here; the updater window (app/core, which compiles this same source) does
// the same to check a file before it starts an update, so a file loads by one
// set of rules wherever it is loaded.
//
// The kind is chosen by the path: ".HEX" before ".BIN", anywhere in it,
// without regard to case. HEX is read as it is written: every line ends in
// CR LF, every record's checksum holds, only record types 0 to 5, and an
// end-of-file record ends the image, which is at most kMaxHexImage bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lorvex {

// HEX images longer than this are refused.
inline constexpr uint32_t kMaxHexImage = 819200;

// The image buffer of Lorvex_Update (lib/probe/firmware_update.cpp): an
// update takes no image longer than this.
inline constexpr uint32_t kUpdateImageCapacity = 0x80000;

enum class ImageKind { kHex, kBin, kUnknown };

// The kind `path` names (kUnknown for a null path). The string is left as it
// is.
ImageKind ImageKindOf(const char* path);

// The longest file of `kind` worth reading for a buffer of `capacity` bytes:
// a longer one is no image the buffer could take, and is refused unread.
// 0 for kUnknown.
size_t MaxImageFileBytes(ImageKind kind, uint32_t capacity);

enum class ImageResult {
  kLoaded,       // `*length` holds the image's length (0 when a HEX file places no data)
  kUnknownKind,  // the path names neither a HEX nor a BIN file
  kEmpty,        // no bytes
  kMalformed,    // HEX text that breaks the rules above
  kTooLarge,     // the image does not fit the buffer (or, HEX, kMaxHexImage)
};

// Places the `size` bytes at `bytes`, of the kind `path` names, into `buffer`
// (never past `capacity`). Loaded, `*length` is the image's length rounded up
// to a multiple of 4 (the padding zeroed); otherwise `*length` is 0.
// `*start_address` is written as the library sets the session's image start
// address: for HEX 0 once the text is looked at, then the lowest address of a
// data record below 0x08000000 as records are placed, whether or not the file
// loads in the end; for BIN 0 once the bytes fit. Null pointers (but
// `start_address`, which may be null) fail the load.
ImageResult ParseFirmwareImage(const char* path, const uint8_t* bytes, size_t size, uint8_t* buffer,
                               uint32_t capacity, uint32_t* length, uint32_t* start_address);

}  // namespace lorvex
