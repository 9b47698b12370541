// SPDX-License-Identifier: MIT OR Apache-2.0
// A driver library for the Windows tests of the native link: one probe at
// index 0 in its boot loader, whose firmware answers the boot-loader type
// query with 18. It keeps the pipes and bytes of every write, which the test
// reads through StubWrites.
#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kProbeIndex = 0;
// "pipe:hex bytes;" per write; plain storage, with nothing to run at unload.
char g_writes[4096];
size_t g_length = 0;

void Append(char c) {
  if (g_length + 1 < sizeof g_writes) g_writes[g_length++] = c;
}
bool g_open = false;

}  // namespace

extern "C" {

__declspec(dllexport) intptr_t TamselOpenDevice(uint32_t index) {
  if (index != kProbeIndex) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  g_open = true;
  return 1;
}

__declspec(dllexport) void TamselCloseDevice(uint32_t) {
  g_open = false;
}

__declspec(dllexport) int TamselSetTimeoutEx(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return 1;
}

__declspec(dllexport) int TamselWriteEndP(uint32_t index, uint32_t pipe, void* buffer,
                                          uint32_t* length) {
  if (!g_open || index != kProbeIndex) return 0;
  static const char kHex[] = "0123456789abcdef";
  Append(static_cast<char>('0' + pipe % 10));
  Append(':');
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < *length; ++i) {
    Append(kHex[bytes[i] >> 4]);
    Append(kHex[bytes[i] & 15]);
  }
  Append(';');
  return 1;
}

__declspec(dllexport) int TamselReadEndP(uint32_t index, uint32_t pipe, void* buffer,
                                         uint32_t* length) {
  if (!g_open || index != kProbeIndex || pipe != 1) return 0;
  const uint8_t reply[] = {0x82, 0x0F, 0x02, 0x00, 18, 0x00};
  const uint32_t count = *length < sizeof reply ? *length : sizeof reply;
  std::memcpy(buffer, reply, count);
  *length = count;
  return 1;
}

__declspec(dllexport) const char* TamselGetDeviceName(uint32_t) {
  return nullptr;
}

__declspec(dllexport) int TamselGetDeviceDescr(intptr_t, void*, uint32_t*) {
  return 0;
}

// For the test: what the library wrote.
__declspec(dllexport) const char* StubWrites() {
  return g_writes;
}

}  // extern "C"
