# Message-text codec: compress and expand rates on mail-like text.
if(TARGET satchel_codec)
  add_executable(lzss_bench lzss_bench.cpp)
  target_link_libraries(lzss_bench PRIVATE satchel_codec benchmark::benchmark
                                           benchmark::benchmark_main)
endif()
