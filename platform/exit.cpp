#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dos_file.h"

namespace satchel::platform {

void Exits::add(Handler handler) { handlers_.push_back(std::move(handler)); }

void Exits::exit_program(int code) {
  // Handlers leave the list before they run, so each runs exactly once even
  // when one of them ends the program again: the inner end runs the rest.
  while (!handlers_.empty()) {
    Handler handler = std::move(handlers_.back());
    handlers_.pop_back();
    handler();
  }
  // Streams nobody closed (their owners never see this end) keep nothing
  // back: what was written reaches the file.
  flush_all_files();
  if (intercept_) {
    throw ProgramExit{code};
  }
  if (!final_message_.empty()) {
    std::fwrite(final_message_.data(), 1, final_message_.size(), stderr);
    if (final_message_.back() != '\n') {
      std::fputc('\n', stderr);
    }
  }
  std::exit(code);
}

}  // namespace satchel::platform
