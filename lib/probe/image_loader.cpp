// SPDX-License-Identifier: MIT OR Apache-2.0
#include "probe/image_loader.h"

#include "core/link_session.h"
#include "platform/file.h"

namespace lorvex {

// Picks the image kind from the path, reads the file within that kind's size limit and has
// ParseFirmwareImage place the bytes and write the session's start address.
bool LoadFirmwareImage(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  *length = 0;
  if (buffer == nullptr || path == nullptr) return false;
  const ImageKind kind = ImageKindOf(path);
  if (kind == ImageKind::kUnknown) return false;
  // For BIN the limit is `capacity` itself; HEX text is longer than its data, so it has its own.
  const platform::FileBlock file = platform::ReadWholeFile(path, MaxImageFileBytes(kind, capacity));
  if (file.size == 0) return false;
  return ParseFirmwareImage(path, file.bytes.get(), file.size, buffer, capacity, length,
                            &Session().image_start_address) == ImageResult::kLoaded;
}

}  // namespace lorvex
