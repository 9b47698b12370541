# SPDX-License-Identifier: MIT OR Apache-2.0
# The sentences that explain a failure to a user, for the command-line tool.
# The tool and the Python package read them from one table,
# python/src/lorvex/sentences.json, which lives in the package's folder so
# that the package carries it wherever it is installed from. An entry is
# either one text that both say, or an object of the forms each audience
# reads: "cli" for the tool, "python" for the package.
#
# Here every text the tool reads becomes a constant of
# <build>/sentences/sentences.h, kCamelCase of its key, in namespace
# lorvex::cli::sentences. `{name}` fields stay as they are: the tool fills them
# with fmt's named arguments, checked against the text when it compiles.
# The table is read when the build is configured, and again whenever it
# changes. Targets that compile the tool's sources link lorvex_sentences.
set(LORVEX_SENTENCES_TABLE ${CMAKE_CURRENT_LIST_DIR}/../python/src/lorvex/sentences.json)
cmake_path(NORMAL_PATH LORVEX_SENTENCES_TABLE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LORVEX_SENTENCES_TABLE})

function(lorvex_write_sentences table header)
  file(READ ${table} json)
  string(JSON count LENGTH "${json}")
  math(EXPR last "${count} - 1")
  set(out "// Written by the build from python/src/lorvex/sentences.json: edit that table.\n")
  string(APPEND out "#pragma once\n\n#include <string_view>\n\nnamespace lorvex::cli::sentences {\n\n")
  foreach(i RANGE ${last})
    string(JSON key MEMBER "${json}" ${i})
    string(JSON kind TYPE "${json}" "${key}")
    if(kind STREQUAL "STRING")
      string(JSON text GET "${json}" "${key}")
    elseif(kind STREQUAL "OBJECT")
      # A misspelt form would be read by neither side: refuse it.
      string(JSON forms LENGTH "${json}" "${key}")
      math(EXPR last_form "${forms} - 1")
      foreach(f RANGE ${last_form})
        string(JSON form MEMBER "${json}" "${key}" ${f})
        if(NOT form MATCHES "^(cli|python)$")
          message(FATAL_ERROR "${table}: ${key} has a form \"${form}\"; the forms are cli and python")
        endif()
      endforeach()
      string(JSON text ERROR_VARIABLE no_cli_form GET "${json}" "${key}" cli)
      if(no_cli_form)
        continue()  # the package's own
      endif()
    else()
      message(FATAL_ERROR "${table}: ${key} is neither a text nor an object of forms")
    endif()
    if(text MATCHES "\\)sentence\"")
      message(FATAL_ERROR "${table}: ${key} holds the end of the raw string the build writes")
    endif()
    # no_probe_advice -> kNoProbeAdvice
    string(REPLACE "_" ";" words "${key}")
    set(name "k")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND name "${first}${rest}")
    endforeach()
    string(APPEND out "inline constexpr std::string_view ${name} =\n    R\"sentence(${text})sentence\";\n")
  endforeach()
  string(APPEND out "\n}  // namespace lorvex::cli::sentences\n")
  # Written only when it changes, so that an unrelated edit of the table's
  # folder rebuilds nothing.
  file(WRITE ${header}.new "${out}")
  file(COPY_FILE ${header}.new ${header} ONLY_IF_DIFFERENT)
  file(REMOVE ${header}.new)
endfunction()

if(NOT TARGET lorvex_sentences)
  lorvex_write_sentences(${LORVEX_SENTENCES_TABLE} ${CMAKE_BINARY_DIR}/sentences/sentences.h)
  add_library(lorvex_sentences INTERFACE)
  target_include_directories(lorvex_sentences INTERFACE ${CMAKE_BINARY_DIR}/sentences)
endif()
