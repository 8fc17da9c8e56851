# Fails when code looks a theme icon up by a name written in it.
#   cmake -DROOT=<source tree> -P cmake/checks/CheckThemeIconNames.cmake
#
# A symbol's icon comes from the symbol-to-icon table (QuorKit/AppKitHelpers/SymbolNames.h), whose
# names are checked when they compile and whose icons are bundled with the program. A literal
# icon name in a QIcon::fromTheme call goes around both: it draws nothing on a desktop whose theme
# lacks it. Names that arrive as data (an application's icon, the program's own) are not literals.
cmake_minimum_required(VERSION 3.16)  # the policies of this century (if IN_LIST)
if(NOT ROOT)
  message(FATAL_ERROR "CheckThemeIconNames: pass -DROOT=<source tree>")
endif()
# The table's own lookup.
set(_allowed QuorKit/AppKitHelpers/SystemSymbols.cpp)
set(_top Platform QuorKit QuorKitPrivate Ulmora Branchwise Packages Features TestSupport bench)
set(_files "")
foreach(t IN LISTS _top)
  if(IS_DIRECTORY ${ROOT}/${t})
    file(GLOB_RECURSE _found LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/${t}/*.cpp ${ROOT}/${t}/*.h)
    list(APPEND _files ${_found})
  endif()
endforeach()

set(_violations "")
foreach(f IN LISTS _files)
  if(f IN_LIST _allowed OR f MATCHES "/Tests/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${f} _lines REGEX "QIcon::(fromTheme|hasThemeIcon)\\([^\"]*\"")
  # A ';' in a line splits it into list items: report the item with the call.
  foreach(line IN LISTS _lines)
    if(line MATCHES "QIcon::")
      string(STRIP "${line}" line)
      list(APPEND _violations "${f}: ${line}")
    endif()
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_violations)
  list(JOIN _violations "\n  " _text)
  message(FATAL_ERROR "Theme icons looked up by a literal name:\n  ${_text}\n"
                      "Draw the symbol through QuorKit::systemSymbolImage and give it a row in "
                      "QuorKit/AppKitHelpers/SymbolNames.h.")
endif()
message(STATUS "CheckThemeIconNames: ${_count} files, every symbol's icon comes from the table")
