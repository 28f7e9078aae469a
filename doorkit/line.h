// The caller's serial line as the door kit reaches it: the one seam through
// which every byte to and from a remote caller passes. The serial port
// driver implements it; a local caller (baud 0) never touches it.
#pragma once

#include <cstdint>
#include <functional>

namespace satchel::doorkit {

class Line {
 public:
  virtual ~Line() = default;

  // Hooks and enables port 1-4 (irq 0: the port's standard IRQ).
  virtual void open(int port, int irq) = 0;
  // Unhooks the port; DTR stays raised so the call survives.
  virtual void close() = 0;
  [[nodiscard]] virtual bool is_open() const = 0;
  // Rate (0 leaves the divisor alone), data bits 5-8, parity 0 none / 1
  // even / 2 odd, stop bits 1-2.
  virtual void set_params(std::int32_t rate, int data_bits, int parity, int stop_bits) = 0;

  // Sends a byte with flow control (dropped after the send time-out).
  virtual void putc(std::uint8_t byte) = 0;
  // Asked at every pass of a wait to send (CTS, XOFF, a full line) with
  // how long output has been stuck: since the first wait after the last
  // byte that went out. False gives the byte up at once. Unset: the wait
  // goes on as flow control and the send time-out say.
  std::function<bool(std::int64_t stuck_ms)> send_wait;
  // The next received byte, or -1.
  virtual int getc() = 0;
  [[nodiscard]] virtual bool char_ready() = 0;
  [[nodiscard]] virtual bool carrier() = 0;

  // The parts of the set-up a driver may offer beyond set_params; a line
  // without them ignores the call.
  virtual void set_rate(std::int32_t rate) { (void)rate; }
  virtual void set_line(int data_bits, int parity, int stop_bits) {
    (void)data_bits;
    (void)parity;
    (void)stop_bits;
  }
  virtual void set_fifo(int trigger) { (void)trigger; }
  // Raises or drops DTR (a modem set to do so hangs up when it falls).
  virtual void set_dtr(bool on) { (void)on; }
};

}  // namespace satchel::doorkit
