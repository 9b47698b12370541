// SPDX-License-Identifier: MIT OR Apache-2.0
#include "link/native_link.h"

#include <array>
#include <cstring>

#include "core/boundary.h"
#include "core/link_session.h"
#include "core/result_codes.h"
#include "link/usb_ids.h"
#include "platform/dynamic_library.h"
#include "platform/file.h"
#include "platform/sleep.h"

namespace lorvex::native {

namespace {

constexpr uint32_t kDriverTimeout = 1500;
constexpr uint32_t kOpenPauseMs = 400;
constexpr int kOpenAttempts = 3;
constexpr int kEnumMaxIndex = 9;
constexpr size_t kPathSpace = 260;
constexpr uint32_t kDescriptorLength = 18;

template <typename Fn>
bool Bind(platform::LibraryHandle library, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(platform::FindSymbol(library, name));
  return out != nullptr;
}

bool BindEntryPoints(platform::LibraryHandle library, DriverEntryPoints& driver) {
  // Order as the driver documents them; the first missing one stops the binding.
  return Bind(library, "TamselOpenDevice", driver.open) &&
         Bind(library, "TamselCloseDevice", driver.close) &&
         Bind(library, "TamselSetTimeoutEx", driver.set_timeout) &&
         Bind(library, "TamselReadEndP", driver.read) &&
         Bind(library, "TamselWriteEndP", driver.write);
}

void UnloadDriver(LinkSession& session) {
  platform::UnloadLibrary(session.driver_library);
  session.driver_library = nullptr;
  session.driver = DriverEntryPoints{};
}

uint32_t DriverIndex(const LinkSession& session) {
  return static_cast<uint32_t>(session.link_index);
}

// One listed device: does it open as a file and describe itself as a probe in
// native mode?
bool IsNativeProbe(const char* device_name, DriverEntryPoints::GetDeviceDescr get_descr) {
  std::array<char, kPathSpace> path{};
  const size_t length = strnlen(device_name, kPathSpace);
  if (length >= kPathSpace) return false;  // 259 characters and the terminator at most
  std::memcpy(path.data(), device_name, length);

  const platform::FileHandle file = platform::OpenDeviceFile(path.data());
  if (file == platform::kInvalidFile) return false;
  std::array<uint8_t, kDescriptorLength> descriptor{};
  uint32_t descriptor_length = kDescriptorLength;
  get_descr(file, descriptor.data(), &descriptor_length);
  platform::CloseFile(file);
  const auto vendor = static_cast<uint16_t>(descriptor[8] | descriptor[9] << 8);
  const auto product = static_cast<uint16_t>(descriptor[10] | descriptor[11] << 8);
  return vendor == usb::kVendorId && product == usb::kNativeProductId;
}

}  // namespace

int32_t OpenStep(OpenForm form) {
  LinkSession& session = Session();
  if (form == OpenForm::kIndexZero) session.link_index = 0;

  // A library left loaded by an earlier open is released once the new one
  // has taken over, so repeated opens do not pile up loads of it.
  const platform::LibraryHandle previous = session.driver_library;
  session.driver_library = platform::LoadLibrary(platform::DriverFileName(
      form == OpenForm::kSelectedIndex ? platform::DriverLibrary::kVantrel
                                       : platform::DriverLibrary::kTamsel));
  if (session.driver_library == nullptr ||
      !BindEntryPoints(session.driver_library, session.driver)) {
    // Entry points of a library that is not loaded must never be called:
    // the closed handle guarantees that.
    UnloadDriver(session);
    platform::UnloadLibrary(previous);
    session.native_handle = kClosedHandle;
    return kLibraryNotLoaded;
  }

  if (session.NativeOpen()) {
    session.driver.close(DriverIndex(session));
    session.native_handle = kClosedHandle;
  }
  platform::UnloadLibrary(previous);

  int last_error = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    platform::ClearLastError();
    session.native_handle = session.driver.open(DriverIndex(session));
    last_error = platform::LastError();
    session.chip = ChipRecord{};
    if (session.NativeOpen()) {
      session.driver.set_timeout(0, kDriverTimeout, kDriverTimeout, kDriverTimeout, kDriverTimeout);
      return kOk;
    }
    if (last_error != 0 || session.link_count <= 1) break;
    platform::SleepMilliseconds(kOpenPauseMs);
  }

