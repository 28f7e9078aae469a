// Program end: exit handlers run in reverse order of registration, then the
// process ends with the code. Tests switch on interception, so that the end
// throws ProgramExit instead of ending the test binary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace satchel::platform {

class SysopLog;

// Thrown by Exits::exit_program when interception is on.
struct ProgramExit {
  int code;
};

class Exits {
 public:
  using Handler = std::function<void()>;

  // Register a handler; the last registered runs first.
  void add(Handler handler);

  // Run every handler once (latest first), then end with `code`. A handler
  // that itself ends the program runs the remaining ones, none twice.
  [[noreturn]] void exit_program(int code);

  // A message that should also reach the host's standard error once the
  // handlers (which put the terminal back) have run: why the door stopped.
  void set_final_message(std::string message) { final_message_ = std::move(message); }
  [[nodiscard]] const std::string &final_message() const { return final_message_; }

  // The host's reason behind the final message ("open /srv/bbs/X: Permission
  // denied"), for the sysop's log only: the caller keeps the door's text.
  void set_final_reason(std::string reason) { final_reason_ = std::move(reason); }

  // Off when standard error is the caller's own terminal (the door runs on
  // its standard input and output): the final message then goes to the
  // sysop's log only.
  void set_message_to_stderr(bool on) { message_to_stderr_ = on; }

  // Where a fatal end (a non-zero code) is written with its final message,
  // so the sysop learns why the door stopped whatever the caller's line is.
  void set_sysop_log(SysopLog *log) { sysop_log_ = log; }

  // The exit handlers are running: a wait inside one does not end the
  // program again when the door was asked to end (it would cut the
  // handler short); the ending's waits share a grace instead.
  [[nodiscard]] bool ending() const { return ending_; }
  // The moment (on the machine's monotonic clock) by which the waits of an
  // ending after a signal to end are over; cleared when the ending is.
  void set_waits_end_at(std::int64_t ms) { waits_end_at_ = ms; }
  [[nodiscard]] std::optional<std::int64_t> waits_end_at() const { return waits_end_at_; }

  // When on, exit_program throws ProgramExit{code} after the handlers ran.
  void intercept(bool on) { intercept_ = on; }
  [[nodiscard]] bool intercepting() const { return intercept_; }

 private:
  void end_over();

  std::vector<Handler> handlers_;
  bool intercept_ = false;
  std::string final_message_;
  std::string final_reason_;
  bool message_to_stderr_ = true;
  SysopLog *sysop_log_ = nullptr;
  bool end_logged_ = false;
  bool ending_ = false;
  std::optional<std::int64_t> waits_end_at_;
};

// Runs `body` on a machine whose program end is intercepted and gives the
// code it ended the program with; nothing when it returned normally.
template <typename Body>
std::optional<int> exit_code_of(Body &&body) {
  try {
    body();
  } catch (const ProgramExit &e) {
    return e.code;
  }
  return std::nullopt;
}

}  // namespace satchel::platform
