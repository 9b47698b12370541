// SPDX-License-Identifier: MIT OR Apache-2.0
// The simulated driver library: the same file name and entry points as the
// maker's driver, answering from the simulated rig. Built once per driver
// file name; SIM_FRONT_END names it in the transfer log.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "rig/rig.h"

#ifdef _WIN32
#define DRIVER_API extern "C" __declspec(dllexport)
#else
#define DRIVER_API extern "C" __attribute__((visibility("default")))
#endif

using lorvex::sim::Rig;

namespace {
Rig& TheRig() {
  return Rig::Instance();
}
}  // namespace

DRIVER_API intptr_t TamselOpenDevice(uint32_t index) {
  const intptr_t handle = TheRig().NativeOpen(SIM_FRONT_END, index);
#ifdef _WIN32
  // The maker's driver says why an open failed through the thread's last
  // error only; the probe's reason (0: none) stands for it, as Windows names
  // it.
  if (handle == -1) {
    switch (errno) {
      case 0:
        SetLastError(0);
        break;
      case EACCES:
      case EPERM:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
      case EBUSY:
        SetLastError(ERROR_BUSY);
        break;
      case ENODEV:
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        break;
      default:
        SetLastError(ERROR_GEN_FAILURE);
        break;
    }
    errno = 0;
  }
#endif
  return handle;
}

DRIVER_API void TamselCloseDevice(uint32_t index) {
  TheRig().NativeClose(index);
}

#ifndef SIM_OMIT_SET_TIMEOUT
DRIVER_API int TamselSetTimeoutEx(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 1;
}
#endif

DRIVER_API int TamselWriteEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length) {
  return TheRig().NativeWrite(SIM_FRONT_END, index, pipe, static_cast<const uint8_t*>(buffer),
                              *length)
             ? 1
             : 0;
}

DRIVER_API int TamselReadEndP(uint32_t index, uint32_t pipe, void* buffer, uint32_t* length) {
  return TheRig().NativeRead(SIM_FRONT_END, index, pipe, static_cast<uint8_t*>(buffer), length) ? 1
                                                                                                : 0;
}

DRIVER_API const char* TamselGetDeviceName(uint32_t index) {
  return TheRig().NativeDevicePath(index);
}

// Reads the descriptor the device file holds, from its start whatever was
// read before; a file that holds none fills nothing. The file is a
// descriptor on Linux and a HANDLE on Windows, as the library opened it.
DRIVER_API int TamselGetDeviceDescr(intptr_t file, void* buffer, uint32_t* length) {
  const uint32_t wanted = std::min<uint32_t>(*length, 18);
#ifdef _WIN32
  OVERLAPPED from_start{};
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file), buffer, wanted, &got, &from_start) || got == 0) {
    return 0;
  }
#else
  const ssize_t got = pread(static_cast<int>(file), buffer, wanted, 0);
  if (got <= 0) return 0;
#endif
  *length = static_cast<uint32_t>(got);
  return 1;
}
