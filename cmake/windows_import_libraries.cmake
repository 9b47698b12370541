# SPDX-License-Identifier: MIT OR Apache-2.0
# Writes LorvexDll.dll's import libraries: one for MinGW (dlltool's format)
# and one for MSVC (the short import format its own tools write). Each maps
# the symbol a client's compiler asks for (on i686 the __stdcall name with
# its @N) onto the undecorated export. The decorations come from the
# library's own objects, so they follow the header's prototypes; an export
# of the .def that the objects do not define stops the build.
#
# Variables: NM DLLTOOL LLVM_DLLTOOL MACHINE KILL_AT DEF OBJECTS DECORATED_DEF
# MINGW_IMPORT_LIBRARY MSVC_IMPORT_LIBRARY
execute_process(COMMAND ${NM} -g --defined-only ${OBJECTS}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-fA-F]+ T _?Lorvex_[A-Za-z0-9_]+(@[0-9]+)?" defined "${symbols}")
set(decorated_by_name "")
foreach(entry IN LISTS defined)
  string(REGEX REPLACE "^[0-9a-fA-F]+ T _?" "" symbol "${entry}")
  string(REGEX REPLACE "@[0-9]+$" "" name "${symbol}")
  set(decorated_${name} ${symbol})
endforeach()

file(STRINGS ${DEF} def_lines REGEX "^ +Lorvex_")
set(text "LIBRARY LorvexDll.dll\nEXPORTS\n")
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" name)
  if(NOT DEFINED decorated_${name})
    message(FATAL_ERROR "${name} is in LorvexDll.def but no object defines it")
  endif()
  string(APPEND text "  ${decorated_${name}}\n")
endforeach()
file(WRITE ${DECORATED_DEF} "${text}")

set(kill_at "")
if(KILL_AT)
  set(kill_at -k)
endif()
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} -d ${DECORATED_DEF} -D LorvexDll.dll ${kill_at}
  -l ${MINGW_IMPORT_LIBRARY} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${LLVM_DLLTOOL} -m ${MACHINE} -d ${DECORATED_DEF} -D LorvexDll.dll
  ${kill_at} -l ${MSVC_IMPORT_LIBRARY} COMMAND_ERROR_IS_FATAL ANY)
