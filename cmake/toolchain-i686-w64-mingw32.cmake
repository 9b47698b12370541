# Cross build for i686 Windows with Debian's mingw-w64 (its posix thread
# model, which gives std::thread). Dependencies built for the same target
# (libusb, hidapi, GoogleTest) sit under LORVEX_WINDOWS_DEPS, set by
# scripts/windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LORVEX_WINDOWS_TRIPLET i686-w64-mingw32)

set(CMAKE_C_COMPILER ${LORVEX_WINDOWS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LORVEX_WINDOWS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LORVEX_WINDOWS_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${LORVEX_WINDOWS_TRIPLET}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${LORVEX_WINDOWS_TRIPLET} ${LORVEX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LORVEX_WINDOWS_DEPS)

# pkg-config answers for the target only.
set(ENV{PKG_CONFIG_LIBDIR} "${LORVEX_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# No emulator: 32-bit Windows programs are built and link-checked here, and
# run on Windows; the x86_64 build of the same sources runs the tests.
