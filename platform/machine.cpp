#include "platform/machine.h"

namespace satchel::platform {

std::unique_ptr<Machine> Machine::real() {
  auto m = std::make_unique<Machine>();
  m->clock = std::make_unique<RealClock>();
  m->env = Environment::from_host();
  return m;
}

std::unique_ptr<Machine> Machine::virtual_machine() {
  auto m = std::make_unique<Machine>();
  m->clock = std::make_unique<VirtualClock>();
  m->exits.intercept(true);
  return m;
}

}  // namespace satchel::platform
