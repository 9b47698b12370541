// SPDX-License-Identifier: MIT OR Apache-2.0
// The driver's names on Windows, and the failure reason where callers there
// read it.
//
// A caller on Windows opens the name it is given with CreateFileA and hands
// the HANDLE to TamselGetDeviceDescr, which reads the device descriptor from
// it. libusb names no file for a device: its WinUSB backend keeps the device
// interface path to itself, and a handle to that path, opened without
// FILE_FLAG_OVERLAPPED as callers open it, is of no use to WinUSB anyway (and
// while open, it would keep the probe from the driver's own open); nor does a
// path of the kernel read as descriptors, as a usbfs node does. So the name
// is a file of the driver's own: the 18 bytes of the probe's device
// descriptor, as libusb read them when it listed the bus, in the temporary
// folder under a name that holds the process, this loaded copy of the driver
// and the index. It opens as any file does, reads as a usbfs node reads, and
// is rewritten by every call for its index, so it describes the probe at
// that index as the bus stood at the call.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "driver_system.h"

namespace lorvex::driver {

namespace {

constexpr uint32_t kDescriptorLength = 18;

DWORD LastErrorOf(int error) {
  switch (error) {
    case ENODEV:
      return ERROR_DEVICE_NOT_CONNECTED;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
      return ERROR_BUSY;
    case ENXIO:
      return ERROR_NOT_SUPPORTED;
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case EPIPE:
      return ERROR_GEN_FAILURE;  // what WinUSB itself reports for a stall
    case EOVERFLOW:
      return ERROR_INSUFFICIENT_BUFFER;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    default:
      return ERROR_IO_DEVICE;
  }
}

// The temporary folder, with its separator at the end; empty when the system
// gives none.
std::string TemporaryFolder() {
  std::array<char, MAX_PATH + 1> folder{};
  const DWORD length = GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0 || length >= folder.size()) return {};
  return std::string(folder.data(), length);
}

// Whether the process may still be running: one that cannot be looked at
// (another user's) is taken as running.
bool MayBeRunning(unsigned long id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

// Files that a copy of the driver in a process that has ended left behind
// (a process that crashed or was killed does not unload its driver).
void RemoveStaleFiles() {
  const std::string folder = TemporaryFolder();
  if (folder.empty()) return;
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((folder + "lorvex-probe-*.desc").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    unsigned long id = 0;
    if (std::sscanf(found.cFileName, "lorvex-probe-%lu-", &id) != 1) continue;
    if (id == GetCurrentProcessId() || MayBeRunning(id)) continue;
    DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

void SetFailure(int error) {
  errno = error;
  SetLastError(LastErrorOf(error));
}

DeviceNames::DeviceNames() {
  RemoveStaleFiles();
}

DeviceNames::~DeviceNames() {
  for (const auto& [index, name] : names_) DeleteFileA(name.c_str());
}

const char* DeviceNames::Name(uint32_t index, uint8_t, uint8_t, const libusb_device_descriptor& d) {
  std::string& name = names_[index];
  if (name.empty()) {
    std::array<char, MAX_PATH + 1> folder{};
    const DWORD length = GetTempPathA(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length >= folder.size()) {
      names_.erase(index);
      return nullptr;
    }
    std::array<char, 64> file{};
    std::snprintf(file.data(), file.size(), "lorvex-probe-%lu-%p-%u.desc",
                  static_cast<unsigned long>(GetCurrentProcessId()), static_cast<const void*>(this),
                  static_cast<unsigned>(index));
    name = std::string(folder.data(), length) + file.data();
  }
  const auto low = [](uint16_t word) { return static_cast<uint8_t>(word & 0xFF); };
  const auto high = [](uint16_t word) { return static_cast<uint8_t>(word >> 8); };
  const std::array<uint8_t, kDescriptorLength> bytes{
      d.bLength,        d.bDescriptorType,   low(d.bcdUSB),     high(d.bcdUSB),
      d.bDeviceClass,   d.bDeviceSubClass,   d.bDeviceProtocol, d.bMaxPacketSize0,
      low(d.idVendor),  high(d.idVendor),    low(d.idProduct),  high(d.idProduct),
      low(d.bcdDevice), high(d.bcdDevice),   d.iManufacturer,   d.iProduct,
      d.iSerialNumber,  d.bNumConfigurations};
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  DWORD written = 0;
  const bool whole = WriteFile(file, bytes.data(), kDescriptorLength, &written, nullptr) &&
                     written == kDescriptorLength;
  CloseHandle(file);
  if (!whole) {
    Forget(index);
    return nullptr;
  }
  return name.c_str();
}

void DeviceNames::Forget(uint32_t index) {
  const auto it = names_.find(index);
  if (it == names_.end()) return;
  DeleteFileA(it->second.c_str());
  names_.erase(it);
}

// The file Name wrote, opened by the caller.
int ReadDeviceDescriptor(intptr_t file, uint8_t* buffer, uint32_t& length) {
  const auto handle = reinterpret_cast<HANDLE>(file);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return EINVAL;
  const uint32_t wanted = std::min(length, kDescriptorLength);
  // A handle that cannot seek is read from where it stands.
  (void)SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
  uint32_t got = 0;
  while (got < wanted) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer + got, wanted - got, &n, nullptr)) {
      const DWORD error = GetLastError();
      length = got;
      return error == ERROR_INVALID_HANDLE ? EBADF : EIO;
    }
    if (n == 0) break;
    got += n;
  }
  length = got;
  return got == wanted ? 0 : EIO;
}

}  // namespace lorvex::driver
