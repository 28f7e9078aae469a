// The machine's I/O port bus and the processor's interrupt flag. Devices
// claim port ranges; the door's code reads and writes ports by address as it
// would on the PC. Unclaimed ports read as FFh and ignore writes, as an empty
// ISA bus does.
//
// Interrupts are delivered synchronously: a device that wants to interrupt
// registers a service routine, and the bus runs every routine whenever the
// flag is on and the machine services pending interrupts (at STI and at every
// wait). There are no threads, so an interrupt handler never races the code
// it interrupts.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace satchel::platform {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t in(std::uint16_t port) = 0;
  virtual void out(std::uint16_t port, std::uint8_t value) = 0;
};

class PortBus {
 public:
  // Routes ports [first, first + count) to the device (which must outlive
  // the bus or be detached first). A later claim of the same port wins.
  void attach(std::uint16_t first, std::uint16_t count, PortDevice *device);
  void detach(PortDevice *device);

  std::uint8_t in(std::uint16_t port);
  void out(std::uint16_t port, std::uint8_t value);

  // CLI / STI. STI services pending interrupts at once.
  void cli() { interrupts_enabled_ = false; }
  void sti();
  [[nodiscard]] bool interrupts_enabled() const { return interrupts_enabled_; }

  // A routine that delivers a device's pending interrupts; it runs only
  // while the interrupt flag is on.
  void add_interrupt_source(std::function<void()> service);
  // Runs the interrupt sources when the flag is on.
  void service();

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
    PortDevice *device;
  };
  PortDevice *find(std::uint16_t port) const;

  std::vector<Range> ranges_;
  std::vector<std::function<void()>> sources_;
  bool interrupts_enabled_ = true;
  bool servicing_ = false;
};

}  // namespace satchel::platform
