# SPDX-License-Identifier: MIT OR Apache-2.0
# The Windows build: LorvexDll.dll with its .def and import libraries, our
# driver for real probes as TamselDll.dll and VantrelDll.dll, and (on x86_64)
# the library's tests, run under wine64.
add_subdirectory(lib)
# The simulated probe: LorvexSim.dll beside LorvexDll.dll in lib/, its
# driver front ends TamselDll.dll and VantrelDll.dll in sim/driver/.
add_subdirectory(sim)
# Tarnwick.exe: the updater's Win32 dialog over the window-independent core.
add_subdirectory(app/core)
add_subdirectory(app/windows)

if(LORVEX_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

# The C programs of examples/, run under wine by tests/windows.
if(LORVEX_BUILD_EXAMPLES)
  add_subdirectory(examples)
endif()

# What the zip holds of this build: the DLL, its .def and import libraries,
# the header, a CMake package, and the licences of the code linked into the
# DLL. The i686 build makes the zip and takes the x86_64 build's install in a
# folder of its own (LORVEX_WINDOWS_X64_BUILD, set by scripts/windows).
install(TARGETS LorvexDll EXPORT lorvexTargets RUNTIME DESTINATION . ARCHIVE DESTINATION .
  INCLUDES DESTINATION include)
install(FILES ${LORVEX_LIB_DIR}/LorvexDll.def ${LORVEX_LIB_DIR}/LorvexDll.lib DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/include/lorvex/lorvex.h DESTINATION include/lorvex)
# find_package(lorvex) in each folder: lorvex::LorvexDll with the header
# folder, the DLL and the import library (MinGW's, or LorvexDll.lib for
# Microsoft's linker), all found from the config file's own place.
include(CMakePackageConfigHelpers)
install(EXPORT lorvexTargets NAMESPACE lorvex:: DESTINATION cmake)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/lorvex_config.cmake.in
  ${CMAKE_BINARY_DIR}/lorvexConfig.cmake INSTALL_DESTINATION cmake)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lorvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lorvexConfig.cmake ${CMAKE_BINARY_DIR}/lorvexConfigVersion.cmake
  DESTINATION cmake)
set(LORVEX_LIBUSB_SOURCE "" CACHE PATH "libusb's source tree, for its licence")
if(LORVEX_LIBUSB_SOURCE)
  install(FILES ${LORVEX_LIBUSB_SOURCE}/COPYING DESTINATION licenses RENAME libusb-COPYING.txt)
endif()
install(FILES ${LORVEX_HIDAPI_SOURCE}/LICENSE.txt DESTINATION licenses RENAME hidapi-LICENSE.txt)
install(FILES ${LORVEX_HIDAPI_SOURCE}/LICENSE-bsd.txt DESTINATION licenses
  RENAME hidapi-LICENSE-bsd.txt)
# The updater, beside the DLL it loads.
install(TARGETS Tarnwick RUNTIME DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(LORVEX_WINDOWS_X64_BUILD "" CACHE PATH "The x86_64 build folder whose install the zip also holds")
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README-windows.txt
    ${CMAKE_SOURCE_DIR}/LICENSE-MIT ${CMAKE_SOURCE_DIR}/LICENSE-APACHE DESTINATION ..)
  # At the top of the zip, the package that picks x86 or x64 by the
  # program's pointer size, and the examples' sources.
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/windows_zip_config.cmake DESTINATION ../cmake
    RENAME lorvexConfig.cmake)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/zip/lorvexConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  install(FILES ${CMAKE_BINARY_DIR}/zip/lorvexConfigVersion.cmake DESTINATION ../cmake)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt ${CMAKE_SOURCE_DIR}/examples/list_probes.c
    ${CMAKE_SOURCE_DIR}/examples/flash_image.c ${CMAKE_SOURCE_DIR}/examples/update_firmware.c
    DESTINATION ../examples)
  # The HTML reference of lorvex.h, in reference/ beside x86/ and x64/ when
  # LORVEX_DOCS is on (docs/CMakeLists.txt).
  add_subdirectory(docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME LorvexDll)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_SYSTEM_NAME windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Lorvex;ALL;/x86")
  if(LORVEX_WINDOWS_X64_BUILD)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${LORVEX_WINDOWS_X64_BUILD};Lorvex;ALL;/x64")
  endif()
  include(CPack)
endif()

# Our driver for real probes, TamselDll.dll and VantrelDll.dll over the
# cross-built libusb (WinUSB), in the zip beside the library.
add_subdirectory(driver)
install(FILES $<TARGET_FILE:tamsel_driver> $<TARGET_FILE:vantrel_driver> DESTINATION .)

# lorvex.exe, the command-line tool, beside the DLL in the zip.
add_subdirectory(cli)
