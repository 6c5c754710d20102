# Shared build rules: warnings for our own targets, one helper for a
# subsystem library and one for a test executable.

# With TARNEX_WERROR (on in the program, test and ThreadSanitizer presets:
# CI builds the test preset, `make run` the program preset, both with GCC,
# whose optimiser sees more at -O2 than at the tests' -O1) warnings fail the
# build of our own code; third-party headers come in as system headers and
# stay quiet. The benchmark preset leaves it off.
option(TARNEX_WERROR "Treat warnings in our own code as errors" OFF)
add_library(tarnex_warnings INTERFACE)
target_compile_options(tarnex_warnings INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<BOOL:${TARNEX_WERROR}>:-Werror>)

# tarnex_version: one object holding the section ".version.json" (the
# program's file version, product version and name), linked into the
# program and every test program.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version-json.cpp.in ${CMAKE_BINARY_DIR}/version-json.cpp @ONLY)
add_library(tarnex_version OBJECT ${CMAKE_BINARY_DIR}/version-json.cpp)

# tarnex_library(NAME <name> DIRS <dir>... DEPS <target>...)
# Every .cpp and .c file directly inside the listed directories (relative to
# the current source directory) belongs to the library: one source list per
# library, kept by the file system. The library's folders and its DEPS on our
# other libraries are recorded for tarnex_check_libraries().
function(tarnex_library)
  cmake_parse_arguments(ARG "" "NAME" "DIRS;DEPS" ${ARGN})
  set(srcs)
  set(folders)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND srcs ${found})
    cmake_path(SET folder NORMALIZE "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
    cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    string(REGEX REPLACE "/$" "" folder "${folder}")
    list(APPEND folders ${folder})
  endforeach()
  add_library(${ARG_NAME} STATIC ${srcs})
  add_library(tarnex::${ARG_NAME} ALIAS ${ARG_NAME})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE tarnex_warnings)
  set_property(GLOBAL APPEND PROPERTY TARNEX_LIBRARIES ${ARG_NAME})
  set_property(GLOBAL PROPERTY TARNEX_LIBRARY_FOLDERS_${ARG_NAME} ${folders})
  set_property(GLOBAL PROPERTY TARNEX_LIBRARY_DEPS_${ARG_NAME} ${ARG_DEPS})
endfunction()

# tarnex_areas(<library> OUT <variable> AREAS "<folder> <purpose>"...
#              [ROOT] [EXEMPT <folder>...] [BACK_EDGES "<from> <to>"...])
# The area list of a library is the map of its folders: <variable> receives
# the folders (with "." first under ROOT, where the library's own folder
# holds sources too), and configuration fails when a folder holding sources
# is neither an area nor EXEMPT (a folder another target builds).
# With BACK_EDGES the list also runs from the bottom up: a file of an area
# includes headers of its own area and of areas listed before it, and of a
# later area only where "<from> <to>" names that back-edge. A back-edge that
# no file takes any more fails too, so the list only shrinks.
function(tarnex_areas library)
  cmake_parse_arguments(ARG "ROOT" "OUT" "AREAS;EXEMPT;BACK_EDGES" ${ARGN})
  set(dirs)
  if(ARG_ROOT)
    set(dirs .)
  endif()
  set(order)
  foreach(entry IN LISTS ARG_AREAS)
    string(REGEX MATCH "^[a-z0-9/-]+" dir "${entry}")
    list(APPEND dirs ${dir})
    list(APPEND order ${dir})
  endforeach()

  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(taken_edges)
  foreach(source IN LISTS all_sources)
    get_filename_component(dir ${source} DIRECTORY)
    if(dir STREQUAL "")
      if(ARG_ROOT)
        continue()
      endif()
    elseif(dir IN_LIST ARG_EXEMPT)
      continue()
    endif()
    if(NOT dir IN_LIST dirs)
      message(FATAL_ERROR "${library}/${source} is not in an area of ${library}/CMakeLists.txt")
    endif()
    if(NOT ARG_BACK_EDGES OR dir STREQUAL "")
      continue()
    endif()
    list(FIND order ${dir} own_rank)
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${source} lines REGEX "^#include \"${library}/")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^#include \"${library}/([a-z0-9-]+)/" found "${line}")
      set(other "${CMAKE_MATCH_1}")
      if(other STREQUAL "" OR other STREQUAL dir)
        continue()
      endif()
      list(FIND order ${other} other_rank)
      if(other_rank LESS own_rank)
        continue()
      endif()
      if(NOT "${dir} ${other}" IN_LIST ARG_BACK_EDGES)
        message(FATAL_ERROR "${library}/${source}: ${line} reaches up from area ${dir} to ${other}; "
                            "include only areas listed before ${dir} in ${library}/CMakeLists.txt")
      endif()
      list(APPEND taken_edges "${dir} ${other}")
    endforeach()
  endforeach()
  foreach(edge IN LISTS ARG_BACK_EDGES)
    if(NOT edge IN_LIST taken_edges)
      message(FATAL_ERROR "The back-edge \"${edge}\" of ${library}/CMakeLists.txt is taken by no file: remove it")
    endif()
  endforeach()
  set(${ARG_OUT} ${dirs} PARENT_SCOPE)
