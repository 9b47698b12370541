#pragma once

#include <cstddef>
#include <cstdint>

namespace lorvex::platform {

// A device file opened by path, as the driver's descriptor call expects it;
// kInvalidFile when it cannot be opened.
using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

FileHandle OpenDeviceFile(const char* path);
void CloseFile(FileHandle file);

}  // namespace lorvex::platform
