// The swapping spawn kit as the door uses it: the swap set-up made once at
// start-up and running a child program. On this host the door need not give
// up its memory to run a child, so a child runs directly and the door waits
// for its exit code; no swap file is written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/spawn.h"

namespace satchel::programs {

class SpawnKit {
 public:
  explicit SpawnKit(platform::Machine &machine) : m_(machine) {}

  // The swap location text and the mask of allowed kinds of swap storage.
  // Only the mask is kept: nothing is ever swapped out.
  void spawn_setup(const char *location, int kinds);
  // flag must be 0 (anything else gives -1 without running anything); argv
  // ends at a null entry, argv[0] being the program's own name. The child's
  // exit code, or -1 when it cannot be found or started.
  int spawn_run(int flag, const char *program, const char *const *argv,
                platform::ChildIo io = platform::ChildIo::console);

  [[nodiscard]] int swap_kinds() const { return kinds_; }

  // Called just before a child starts, for the sysop's log and for tests
  // that look at the door's state while a child runs.
  std::function<void()> on_child_start;

 private:
  platform::Machine &m_;
  int kinds_ = 0;
};

}  // namespace satchel::programs
