# Reply import: replies posted per second into a sample BBS.
if(TARGET satchel_rep AND TARGET satchel_mkbbs)
  add_executable(rep_import_bench ${CMAKE_CURRENT_LIST_DIR}/rep_import_bench.cpp)
  target_include_directories(rep_import_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(rep_import_bench PRIVATE satchel_rep satchel_mkbbs benchmark::benchmark
                                                 benchmark::benchmark_main)
endif()
