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

# What the zip holds of this build: the DLL, its .def and import libraries,
# the header, and the licences of the code linked into the DLL. The i686
# build makes the zip and takes the x86_64 build's install in a folder of its
# own (LORVEX_WINDOWS_X64_BUILD, set by scripts/windows).
install(FILES $<TARGET_FILE:LorvexDll> ${LORVEX_LIB_DIR}/LorvexDll.def
  ${LORVEX_LIB_DIR}/libLorvexDll.dll.a ${LORVEX_LIB_DIR}/LorvexDll.lib DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/include/lorvex/lorvex.h DESTINATION include/lorvex)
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
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README-windows.txt DESTINATION ..)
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
