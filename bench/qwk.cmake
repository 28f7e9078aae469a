# Packet building: messages/s and MB/s of MESSAGES.DAT for a 10,000-message
# packet from a sample BBS.
if(TARGET satchel_qwk AND TARGET satchel_mkbbs)
  add_executable(qwk_bench qwk_bench.cpp)
  target_link_libraries(qwk_bench PRIVATE satchel_qwk satchel_mkbbs benchmark::benchmark)
endif()
