# Console devices of the machine: add sources with target_sources() to
# satchel_platform and tests to platform_console_tests.
target_sources(satchel_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bios_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multitasker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/video.cpp
)

satchel_tests(platform_console SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/video_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyboard_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_console_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/machine_console_test.cpp
  DEPS satchel_platform)
