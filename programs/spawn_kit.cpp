#include "programs/spawn_kit.h"

namespace satchel::programs {

void SpawnKit::spawn_setup(const char *location, int kinds) {
  location_ = location != nullptr ? location : "";
  kinds_ = kinds;
}

std::string SpawnKit::swap_location() const {
  if (const auto swapdir = m_.env.get("SWAPDIR"); swapdir && !swapdir->empty()) {
    return *swapdir;
  }
  if (!location_.empty()) {
    return location_;
  }
  for (const char *name : {"TEMP", "TMP"}) {
    if (const auto v = m_.env.get(name); v && !v->empty()) {
      return *v;
    }
  }
  return {};
}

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
  if (on_child_start) {
    on_child_start();
  }
  return platform::spawn_child(m_, program, args, io);
}

}  // namespace satchel::programs
