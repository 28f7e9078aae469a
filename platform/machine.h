// The machine beneath the door: every device the door's code talks to, in one
// object that is handed down. Each test builds its own (virtual clock, temp
// file root, scripted devices); the program builds one with real backends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exit.h"

namespace satchel::platform {

struct Machine {
  std::unique_ptr<Clock> clock;
  Environment env;
  Exits exits;
  // The door's own console output ("standard output" of the DOS program:
  // start-up and fatal messages, the local logon prompt). The real machine
  // writes it to the host's standard output until the local screen takes
  // it over; the test machine keeps it in console_log.
  std::function<void(std::string_view)> console;
  std::string console_log;

  // A machine on the host: real clock, the process's environment.
  static std::unique_ptr<Machine> real();
  // A machine for tests: virtual clock, empty environment, program ends
  // intercepted.
  static std::unique_ptr<Machine> virtual_machine();
};

}  // namespace satchel::platform
