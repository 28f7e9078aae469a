/*
 * Refuses a non-zero flag or null program, then copies the null-terminated arguments into strings
 * for platform::spawn_child, whose result is returned unchanged.
 */
#include "programs/spawn_kit.h"

namespace satchel::programs {

void SpawnKit::spawn_setup(const char * /*location*/, int kinds) { kinds_ = kinds; }

int SpawnKit::spawn_run(int flag, const char *program, const char *const *argv, platform::ChildIo io) {
  if (flag != 0 || program == nullptr) {
    return -1;
  }
  std::vector<std::string> args;
  if (argv != nullptr) {
    for (const char *const *a = argv; *a != nullptr; ++a) {
      args.emplace_back(*a);
    }
  }
  // Called before spawn_child, so it fires even when the start then fails.
  if (on_child_start) {
    on_child_start();
  }
  return platform::spawn_child(m_, program, args, io);
}

}  // namespace satchel::programs
