// SPDX-License-Identifier: MIT OR Apache-2.0
// The library's only contact with the operating system on Windows.
#include <windows.h>
// The HID headers need the types of windows.h first, and declare C
// functions without saying so.
extern "C" {
// clang-format off
#include <hidsdi.h>
#include <hidpi.h>
// clang-format on
}
#include <timeapi.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

// windows.h names its ANSI entry points through macros; the platform layer
// keeps its own neutral names.
#undef LoadLibrary

// Windows 10 (1803) and later; older systems refuse the flag and the pause
// falls back to a finer timer period.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

#include "platform/dynamic_library.h"
#include "platform/file.h"
#include "platform/hid_report.h"
#include "platform/profile.h"
#include "platform/sleep.h"

namespace lorvex::platform {

namespace {

// LorvexDll.dll stays loaded until the process ends, as the shared library
// does on Linux (-z nodelete): a host's last FreeLibrary may come while
// another of its threads is still inside one of our calls, or on its way
// back from a progress callback into our code, which must not be unmapped
// from under it. The module is pinned when it loads (this
// object is constructed from its DLL entry point); in a program that links
// the library's code statically it pins the program, which changes nothing.
struct PinModule {
  PinModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&g_anchor), &module);
  }
  static const char g_anchor;
};
const char PinModule::g_anchor = 0;
const PinModule g_pin;

// The folder LorvexDll.dll was loaded from, with its separator at the end;
// empty when the system does not say.
std::wstring OwnFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&PinModule::g_anchor), &self)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: the path is longer
  }
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

}  // namespace

const char* DriverFileName(DriverLibrary which) {
  return which == DriverLibrary::kVantrel ? "VantrelDll.dll" : "TamselDll.dll";
}

// Whether a folder named on PATH is a whole path ("C:\..." or "\\server\..."):
// a relative one would stand for a folder under the current one.
bool IsWholePath(const std::wstring& folder) {
  return (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
         folder.starts_with(L"\\\\");
}

// The folders PATH names, in order.
std::vector<std::wstring> PathFolders() {
  std::vector<std::wstring> folders;
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return folders;
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  size_t from = 0;
  while (from <= path.size()) {
    const size_t end = std::min(path.find(L';', from), path.size());
    std::wstring folder = path.substr(from, end - from);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!folder.empty()) folders.push_back(folder);
    from = end + 1;
  }
  return folders;
}

// A driver is looked for beside LorvexDll.dll first, so that a host program
// in another folder (an interpreter, a test bench) finds the drivers shipped
// with the library; then where the system's safe search looks: the host
// program's folder, the system folder and the folders the host added; then
// in the folders PATH names by a whole path. Never in the current folder,
// which any file dialog may change and where any file may lie.
LibraryHandle LoadLibrary(const char* file_name) {
  // No error box for a driver that is missing or cannot load, and no change
  // to the mode of the host's other threads: the open step reports that by
  // its result.
  DWORD caller_mode = 0;
  const bool quiet =
      SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &caller_mode) != 0;
  // The drivers' names are plain ASCII.
  const std::wstring name(file_name, file_name + std::char_traits<char>::length(file_name));
  const std::wstring own = OwnFolder();
  // What a driver itself needs is looked for beside it, beside LorvexDll.dll
  // and in the system folder.
  DLL_DIRECTORY_COOKIE beside_library = nullptr;
  if (!own.empty()) beside_library = AddDllDirectory(own.substr(0, own.size() - 1).c_str());
  constexpr DWORD kBesideItFirst =
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  HMODULE module = nullptr;
  if (!own.empty()) module = LoadLibraryExW((own + name).c_str(), nullptr, kBesideItFirst);
  if (module == nullptr) {
    module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  if (module == nullptr) {
    for (std::wstring folder : PathFolders()) {
      if (!IsWholePath(folder)) continue;
      if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
      module = LoadLibraryExW((folder + name).c_str(), nullptr, kBesideItFirst);
      if (module != nullptr) break;
    }
  }
  if (beside_library != nullptr) RemoveDllDirectory(beside_library);
  if (quiet) SetThreadErrorMode(caller_mode, nullptr);
  return reinterpret_cast<LibraryHandle>(module);
}

void UnloadLibrary(LibraryHandle handle) {
  if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}

void* FindSymbol(LibraryHandle handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

int LastError() {
  return static_cast<int>(GetLastError());
}
void ClearLastError() {
  SetLastError(0);
}
void SetLastErrorValue(int error) {
  SetLastError(static_cast<DWORD>(error));
}

namespace {

int64_t Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

int64_t TicksPerSecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// A timer wakes its sleeper a little late; short pauses sleep until this much
// before their deadline and spin the rest.
constexpr int64_t kSpinMarginUs = 500;
constexpr uint32_t kSpinUpToMs = 20;

// Waits about `microseconds` with a high-resolution waitable timer where the
// system has one; otherwise with Sleep under a 1 ms timer period, which the
// caller's process gets back at once.
void CoarseWait(int64_t microseconds) {
  if (microseconds <= 0) return;
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer != nullptr) {
    LARGE_INTEGER due;
    due.QuadPart = -microseconds * 10;  // relative, in 100 ns units
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(timer, INFINITE);
      CloseHandle(timer);
      return;
    }
    CloseHandle(timer);
  }
  const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
  Sleep(static_cast<DWORD>(microseconds / 1000));
  if (fine) timeEndPeriod(1);
}

}  // namespace

