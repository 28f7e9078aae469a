# Console devices of the machine: add sources with target_sources() to
# satchel_platform and tests to platform_console_tests.
