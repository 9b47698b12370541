// SPDX-License-Identifier: MIT OR Apache-2.0
// Loading the maker's driver libraries by name. The names differ per system;
// everything else in the library uses the neutral names below.
#pragma once

namespace lorvex::platform {

using LibraryHandle = void*;

enum class DriverLibrary { kVantrel, kTamsel };

// The file name the system's library search is given for each driver.
const char* DriverFileName(DriverLibrary which);

// nullptr when the library cannot be loaded.
LibraryHandle LoadLibrary(const char* file_name);
void UnloadLibrary(LibraryHandle handle);
// nullptr when the library has no such entry point.
void* FindSymbol(LibraryHandle handle, const char* name);

// The calling thread's last-error value, as a driver call leaves it; cleared
// before a driver call whose failure reason is read afterwards.
int LastError();
void ClearLastError();
// Puts a reason read with LastError back, for the library's caller to read
// after the library's own clean-up.
void SetLastErrorValue(int error);

}  // namespace lorvex::platform
