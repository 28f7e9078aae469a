// What the door answers a sysop at a shell who asks it for its usage or its
// version. A BBS starts the door with a configuration file, never with these.
#pragma once

#include <optional>

namespace satchel::app {

// `satchel --help` (-h) prints the usage and `satchel --version` (-V) the
// version, both to standard output; the result is the exit code (0, or 1
// when standard output cannot be written). Any other command line is the
// door's own: no result, and nothing printed.
std::optional<int> answer_help_or_version(int argc, const char *const *argv);

}  // namespace satchel::app
