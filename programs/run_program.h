// Running an external program for the door: the serial port is released so
// the child can drive it, the local screen is prepared in one of three ways,
// the child runs through the spawn kit while the door waits, then the
// screen is restored and the port taken back at the start-up settings.
#pragma once

#include <vector>

#include "doorkit/doorkit.h"
#include "programs/spawn_kit.h"

namespace satchel::programs {

// Screen modes.
inline constexpr int kRunWindow = 0;  // the whole screen saved and given to the child
inline constexpr int kRunPlain = 1;   // the screen left alone
inline constexpr int kRunClear = 2;   // rows 1-23 blanked before, all 25 after

// At most this many arguments (argument 0 included) are taken.
inline constexpr std::size_t kMaxArguments = 19;

// args: argument 0 (the program's own name) and the arguments, up to a
// null entry or kMaxArguments. io says whether the child is a transfer
// program that gets the caller's line as its standard input and output.
// The child's exit code, or -1 when it cannot be started.
int run_program(doorkit::DoorKit &kit, SpawnKit &spawn, int mode, const char *program,
                const std::vector<const char *> &args, platform::ChildIo io = platform::ChildIo::console);

}  // namespace satchel::programs
