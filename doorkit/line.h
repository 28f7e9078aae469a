// The caller's serial line as the door kit reaches it: the one seam through
// which every byte to and from a remote caller passes. The serial port
// driver implements it; a local caller (baud 0) never touches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "doorkit/door_info.h"
#include "platform/machine.h"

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

// The door kit's com_ operations over the installed Line: none of them does
// anything without an open one. Serial-port set-up, paced modem commands,
// waits for a byte, the hang-up and the terminal probes.
class ComLine {
 public:
  ComLine(platform::Machine &machine, const DoorInfo &info) : m_(machine), info_(info) {}

  // Installs the line the com_ operations drive (the serial port driver);
  // its waits to send ask `send_wait`.
  void set_line(std::unique_ptr<Line> line);
  void set_send_wait(std::function<bool(std::int64_t stuck_ms)> send_wait);
  [[nodiscard]] Line *line() const { return line_.get(); }
  // A remote caller on an open port: bytes go to the line. A drop file that
  // gives a rate but no usable port leaves the caller local in effect.
  [[nodiscard]] bool remote() const;

  void com_open(int port);
  void com_close();
  void com_set_params(std::int32_t rate, int data_bits, int parity, int stop_bits);
  void com_putc(int byte);
  void com_send(const char *text);
  int com_getc();
  int com_char_ready();
  int com_carrier();
  void com_set_rate(std::int32_t rate);
  void com_set_line(int data_bits, int parity, int stop_bits);
  void com_set_fifo(int trigger);
  void com_set_dtr(int on);
  // A modem command: '~' pauses 500 ms, '^x' sends control code x - 64,
  // every byte sent is followed by 50 ms.
  void com_modem_send(const char *text);
  // A received byte, or -1 after `seconds`; carrier loss ends the door.
  int com_wait_char(int seconds);
  void door_hangup();
  int door_detect_ansi();
  int door_detect_rip();
  void door_beep();
  // One pass of an idle wait.
  void line_idle();

 private:
  bool wait_carrier_gone(double seconds);
  int probe_terminal(const char *question, int yes);

  platform::Machine &m_;
  const DoorInfo &info_;
  std::unique_ptr<Line> line_;
  std::function<bool(std::int64_t stuck_ms)> send_wait_;
};

}  // namespace satchel::doorkit
