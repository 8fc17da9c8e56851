# tavrel_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [DESKTOP]
#                 [A11Y_OFF] [TIMEOUT <seconds>] [DEFINITIONS <defs...>]
#                 [ENVIRONMENT <VAR=value...>])
# One GoogleTest executable registered with CTest. DESKTOP runs the executable inside the
# private desktop session (scripts/desktop-session.sh) and labels it `desktop`; other tests are
# labelled `unit`. A11Y_OFF (with DESKTOP) starts that session with accessibility switched off, as
# a stock desktop has it (desktop-session.sh --a11y-off).
# The AddressSanitizer tree builds and runs everything: unit tests, programs and desktop tests. The
# ThreadSanitizer tree compiles only what it runs: the tests labelled `tsan`, collected under the
# target `tsan_tests`.
# With TAVREL_UNIT_TESTS off, unit tests are neither built nor registered (the normal tree of
# `scripts/test.sh desktop`, which runs the desktop tests against the optimised programs), but
# for those labelled `optimised`. The tests labelled `optimised` (the running program's end-to-end
# tests and the engine's desktop tests, where the timing of a press or a read shows, and the unit
# tests that mean something only without a sanitizer) are collected under the target
# `optimised_tests`: the full run builds and runs only them in the normal tree.
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()
if(NOT TARGET optimised_tests)
  add_custom_target(optimised_tests)
endif()
# TestSupport/SampleApp builds the Qt 5 sample when Qt 5 is installed and the GTK 3 sample when
# GTK 3 is (GTK3_FOUND, from the top-level list); desktop tests get their paths.
find_package(Qt5 5.15 QUIET COMPONENTS Widgets)

function(tavrel_add_test)
  cmake_parse_arguments(T "DESKTOP;A11Y_OFF" "NAME;TIMEOUT;PROGRAM"
                        "SOURCES;LIBS;LABELS;DEFINITIONS;ENVIRONMENT" ${ARGN})
  if(NOT T_DESKTOP AND NOT TAVREL_UNIT_TESTS AND NOT "optimised" IN_LIST T_LABELS)
    return()
  endif()
  # PROGRAM runs a test program another call builds (a second session for some of its tests,
  # picked by ENVIRONMENT's GTEST_FILTER) instead of building one from SOURCES.
  if(T_PROGRAM)
    set(program ${T_PROGRAM})
  else()
    set(program ${T_NAME})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(T_DEFINITIONS)
      target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
    endif()
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${program})
  endif()
  if("optimised" IN_LIST T_LABELS)
    add_dependencies(optimised_tests ${program})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_A11Y_OFF AND NOT T_DESKTOP)
    message(FATAL_ERROR "tavrel_add_test(${T_NAME}): A11Y_OFF needs DESKTOP")
  endif()
  if(T_DESKTOP)
    set(session_options --wm)
    if(T_A11Y_OFF)
      list(APPEND session_options --a11y-off)
    endif()
    add_test(NAME ${T_NAME}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/desktop-session.sh ${session_options} --
                     $<TARGET_FILE:${program}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "desktop;${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "TAVREL_SAMPLE_APP=$<TARGET_FILE:tavrel-sample-app>")
    add_dependencies(${program} tavrel-sample-app)
    if(Qt5Widgets_FOUND)
      add_dependencies(${program} tavrel-sample-app-qt5)
      set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
                   "TAVREL_SAMPLE_APP_QT5=$<TARGET_FILE:tavrel-sample-app-qt5>")
    endif()
    if(GTK3_FOUND)
      add_dependencies(${program} tavrel-sample-app-gtk)
      set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
                   "TAVREL_SAMPLE_APP_GTK=$<TARGET_FILE:tavrel-sample-app-gtk>")
    endif()
  else()
    add_test(NAME ${T_NAME} COMMAND ${program})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_ENVIRONMENT)
    set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT ${T_ENVIRONMENT})
  endif()
endfunction()
