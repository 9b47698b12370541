# SPDX-License-Identifier: MIT OR Apache-2.0
# Cross build for x86_64 Windows with Debian's mingw-w64 (its posix thread
# model, which gives std::thread). Dependencies built for the same target
# (libusb, hidapi, GoogleTest) sit under LORVEX_WINDOWS_DEPS, set by
# scripts/windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LORVEX_WINDOWS_TRIPLET x86_64-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)

# Tests run under wine64, in the prefix that scripts/windows sets up.
find_program(LORVEX_WINE NAMES wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LORVEX_WINE})