void SleepMilliseconds(uint32_t milliseconds) {
  // The default timer period (15.6 ms) would turn each 1 ms pause of an
  // update into 15.
  static const int64_t ticks_per_second = TicksPerSecond();
  const int64_t start = Ticks();
  const int64_t deadline =
      start + static_cast<int64_t>(milliseconds) * ticks_per_second / int64_t{1000};
  if (milliseconds > kSpinUpToMs) {
    CoarseWait(static_cast<int64_t>(milliseconds) * 1000);
  } else {
    CoarseWait(static_cast<int64_t>(milliseconds) * 1000 - kSpinMarginUs);
  }
  while (Ticks() < deadline) YieldProcessor();
}

FileHandle OpenDeviceFile(const char* path) {
  const HANDLE file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(file);
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

FileBlock ReadWholeFile(const char* path, size_t max_size) {
  FileBlock block;
  if (path == nullptr) return block;
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return block;
  LARGE_INTEGER length{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length) && length.QuadPart > 0 &&
      static_cast<uint64_t>(length.QuadPart) <= max_size) {
    const auto size = static_cast<size_t>(length.QuadPart);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    size_t done = 0;
    while (bytes && done < size) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1U << 30));
      DWORD got = 0;
      if (!ReadFile(file, bytes.get() + done, want, &got, nullptr) || got == 0) break;
      done += got;
    }
    if (bytes && done == size) {
      block.bytes = std::move(bytes);
      block.size = size;
    }
  }
  CloseHandle(file);
  return block;
}

int WriteFileSafely(const char* path, const uint8_t* bytes, size_t size) {
  if (path == nullptr || *path == '\0') return ERROR_INVALID_PARAMETER;
  std::string part;
  try {
    part = std::string(path) + ".part";
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  const HANDLE file = CreateFileA(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  DWORD error = 0;
  for (size_t done = 0; done < size && error == 0;) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1U << 30));
    DWORD put = 0;
    if (!WriteFile(file, bytes + done, want, &put, nullptr)) {
      error = GetLastError();
    } else if (put == 0) {
      error = ERROR_DISK_FULL;
    }
    done += put;
  }
  if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
  CloseHandle(file);
  if (error == 0 &&
      !MoveFileExA(part.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) DeleteFileA(part.c_str());
  return static_cast<int>(error);
}

void RemoveFile(const char* path) {
  if (path != nullptr) DeleteFileA(path);
}

int32_t ReadProfileInt(const char* path, std::string_view section, std::string_view key) {
  // The system's own reader, so that a table reads here as every other
  // Windows program reads it. Without a path it would read win.ini.
  if (path == nullptr || *path == '\0') return 0;
  try {
    const std::string section_text(section);
    const std::string key_text(key);
    return static_cast<int32_t>(
        GetPrivateProfileIntA(section_text.c_str(), key_text.c_str(), 0, path));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

namespace {

// Whether the device's input reports carry a report ID ahead of the data.
bool InputReportsNumbered(PHIDP_PREPARSED_DATA data, const HIDP_CAPS& caps) {
  if (caps.NumberInputButtonCaps > 0) {
    USHORT count = caps.NumberInputButtonCaps;
    auto buttons = std::unique_ptr<HIDP_BUTTON_CAPS[]>(new (std::nothrow) HIDP_BUTTON_CAPS[count]);
    if (buttons &&
        HidP_GetButtonCaps(HidP_Input, buttons.get(), &count, data) == HIDP_STATUS_SUCCESS) {
      for (USHORT i = 0; i < count; ++i) {
        if (buttons[i].ReportID != 0) return true;
      }
    }
  }
  if (caps.NumberInputValueCaps > 0) {
    USHORT count = caps.NumberInputValueCaps;
    auto values = std::unique_ptr<HIDP_VALUE_CAPS[]>(new (std::nothrow) HIDP_VALUE_CAPS[count]);
    if (values &&
        HidP_GetValueCaps(HidP_Input, values.get(), &count, data) == HIDP_STATUS_SUCCESS) {
      for (USHORT i = 0; i < count; ++i) {
        if (values[i].ReportID != 0) return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<HidReportLayout> ReadHidReportLayout(const char* path) {
  if (path == nullptr) return std::nullopt;
  // The report capabilities need no access to the device's data.
  const HANDLE device = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<HidReportLayout> layout;
  PHIDP_PREPARSED_DATA data = nullptr;
  if (HidD_GetPreparsedData(device, &data)) {
    HIDP_CAPS caps{};
    if (HidP_GetCaps(data, &caps) == HIDP_STATUS_SUCCESS) {
      layout = HidReportLayout{caps.OutputReportByteLength, InputReportsNumbered(data, caps)};
    }
    HidD_FreePreparsedData(data);
  }
  CloseHandle(device);
  return layout;
}

}  // namespace lorvex::platform
