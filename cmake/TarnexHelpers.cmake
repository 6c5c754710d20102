# Shared build rules: warnings for our own targets, one helper for a
# subsystem library and one for a test executable.

add_library(tarnex_warnings INTERFACE)
target_compile_options(tarnex_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# tarnex_library(NAME <name> DIRS <dir>... DEPS <target>...)
# Every .cpp and .c file directly inside the listed directories (relative to
# the current source directory) belongs to the library: one source list per
# library, kept by the file system.
function(tarnex_library)
  cmake_parse_arguments(ARG "" "NAME" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  add_library(${ARG_NAME} STATIC ${srcs})
  add_library(tarnex::${ARG_NAME} ALIAS ${ARG_NAME})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE tarnex_warnings)
endfunction()

# tarnex_tests(LIBRARY <name> DEPS <target>...)
# One test executable per tests/<library>/*_test.cpp, each registered with
# CTest test by test.
function(tarnex_tests)
  cmake_parse_arguments(ARG "" "LIBRARY" "DEPS;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${ARG_LIBRARY}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} tarnex_test_support tarnex_warnings)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES LABELS "${ARG_LIBRARY};${ARG_LABELS}" TIMEOUT 120)
  endforeach()
endfunction()