endfunction()

# tarnex_check_libraries()
# Called once every library is declared. Our libraries' DEPS must form a
# DAG, and a file of a library includes headers only of the library itself
# and of the libraries it depends on, directly or not; a header's library is
# the one whose folders hold it (a folder no library builds, such as the
# windowing module's, is not checked).
function(tarnex_check_libraries)
  get_property(libraries GLOBAL PROPERTY TARNEX_LIBRARIES)
  foreach(library IN LISTS libraries)
    get_property(deps GLOBAL PROPERTY TARNEX_LIBRARY_DEPS_${library})
    set(own)
    foreach(dep IN LISTS deps)
      if(dep IN_LIST libraries)
        list(APPEND own ${dep})
      endif()
    endforeach()
    set(deps_${library} ${own})
    get_property(folders GLOBAL PROPERTY TARNEX_LIBRARY_FOLDERS_${library})
    foreach(folder IN LISTS folders)
      set(owner_${folder} ${library})
    endforeach()
  endforeach()

  # Depth-first over DEPS: a library met again while it is still open closes
  # a cycle. The closure of each library is kept for the include check.
  foreach(library IN LISTS libraries)
    set(closure)
    set(stack ${library})
    set(path_${library} ${library})
    while(stack)
      list(POP_BACK stack current)
      foreach(dep IN LISTS deps_${current})
        if(dep STREQUAL library)
          list(JOIN path_${current} " -> " shown)
          message(FATAL_ERROR "Library dependencies form a cycle: ${shown} -> ${library}")
        endif()
        if(NOT dep IN_LIST closure)
          list(APPEND closure ${dep})
          list(APPEND stack ${dep})
          set(path_${dep} ${path_${current}} ${dep})
        endif()
      endforeach()
    endwhile()
    set(closure_${library} ${closure})
  endforeach()

  foreach(library IN LISTS libraries)
    get_property(folders GLOBAL PROPERTY TARNEX_LIBRARY_FOLDERS_${library})
    foreach(folder IN LISTS folders)
      file(GLOB sources ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c
                        ${PROJECT_SOURCE_DIR}/${folder}/*.h)
      foreach(source IN LISTS sources)
        file(STRINGS ${source} lines REGEX "^#include \"[a-z0-9_/-]+/[^/\"]+\"")
        foreach(line IN LISTS lines)
          string(REGEX MATCH "^#include \"([a-z0-9_/-]+)/[^/\"]+\"" found "${line}")
          set(header_folder "${CMAKE_MATCH_1}")
          set(owner "${owner_${header_folder}}")
          if(owner STREQUAL "" OR owner STREQUAL library OR owner IN_LIST closure_${library})
            continue()
          endif()
          file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
          message(FATAL_ERROR "${shown}: ${line} is a header of library ${owner}, "
                              "which ${library} does not depend on")
        endforeach()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# tarnex_tests(NAME <program> DIR <dir> LABELS <label>... DEPS <target>...
#              [NET <gtest filter>] [EXTRA <source>...]
#              [PEER_ENVIRONMENT <VAR=value>...])
# One test program for all *_test.cpp files of DIR, plus NAME_peer for the
# files that run outside programs: those named *_peer_test.cpp or including a
# peer helper of tests/support. Every test is its own CTest entry (and
# process), labelled with LABELS, "peer" in the peer program, "death" for
# suites named *DeathTest, "tsan" for suites named *Concurrency*, and "net"
# for the tests NET selects. PEER_ENVIRONMENT is set for the peer program's
# tests.
set(TARNEX_PEER_INCLUDE_PATTERN
  "#include \"tests/support/(peer_command|ip_peer|shell|dbus_peer|python_http_peer|x_display)\\.h\"")

function(tarnex_tests)
  cmake_parse_arguments(ARG "" "NAME;DIR;NET" "DEPS;LABELS;EXTRA;PEER_ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*_test.cpp)
  set(plain)
  set(peer)
  foreach(src IN LISTS sources)
    file(STRINGS ${src} peer_lines REGEX "${TARNEX_PEER_INCLUDE_PATTERN}")
    if(src MATCHES "_peer_test\\.cpp$" OR peer_lines)
      list(APPEND peer ${src})
    else()
      list(APPEND plain ${src})
    endif()
  endforeach()
  foreach(kind IN ITEMS plain peer)
    if(NOT ${kind})
      continue()
    endif()
    set(target ${ARG_NAME}_test)
    set(labels ${ARG_LABELS})
    set(environment)
    if(kind STREQUAL "peer")
      set(target ${ARG_NAME}_peer)
      list(APPEND labels peer)
      set(environment ${ARG_PEER_ENVIRONMENT})
    endif()
    add_executable(${target} ${${kind}} ${ARG_EXTRA})
    # Programs with concurrency suites are what the ThreadSanitizer build
    # needs (the target tsan_tests).
    foreach(src IN LISTS ${kind})
      file(STRINGS ${src} concurrency_lines REGEX "^TEST(_F|_P)?\\(.*Concurrency")
      if(concurrency_lines)
        set_property(GLOBAL APPEND PROPERTY TARNEX_TSAN_TARGETS ${target})
        break()
      endif()
    endforeach()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} tarnex_test_support tarnex_warnings tarnex_version)
    # Linked at a fixed address: every case starts the program anew, and a
    # position-independent test program spends most of its start applying
    # its half a million relocations and faulting in the pages they dirty.
    # ThreadSanitizer's memory layout wants position-independent programs.
    if(NOT TARNEX_SANITIZE MATCHES "thread")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
    set(plain_filter "-*DeathTest*:*Concurrency*")
    if(ARG_NET)
      string(APPEND plain_filter ":${ARG_NET}")
    endif()
    set(groups
      "${plain_filter}|"
      "*DeathTest*|death"
      "*Concurrency*-*DeathTest*|tsan")
    if(ARG_NET)
      list(APPEND groups "${ARG_NET}-*DeathTest*:*Concurrency*|net")
    endif()
    foreach(group IN LISTS groups)
      string(REPLACE "|" ";" parts "${group}")
      list(GET parts 0 filter)
      list(LENGTH parts count)
      set(group_labels ${labels})
      if(count GREATER 1)
        list(GET parts 1 extra)
        list(APPEND group_labels ${extra})
      endif()
      # gtest_discover_tests cannot pass a list property (CMake 3.25 splits
      # it), so labels are set by a script CTest includes after discovery.
      string(MAKE_C_IDENTIFIER "${target}_${filter}" list_name)
      # Listing a freshly linked sanitizer build can take seconds on a busy
      # disk; the default five seconds made whole programs vanish from a run.
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        TEST_FILTER "${filter}"
        TEST_LIST ${list_name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT 120)
      set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${list_name}_labels.cmake)
      set(properties "LABELS \"${group_labels}\"")
      if(environment)
        string(APPEND properties " ENVIRONMENT \"${environment}\"")
      endif()
      file(WRITE ${label_script}
        "if(${list_name})\n"
        "  set_tests_properties(\${${list_name}} PROPERTIES ${properties})\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    endforeach()
  endforeach()
endfunction()
