// SPDX-License-Identifier: MIT OR Apache-2.0
// The Lorvex library calls the driver through the pointer types of its
// DriverEntryPoints. On 32-bit Windows a calling convention is part of a
// function's type, so a prototype here that drifts from those types (a
// __stdcall on one side only) stops the build instead of corrupting the
// stack at the first call.
#include <type_traits>

#include "core/link_session.h"
#include "driver.h"

namespace lorvex::driver {

using Library = DriverEntryPoints;
static_assert(std::is_same_v<decltype(&TamselOpenDevice), Library::OpenDevice>);
static_assert(std::is_same_v<decltype(&TamselCloseDevice), Library::CloseDevice>);
static_assert(std::is_same_v<decltype(&TamselSetTimeoutEx), Library::SetTimeoutEx>);
static_assert(std::is_same_v<decltype(&TamselWriteEndP), Library::WriteEndP>);
static_assert(std::is_same_v<decltype(&TamselReadEndP), Library::ReadEndP>);
static_assert(std::is_same_v<decltype(&TamselGetDeviceName), Library::GetDeviceName>);
static_assert(std::is_same_v<decltype(&TamselGetDeviceDescr), Library::GetDeviceDescr>);

}  // namespace lorvex::driver
