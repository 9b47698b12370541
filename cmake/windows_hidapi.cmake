# SPDX-License-Identifier: MIT OR Apache-2.0
# hidapi's Windows backend (setup and HID class services, overlapped reads),
# compiled from Debian's source package of hidapi into a static library that
# the HID link calls as it calls hidapi on Linux. scripts/windows fetches the
# source and names it in LORVEX_HIDAPI_SOURCE.
set(LORVEX_HIDAPI_SOURCE "" CACHE PATH "hidapi's source tree, for its Windows backend")
if(NOT EXISTS "${LORVEX_HIDAPI_SOURCE}/windows/hid.c")
  message(FATAL_ERROR "LORVEX_HIDAPI_SOURCE must name hidapi's source tree (scripts/windows fetches it)")
endif()

# hidapi's header marks every function for export from whatever DLL it is
# linked into; LorvexDll.dll exports its own names only, so the backend is
# built against a copy of the header without that mark.
set(hidapi_header_dir ${CMAKE_CURRENT_BINARY_DIR}/hidapi_static)
file(READ ${LORVEX_HIDAPI_SOURCE}/hidapi/hidapi.h hidapi_header)
string(REPLACE "#define HID_API_EXPORT __declspec(dllexport)" "#define HID_API_EXPORT"
  hidapi_header "${hidapi_header}")
file(CONFIGURE OUTPUT ${hidapi_header_dir}/hidapi.h CONTENT "${hidapi_header}" @ONLY)

# The backend is compiled from a copy of its source with our patch applied
# (packaging/windows/hidapi-windows.patch, which says what it changes): the
# fetched tree stays as Debian ships it.
set(hidapi_patch ${CMAKE_SOURCE_DIR}/packaging/windows/hidapi-windows.patch)
set(hidapi_patched ${CMAKE_CURRENT_BINARY_DIR}/hidapi_patched)
find_program(LORVEX_PATCH_PROGRAM patch REQUIRED)
# Patched in a scratch folder and copied only when the result differs, so
# that a new configure does not rebuild what has not changed.
set(hidapi_scratch ${CMAKE_CURRENT_BINARY_DIR}/hidapi_scratch)
file(REMOVE_RECURSE ${hidapi_scratch})
file(MAKE_DIRECTORY ${hidapi_scratch}/windows)
file(COPY_FILE ${LORVEX_HIDAPI_SOURCE}/windows/hid.c ${hidapi_scratch}/windows/hid.c)
execute_process(COMMAND ${LORVEX_PATCH_PROGRAM} -s -p1 --no-backup-if-mismatch -r - -d ${hidapi_scratch}
  -i ${hidapi_patch} COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY ${hidapi_patched}/windows)
file(COPY_FILE ${hidapi_scratch}/windows/hid.c ${hidapi_patched}/windows/hid.c ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hidapi_patch}
  ${LORVEX_HIDAPI_SOURCE}/windows/hid.c)

add_library(hidapi_windows STATIC ${hidapi_patched}/windows/hid.c)
target_include_directories(hidapi_windows BEFORE PUBLIC ${hidapi_header_dir})
target_include_directories(hidapi_windows PRIVATE ${LORVEX_HIDAPI_SOURCE}/windows)
# Third-party code: built as its authors wrote it, without our warnings.
target_compile_options(hidapi_windows PRIVATE -w)
# The device-setup services list HID interfaces where cfgmgr32 cannot.
target_link_libraries(hidapi_windows PUBLIC setupapi)
