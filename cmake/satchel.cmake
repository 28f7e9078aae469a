# satchel_module(<name> SOURCES ... DEPS ...): one static library per directory.
function(satchel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(satchel_${name} STATIC ${M_SOURCES})
  target_include_directories(satchel_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(satchel_${name} PUBLIC ${M_DEPS})
endfunction()

# satchel_tests(<name> SOURCES ... DEPS ...): a GoogleTest binary whose cases
# ctest lists one by one; every one has the test-support library.
function(satchel_tests name)
  if(NOT SATCHEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_tests ${T_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} satchel_testkit GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
