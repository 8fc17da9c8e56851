# Fails when docs/flow.md names a file that is gone, or a function its file no longer holds.
#   cmake -DROOT=<source tree> -P cmake/checks/CheckFlowNames.cmake
#
# Every table row of docs/flow.md whose second column is a file in backticks and whose third is a
# function in backticks is checked: the file must exist (from ROOT), and hold the function's name
# (the part after the last "::") followed by "(". The table is the list of names: renaming a row
# there is all it takes.
cmake_minimum_required(VERSION 3.16)
if(NOT ROOT)
  message(FATAL_ERROR "CheckFlowNames: pass -DROOT=<source tree>")
endif()
set(_doc ${ROOT}/docs/flow.md)
if(NOT EXISTS ${_doc})
  message(FATAL_ERROR "CheckFlowNames: ${_doc} is missing")
endif()
# A ';' in a line splits it into list items; the first three columns never hold one.
file(STRINGS ${_doc} _lines REGEX "^\\| ")
set(_rows 0)
set(_stale "")
foreach(line IN LISTS _lines)
  if(NOT line MATCHES "^\\| [^|]* \\| `([^`|]+)` \\| `([^`|]+)` \\|")
    continue()
  endif()
  set(_file ${CMAKE_MATCH_1})
  set(_name ${CMAKE_MATCH_2})
  math(EXPR _rows "${_rows} + 1")
  if(NOT EXISTS ${ROOT}/${_file} OR IS_DIRECTORY ${ROOT}/${_file})
    list(APPEND _stale "${_file}: no such file (row of ${_name})")
    continue()
  endif()
  string(REGEX REPLACE "^.*::" "" _member "${_name}")
  file(READ ${ROOT}/${_file} _text)
  if(NOT _text MATCHES "(^|[^A-Za-z0-9_])${_member}[ \n]*\\(")
    list(APPEND _stale "${_file}: no function ${_name}")
  endif()
endforeach()

if(_rows EQUAL 0)
  message(FATAL_ERROR "CheckFlowNames: no rows with a file and a function in ${_doc}")
endif()
if(_stale)
  list(JOIN _stale "\n  " _text)
  message(FATAL_ERROR "docs/flow.md names what the code no longer has:\n  ${_text}\n"
                      "Update the row to the code's new name.")
endif()
message(STATUS "CheckFlowNames: ${_rows} rows, every file and function exists")
