# SPDX-License-Identifier: MIT OR Apache-2.0
# find_package(lorvex) at the top of the Windows zip (CMAKE_PREFIX_PATH
# naming the unpacked folder, or lorvex_DIR naming this one): a 32-bit
# program takes the library of x86\, a 64-bit one that of x64\, each folder
# with its own lorvexConfig.cmake.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_lorvex_folder x86)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_lorvex_folder x64)
else()
  set(lorvex_FOUND FALSE)
  set(lorvex_NOT_FOUND_MESSAGE
    "the program's pointer size is not known (no C or C++ language enabled before find_package)")
  return()
endif()
get_filename_component(_lorvex_config
  "${CMAKE_CURRENT_LIST_DIR}/../${_lorvex_folder}/cmake/lorvexConfig.cmake" ABSOLUTE)
if(NOT EXISTS "${_lorvex_config}")
  set(lorvex_FOUND FALSE)
  set(lorvex_NOT_FOUND_MESSAGE "this zip holds no ${_lorvex_folder} folder")
  unset(_lorvex_config)
  unset(_lorvex_folder)
  return()
endif()
unset(_lorvex_folder)
include("${_lorvex_config}")
unset(_lorvex_config)
