#include "platform/machine.h"

#include <unistd.h>

namespace satchel::platform {

std::unique_ptr<Machine> Machine::real() {
  auto m = std::make_unique<Machine>();
  m->clock = std::make_unique<RealClock>();
  m->env = Environment::from_host();
  m->console = [](std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n <= 0) {
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  return m;
}

std::unique_ptr<Machine> Machine::virtual_machine() {
  auto m = std::make_unique<Machine>();
  m->clock = std::make_unique<VirtualClock>();
  m->exits.intercept(true);
  Machine *self = m.get();
  m->console = [self](std::string_view text) { self->console_log.append(text); };
  return m;
}

}  // namespace satchel::platform
