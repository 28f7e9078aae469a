// libFuzzer caps inputs at 4096 bytes unless told otherwise; codec streams and
// texts run to 65,535. libFuzzer reads its flags only after
// LLVMFuzzerInitialize, so a target puts its own default in front of the
// command line there, and a -max_len given by the caller still wins.
#pragma once

#include <vector>

namespace satchel::fuzz {

inline void default_max_len(int *argc, char ***argv, const char *flag) {
  static std::vector<char *> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + (*argc > 0 ? 1 : 0), const_cast<char *>(flag));
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
}

}  // namespace satchel::fuzz
