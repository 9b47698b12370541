# SPDX-License-Identifier: MIT OR Apache-2.0
# Cross build for i686 Windows with Debian's mingw-w64 (its posix thread
# model, which gives std::thread). Dependencies built for the same target
# (libusb, hidapi, GoogleTest) sit under LORVEX_WINDOWS_DEPS, set by
# scripts/windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LORVEX_WINDOWS_TRIPLET i686-w64-mingw32)

include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)

# No emulator: 32-bit Windows programs are built and link-checked here, and
# run on Windows; the x86_64 build of the same sources runs the tests.
