// Where the door's own helpers lie. The archiver front ends (pkzip, pkunzip,
// lha, arj, pak) and the protocol driver hxprot are installed in a directory
// of their own, never on the system's PATH: front ends called arj and lha
// there would shadow the real programs for every user of the machine. The
// door puts that directory first on the PATH its children see, so the sysop
// never has to touch PATH.
//
// The directory is found from where the running program lies:
// <directory of satchel>/../lib/satchel. An installed door (/usr/bin/satchel)
// finds /usr/lib/satchel; in the build tree (build/app/satchel) it finds
// build/lib/satchel, which the build fills with links to the front ends and
// to the protocol driver. A missing directory is left out.
//
// SATCHEL_HELPERS names the sysop's own directories (absolute paths, separated
// by colons), searched before the door's own: a program there wins over the
// helper of the same name. Relative and empty entries are dropped, as they
// would be read from the work directory.
#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace satchel::platform {

// The name of the variable that puts the sysop's directories first.
inline constexpr const char *kHelpersVariable = "SATCHEL_HELPERS";

// The helper directory beside an installed program at `program_path`
// (../lib/satchel from its directory), or "" when there is none.
std::string own_helper_dir(const std::string &program_path);

// The directories the door puts first on its children's PATH, in order: the
// absolute entries of SATCHEL_HELPERS, then own_helper_dir(program_path).
// Each appears once.
std::vector<std::string> helper_dirs(const Environment &env, const std::string &program_path);

// The host path of the running program (through /proc/self/exe: links are
// resolved, so a link on PATH to an installed door finds its real home); ""
// when it cannot be read.
std::string running_program();

}  // namespace satchel::platform
