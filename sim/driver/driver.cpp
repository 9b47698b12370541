// The simulated driver library: the same file name and entry points as the
// maker's driver, answering from the simulated rig. Built once per driver
// file name; SIM_FRONT_END names it in the transfer log.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "rig/rig.h"

#define DRIVER_API extern "C" __attribute__((visibility("default")))

using lorvex::sim::Rig;

namespace {
Rig& TheRig() {
  return Rig::Instance();
}
}  // namespace

DRIVER_API intptr_t TamselOpenDevice(uint32_t index) {
  return TheRig().NativeOpen(SIM_FRONT_END, index);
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

// Reads the descriptor the device file holds; a file that holds none fills
// nothing.
DRIVER_API int TamselGetDeviceDescr(intptr_t file, void* buffer, uint32_t* length) {
  const ssize_t got = pread(static_cast<int>(file), buffer, std::min<uint32_t>(*length, 18), 0);
  if (got <= 0) return 0;
  *length = static_cast<uint32_t>(got);
  return 1;
}
