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

add_library(hidapi_windows STATIC ${LORVEX_HIDAPI_SOURCE}/windows/hid.c)
target_include_directories(hidapi_windows BEFORE PUBLIC ${hidapi_header_dir})
target_include_directories(hidapi_windows PRIVATE ${LORVEX_HIDAPI_SOURCE}/windows)
# Third-party code: built as its authors wrote it, without our warnings.
target_compile_options(hidapi_windows PRIVATE -w)
