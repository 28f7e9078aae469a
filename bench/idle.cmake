# CPU used by a door waiting for a key: prints the share of a core.
add_executable(bench_idle ${CMAKE_CURRENT_LIST_DIR}/idle_bench.cpp)
target_link_libraries(bench_idle PRIVATE satchel_doorkit)
