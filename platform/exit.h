// Program end: exit handlers run in reverse order of registration, then the
// process ends with the code. Tests switch on interception, so that the end
// throws ProgramExit instead of ending the test binary.
#pragma once

#include <functional>
#include <vector>

namespace satchel::platform {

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

  // When on, exit_program throws ProgramExit{code} after the handlers ran.
  void intercept(bool on) { intercept_ = on; }
  [[nodiscard]] bool intercepting() const { return intercept_; }

private:
  std::vector<Handler> handlers_;
  bool intercept_ = false;
};

}  // namespace satchel::platform
