// Running a child program and waiting for it, as a DOS program does through
// its spawn kit: the program is found the way DOS finds it, its command tail
// is split into argument words the way a DOS program's start-up code splits
// it, and the command interpreter (COMMAND.COM or the one COMSPEC names) is
// the host's shell: "/C cmd" runs sh -c cmd, anything else an interactive
// $SHELL.
//
// A child writes to the sysop's terminal (or nowhere when the door runs
// headless); only a transfer program is given the caller's line as its
// standard input and output. A child's standard error goes through a pipe:
// shown on the sysop's terminal when there is one, never on the caller's
// line, and its last 2 KB are written to the sysop's log, with the command
// line and exit code, when the child fails.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace satchel::platform {

enum class ChildIo {
  console,  // the sysop's terminal, or /dev/null without one
  line,     // the caller's line (transfer programs)
};

// The host path of a program as DOS would find it: a name with a drive or
// directory part is taken as it is; a bare name is looked for in the
// current directory, then in the door's helper directories
// (machine.helper_dirs, see helper_dirs.h), then in each directory of PATH. A name without an
// extension is completed to NAME.COM, NAME.EXE or NAME.BAT, and may also be
// a host executable without any extension. Names match case-insensitively
// (an exact match first). Only executable regular files count.
//
// A directory of machine.caller_dirs (the work directory, where a caller's
// files lie) is never searched and a program found in one is never run: the
// current directory is passed over while it is such a directory, and so are
// PATH entries that are one, or that are relative or empty (they would be
// read from the current directory). A child started while caller_dirs is
// set gets a PATH of the remaining absolute entries only, so its own
// searches skip those directories too. Every child's PATH starts with the
// helper directories (those that are not a caller's directory).
//
// After PATH come the system's own program directories (machine.system_dirs)
// that PATH lacks, and every child's PATH ends with them: a door started with
// no PATH at all, or one without the archivers, still finds them.
std::optional<std::string> find_program(const Machine &machine, std::string_view name);

// The host's default program directories: /usr/local/bin, then those of
// confstr(_CS_PATH), then /usr/bin and /bin, each once.
std::vector<std::string> system_program_dirs();

// The DOS command tail of arguments 1 onwards: each preceded by one blank.
std::string command_tail(const std::vector<std::string> &argv);
// Argument words of a command tail, as a DOS program's start-up code makes
// them: blanks and tabs separate words, double quotes group blanks into a
// word and are removed, a backslash before a quote makes it literal.
std::vector<std::string> split_command_tail(std::string_view tail);

// Whether the program is the command interpreter: COMMAND.COM, or the
// program COMSPEC names (compared without case).
bool is_command_interpreter(const Machine &machine, std::string_view program);

// How a command interpreter call maps onto the host: the program and its
// arguments. "/C cmd" gives {"/bin/sh", "-c", cmd} with the separators of
// cmd's first word translated (a DOS path becomes the host path); anything
// else gives the interactive shell {$SHELL}.
std::vector<std::string> interpreter_command(const Machine &machine, std::string_view tail);

// Waits for child `pid` (through interrupted waits) and gives its exit
// code, 128 + the signal that ended it, or -1 when it cannot be waited for.
int wait_child(pid_t pid);

// Runs the program with argv (argv[0] its own name, as the caller gives it)
// and waits for it. The child's exit code, or -1 when the program is not
// found or cannot be started.
int spawn_child(Machine &machine, std::string_view program, const std::vector<std::string> &argv, ChildIo io);

}  // namespace satchel::platform
