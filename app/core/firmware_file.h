// SPDX-License-Identifier: MIT OR Apache-2.0
// FirmwareFileFault: whether Lorvex_Update could load a file, asked before
// the update starts. The file is read as the library reads it and its bytes
// are placed by the library's own loader code (lib/probe/image_parse.cpp,
// compiled into this core), into a buffer the size of the update's.
#pragma once

#include <string>

namespace lorvex::tarnwick {

// What is wrong with the file `path` names, as the log's text for it
// (messages.h); nullptr when the update would load an image from it.
const char* FirmwareFileFault(const std::string& path);

}  // namespace lorvex::tarnwick
