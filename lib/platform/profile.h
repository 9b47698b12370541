// SPDX-License-Identifier: MIT OR Apache-2.0
// Reading integers from initialisation files (the version table), as the
// Windows private-profile integer reader reads them:
//
//   [Default]
//   CindralVer = 27
//
// Section and key names match without regard to case, white space around
// names and values is ignored, a value in matching quotes loses them, and the
// leading decimal digits of the value make the number (none: 0). The first
// matching key in file order wins.
#pragma once

#include <cstdint>
#include <string_view>

namespace lorvex::platform {

// The number under `key` in `section` of the file at `path`; 0 when the path
// is null or names no readable regular file, or the section or key is
// missing.
int32_t ReadProfileInt(const char* path, std::string_view section, std::string_view key);

// The same, from the text of such a file.
int32_t ParseProfileInt(std::string_view text, std::string_view section, std::string_view key);

}  // namespace lorvex::platform
