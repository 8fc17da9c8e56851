# tavrel_add_area_dirs()
# Adds every folder below the current source folder that carries its own CMakeLists.txt (so such a
# folder never add_subdirectory()s its own sub-folders): library areas first, then test folders
# (paths with a Tests folder), so that tests can link every area. Areas build and fail on their own.
function(tavrel_add_area_dirs)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS
       LIST_DIRECTORIES false ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _lists)
  set(_libs "")
  set(_tests "")
  foreach(f IN LISTS _lists)
    get_filename_component(d ${f} DIRECTORY)
    if(d MATCHES "/Tests(/|$)")
      list(APPEND _tests ${d})
    else()
      list(APPEND _libs ${d})
    endif()
  endforeach()
  foreach(d IN LISTS _libs _tests)
    add_subdirectory(${d})
  endforeach()
endfunction()
