// SPDX-License-Identifier: MIT OR Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lorvex::platform {

// A device file opened by path, as the driver's descriptor call expects it;
// kInvalidFile when it cannot be opened.
using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

FileHandle OpenDeviceFile(const char* path);
void CloseFile(FileHandle file);

// The whole of an existing regular file, read in one go into one heap block
// of exactly its size. Empty when the path names no regular file, the file is
// empty or larger than `max_size` (told by its size, before anything is read
// or allocated), or the read or the allocation fails; nothing is ever created.
struct FileBlock {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};
FileBlock ReadWholeFile(const char* path, size_t max_size);

// Writes `size` bytes as the whole of the file `path`, so that the file is
// either whole on the disk when this returns 0 or not there under that name:
// the bytes go to a new file beside it, reach the disk, and only then take
// the name. Returns 0, or the system's error number.
int WriteFileSafely(const char* path, const uint8_t* bytes, size_t size);

// Removes a file; a file already gone is no failure.
void RemoveFile(const char* path);

}  // namespace lorvex::platform