  if (form == OpenForm::kSelectedIndex) UnloadDriver(session);
  // The caller reads why the device did not open where the driver left it;
  // unloading the driver may have changed it.
  platform::SetLastErrorValue(last_error);
  return kDeviceNotOpened;
}

void ReopenAtIndexZero() {
  LinkSession& session = Session();
  // The device goes back to the driver that opened it, at the index it was
  // opened at, before that driver is unloaded: no driver is expected to
  // release what it holds when it is unloaded.
  if (session.driver_library != nullptr) {
    Close();
    UnloadDriver(session);
  }
  OpenStep(OpenForm::kIndexZero);
}

void Close() {
  LinkSession& session = Session();
  if (!session.NativeOpen()) return;
  session.driver.close(DriverIndex(session));
  session.native_handle = kClosedHandle;
}

bool Write(uint32_t pipe, const uint8_t* bytes, uint32_t count) {
  LinkSession& session = Session();
  if (!session.NativeOpen() || session.driver.write == nullptr) return false;
  uint32_t length = count;
  // The driver's prototype takes a mutable buffer; it only reads it.
  return session.driver.write(DriverIndex(session), pipe, const_cast<uint8_t*>(bytes), &length) !=
         0;
}

bool Read(uint32_t pipe, uint8_t* buffer, uint32_t space, uint32_t& received) {
  LinkSession& session = Session();
  if (!session.NativeOpen() || session.driver.read == nullptr) return false;
  uint32_t length = space;
  if (session.driver.read(DriverIndex(session), pipe, buffer, &length) == 0) return false;
  // A driver that reports more than it was offered cannot have written more
  // than the buffer; never let the overstatement reach a caller.
  received = length > space ? space : length;
  return true;
}

namespace {

bool IsOpen() {
  return Session().NativeOpen();
}
bool WriteCommand(const uint8_t* bytes, uint32_t count, bool /*expects_reply*/) {
  return Write(kCommandPipe, bytes, count);
}
bool ReadCommand(uint8_t* buffer, uint32_t space, uint32_t& received) {
  return Read(kCommandPipe, buffer, space, received);
}

}  // namespace

constinit const LinkOps kLinkOps{.is_open = IsOpen,
                                 .write = WriteCommand,
                                 .read = ReadCommand,
                                 .close = Close,
                                 .failed_switch_closes = false};

}  // namespace lorvex::native

using namespace lorvex;

static int32_t EnumerateNative() {
  LinkSession& session = Session();
  const platform::LibraryHandle library =
      platform::LoadLibrary(platform::DriverFileName(platform::DriverLibrary::kVantrel));
  session.link_count = 0;
  if (library == nullptr) return 0;

  DriverEntryPoints::GetDeviceName get_name = nullptr;
  DriverEntryPoints::GetDeviceDescr get_descr = nullptr;
  if (native::Bind(library, "TamselGetDeviceName", get_name) &&
      native::Bind(library, "TamselGetDeviceDescr", get_descr)) {
    for (uint32_t index = 0; index <= native::kEnumMaxIndex; ++index) {
      const char* device_name = get_name(index);
      if (device_name == nullptr) break;
      if (native::IsNativeProbe(device_name, get_descr)) ++session.link_count;
    }
  }
  platform::UnloadLibrary(library);
  return static_cast<int32_t>(session.link_count);
}
extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_EnumLink() {
  return Guarded(0, EnumerateNative);
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_OpenDevice() {
  return Guarded(kDeviceNotOpened,
                 [&]() -> int32_t { return native::OpenStep(native::OpenForm::kSelectedIndex); });
}

extern "C" LORVEX_API int32_t LORVEX_CALL Lorvex_CloseDevice() {
  return Guarded(kOk, [&]() -> int32_t {
    native::Close();
    return kOk;
  });
}
