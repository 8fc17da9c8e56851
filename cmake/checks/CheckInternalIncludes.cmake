# Fails when a file includes another library's implementation-only header.
#   cmake -DROOT=<source tree> -P cmake/checks/CheckInternalIncludes.cmake
#
# Every library (and every area of QuorKit, QuorKitPrivate and Features) keeps the headers of its
# implementation in an `Internal/` folder of its own; all other headers are public. A header
# `<Lib>/.../Internal/x.h` may be included only by files below `<Lib>/`, the folder that holds the
# Internal folder, which includes that library's own Tests folder. QuorKit keeps its tests apart,
# in `QuorKit/Tests/<Area>/`: those may include the internals of the area of the same name.
# Benchmarks all live in `bench/`, and one that times a library's inner steps may include its
# internals, as the library's tests may.
if(NOT ROOT)
  message(FATAL_ERROR "CheckInternalIncludes: pass -DROOT=<source tree>")
endif()
set(_top Platform QuorKit QuorKitPrivate Ulmora Branchwise Packages Features TestSupport bench)
set(_files "")
foreach(t IN LISTS _top)
  if(IS_DIRECTORY ${ROOT}/${t})
    file(GLOB_RECURSE _found LIST_DIRECTORIES false RELATIVE ${ROOT}
         ${ROOT}/${t}/*.cpp ${ROOT}/${t}/*.h ${ROOT}/${t}/*.hpp)
    list(APPEND _files ${_found})
  endif()
endforeach()

set(_violations "")
foreach(f IN LISTS _files)
  file(STRINGS ${ROOT}/${f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*Internal/")
  foreach(line IN LISTS _lines)
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" inc "${line}")
    # Relative includes resolve against the including file's folder.
    get_filename_component(_dir ${f} DIRECTORY)
    if(NOT inc MATCHES "^(Platform|QuorKit|QuorKitPrivate|Ulmora|Branchwise|Packages|Features|TestSupport)/")
      get_filename_component(inc ${ROOT}/${_dir}/${inc} ABSOLUTE)
      file(RELATIVE_PATH inc ${ROOT} ${inc})
    endif()
    string(FIND "${inc}" "/Internal/" _at)
    if(_at EQUAL -1)
      if(inc MATCHES "^Internal/")
        set(_at 0)
        set(_owner "")
      else()
        continue()
      endif()
    else()
      string(SUBSTRING "${inc}" 0 ${_at} _owner)
      set(_owner "${_owner}/")
    endif()
    string(LENGTH "${_owner}" _len)
    string(SUBSTRING "${f}" 0 ${_len} _prefix)
    if(_prefix STREQUAL _owner)
      continue()
    endif()
    if(f MATCHES "^bench/")
      continue()
    endif()
    # QuorKit/Tests/<Area>/ belongs to the QuorKit area <Area>.
    if(f MATCHES "^QuorKit/Tests/([^/]+)/")
      set(_area ${CMAKE_MATCH_1})
      if(_owner MATCHES "^QuorKit/(.+/)?${_area}/$")
        continue()
      endif()
    endif()
    list(APPEND _violations "${f}: includes ${inc}, an implementation header of ${_owner}")
  endforeach()
endforeach()

list(LENGTH _files _count)
if(_violations)
  list(JOIN _violations "\n  " _text)
  message(FATAL_ERROR "Implementation headers included from outside their library:\n  ${_text}\n"
                      "Include the library's public headers, or move the header out of Internal/.")
endif()
message(STATUS "CheckInternalIncludes: ${_count} files, no implementation header crosses a library")
