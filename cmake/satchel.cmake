# The layers: cmake/layers.txt says which modules each module may use.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt satchel_layer_lines REGEX "^[a-z_]+:")
set(SATCHEL_LAYERS)
foreach(line ${satchel_layer_lines})
  string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${line}")
  list(APPEND SATCHEL_LAYERS ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" uses)
  separate_arguments(uses UNIX_COMMAND "${uses}")
  set(SATCHEL_LAYER_USES_${CMAKE_MATCH_1} ${uses})
endforeach()

# satchel_module(<name> SOURCES ... DEPS ...): one static library per directory.
#
# A module's users (and the module itself) find only its own headers
# through it, and those of the modules it links: an include of a module it
# does not depend on does not compile. The build tree holds, per module, a
# directory with one link named like the module's source directory
# ("platform", "tools/mkbbs"), so includes keep their form
# "platform/machine.h". A module of cmake/layers.txt may link only the
# modules the table lets it use.
function(satchel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  # A module of headers only is an interface library: the same rules.
  if(M_SOURCES)
    add_library(satchel_${name} STATIC ${M_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(satchel_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${relative} SYMBOLIC)
  target_include_directories(satchel_${name} ${scope} ${root})
  target_link_libraries(satchel_${name} ${scope} ${M_DEPS})
  if(name IN_LIST SATCHEL_LAYERS AND NOT "*" IN_LIST SATCHEL_LAYER_USES_${name})
    foreach(dep ${M_DEPS})
      string(REGEX REPLACE "^satchel_" "" used ${dep})
      if(used IN_LIST SATCHEL_LAYERS AND NOT used IN_LIST SATCHEL_LAYER_USES_${name})
        message(FATAL_ERROR "satchel_${name} links ${dep}, which cmake/layers.txt does not let ${name} use")
      endif()
    endforeach()
  endif()
endfunction()

# satchel_tests(<name> SOURCES ... DEPS ... [TIMEOUT seconds]): a GoogleTest
# binary whose cases ctest lists one by one; every one has the test-support
# library, and each case may take 300 seconds unless TIMEOUT says otherwise.
function(satchel_tests name)
  if(NOT SATCHEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name}_tests ${T_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} satchel_testkit GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
