#include "platform/ports.h"

#include <algorithm>
#include <utility>

namespace satchel::platform {

void PortBus::attach(std::uint16_t first, std::uint16_t count, PortDevice *device) {
  ranges_.push_back(Range{first, count, device});
}

void PortBus::detach(PortDevice *device) {
  std::erase_if(ranges_, [device](const Range &r) { return r.device == device; });
}

PortDevice *PortBus::find(std::uint16_t port) const {
  // Latest claim first.
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    if (port >= it->first && port - it->first < it->count) {
      return it->device;
    }
  }
  return nullptr;
}

std::uint8_t PortBus::in(std::uint16_t port) {
  PortDevice *device = find(port);
  return device != nullptr ? device->in(port) : 0xFF;
}

void PortBus::out(std::uint16_t port, std::uint8_t value) {
  if (PortDevice *device = find(port); device != nullptr) {
    device->out(port, value);
  }
}

void PortBus::sti() {
  interrupts_enabled_ = true;
  service();
}

void PortBus::add_interrupt_source(std::function<void()> service) { sources_.push_back(std::move(service)); }

void PortBus::service() {
  // A handler runs with the flag off (as the CPU enters it) and may itself
  // execute STI; the guard keeps that from re-entering the sources.
  if (!interrupts_enabled_ || servicing_) {
    return;
  }
  servicing_ = true;
  for (auto &source : sources_) {
    source();
  }
  servicing_ = false;
}

}  // namespace satchel::platform
