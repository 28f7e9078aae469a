// The two 8259 interrupt controllers of the AT (master at 20h, slave at A0h,
// cascaded on the master's IRQ 2) and the processor's interrupt vector
// table. Devices drive request lines; the controllers mask them, keep the
// in-service bits until an end-of-interrupt command, and hand the vector of
// the highest-priority request to the processor, which runs the handler
// installed in the table.
//
// Delivery is synchronous: the controllers deliver pending requests when the
// port bus services interrupts (at STI, at each access of a device port and
// at every idle wait), only while the interrupt flag is on. A handler runs
// with the flag off, as the processor enters it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ports.h"

namespace satchel::platform {

// The interrupt vector table: one handler per vector, empty when nothing is
// installed.
class InterruptVectors {
 public:
  using Handler = std::function<void()>;
  [[nodiscard]] Handler get(std::uint8_t vector) const { return table_[vector]; }
  void set(std::uint8_t vector, Handler handler) { table_[vector] = std::move(handler); }
  [[nodiscard]] bool installed(std::uint8_t vector) const { return static_cast<bool>(table_[vector]); }

 private:
  std::array<Handler, 256> table_{};
};

inline constexpr std::uint16_t kPicMaster = 0x20;
inline constexpr std::uint16_t kPicSlave = 0xA0;
inline constexpr std::uint8_t kPicEoi = 0x20;

class Pic final : public PortDevice {
 public:
  Pic(PortBus &ports, InterruptVectors &vectors);
  ~Pic() override;
  Pic(const Pic &) = delete;
  Pic &operator=(const Pic &) = delete;

  // A device's request line for IRQ 0-15: polled at each delivery. `pump`
  // lets the device take in what its host backend has received first.
  struct Source {
    std::function<void()> pump;
    std::function<int()> irq;          // the IRQ the device is wired to
    std::function<bool()> requesting;  // the line is high
  };
  void connect(Source source);

  // Delivers pending requests (the bus calls it while interrupts are on).
  void deliver();

  // Inspection for tests.
  [[nodiscard]] std::uint8_t mask(int controller) const { return c_[controller].imr; }
  [[nodiscard]] std::uint8_t in_service(int controller) const { return c_[controller].isr; }
  // The controllers that received an end-of-interrupt, in order: the base
  // port (20h or A0h) of each.
  [[nodiscard]] const std::vector<std::uint16_t> &eoi_log() const { return eoi_log_; }
  void clear_eoi_log() { eoi_log_.clear(); }
  [[nodiscard]] std::uint8_t vector_base(int controller) const { return c_[controller].base; }

  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;

 private:
  struct Controller {
    std::uint8_t imr = 0xFF;
    std::uint8_t isr = 0;
    std::uint8_t base = 0;
    int init_step = 0;  // 0: operating; 2-4: the next ICW expected
    bool expect_icw4 = false;
    bool read_isr = false;
  };
  // Request bits of both controllers from the connected devices.
  std::uint16_t requests();
  void eoi(Controller &c);

  PortBus &ports_;
  InterruptVectors &vectors_;
  std::array<Controller, 2> c_{};
  std::vector<Source> sources_;
  std::vector<std::uint16_t> eoi_log_;
};

}  // namespace satchel::platform
