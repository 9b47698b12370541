# The Windows build: LorvexDll.dll with its .def and import libraries, our
# driver for real probes as TamselDll.dll and VantrelDll.dll, and (on x86_64)
# the library's tests, run under wine64.
add_subdirectory(lib)

if(LORVEX_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
