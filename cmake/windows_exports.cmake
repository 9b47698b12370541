# SPDX-License-Identifier: MIT OR Apache-2.0
# LorvexDll.dll: the exported names are those of core/lorvex.map, written
# undecorated into LorvexDll.def. On i686 every export is __stdcall
# (LORVEX_CALL); the linker strips the @N the compiler gives such names, and
# the import libraries map the decorated name a client's compiler asks for
# onto the undecorated export (windows_import_libraries.cmake).
set(lorvex_map ${CMAKE_CURRENT_SOURCE_DIR}/core/lorvex.map)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lorvex_map})
file(STRINGS ${lorvex_map} map_lines REGEX "^ +Lorvex_[A-Za-z0-9_]+;")
set(def_text "LIBRARY LorvexDll.dll\nEXPORTS\n")
foreach(line IN LISTS map_lines)
  string(REGEX REPLACE "^ +(Lorvex_[A-Za-z0-9_]+);.*$" "\\1" name "${line}")
  string(APPEND def_text "  ${name}\n")
endforeach()
set(LORVEX_DEF_FILE ${LORVEX_LIB_DIR}/LorvexDll.def)
file(CONFIGURE OUTPUT ${LORVEX_DEF_FILE} CONTENT "${def_text}" @ONLY)

target_compile_definitions(lorvex_objects PRIVATE LORVEX_BUILDING_DLL)
target_sources(LorvexDll PRIVATE ${LORVEX_DEF_FILE})
# The C and C++ runtimes and the thread library go inside the DLL: it needs
# nothing beside it but the drivers.
target_link_options(LorvexDll PRIVATE -static -Wl,--no-undefined $<$<CONFIG:Release>:-s>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(LorvexDll PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
  set(lorvex_machine i386)
  set(lorvex_kill_at ON)
else()
  set(lorvex_machine i386:x86-64)
  set(lorvex_kill_at OFF)
endif()
set_target_properties(LorvexDll PROPERTIES
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${LORVEX_LIB_DIR}
  ARCHIVE_OUTPUT_DIRECTORY ${LORVEX_LIB_DIR})

find_program(LORVEX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
  PATHS /usr/lib/llvm-14/bin REQUIRED)
add_custom_command(TARGET LorvexDll POST_BUILD
  COMMAND ${CMAKE_COMMAND}
    -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DLLVM_DLLTOOL=${LORVEX_LLVM_DLLTOOL}
    -DMACHINE=${lorvex_machine} -DKILL_AT=${lorvex_kill_at}
    -DDEF=${LORVEX_DEF_FILE} "-DOBJECTS=$<TARGET_OBJECTS:lorvex_objects>"
    -DDECORATED_DEF=${CMAKE_CURRENT_BINARY_DIR}/LorvexDll-import.def
    -DMINGW_IMPORT_LIBRARY=$<TARGET_LINKER_FILE:LorvexDll>
    -DMSVC_IMPORT_LIBRARY=${LORVEX_LIB_DIR}/LorvexDll.lib
    -P ${CMAKE_SOURCE_DIR}/cmake/windows_import_libraries.cmake
  VERBATIM)
