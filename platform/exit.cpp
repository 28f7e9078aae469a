#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/dos_file.h"
#include "platform/sysop_log.h"

namespace satchel::platform {

void Exits::add(Handler handler) { handlers_.push_back(std::move(handler)); }

void Exits::end_over() {
  ending_ = false;
  waits_end_at_.reset();
}

void Exits::exit_program(int code) {
  ending_ = true;
  // Logged first, before any handler can fail or end the program again.
  if (code != 0 && sysop_log_ != nullptr && !end_logged_) {
    end_logged_ = true;
    std::string text = final_message_.empty() ? "stopped with exit code " + std::to_string(code)
                                              : "stopped: " + SysopLog::one_line(final_message_);
    if (!final_reason_.empty()) {
      text += " (" + SysopLog::one_line(final_reason_) + ")";
    }
    sysop_log_->error(text);
  }
  // Handlers leave the list before they run, so each runs exactly once even
  // when one of them ends the program again: the inner end runs the rest.
  try {
    while (!handlers_.empty()) {
      Handler handler = std::move(handlers_.back());
      handlers_.pop_back();
      handler();
    }
  } catch (...) {
    end_over();  // a test machine's inner end threw past us
    throw;
  }
  // Streams nobody closed (their owners never see this end) keep nothing
  // back: what was written reaches the file.
  flush_all_files();
  end_over();
  if (intercept_) {
    throw ProgramExit{code};
  }
  if (!final_message_.empty() && message_to_stderr_) {
    std::fwrite(final_message_.data(), 1, final_message_.size(), stderr);
    if (final_message_.back() != '\n') {
      std::fputc('\n', stderr);
    }
  }
  std::exit(code);
}

}  // namespace satchel::platform
