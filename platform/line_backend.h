// What stands behind each UART: the modem line. A backend moves bytes to and
// from the caller and reports the modem's status lines; the UART model turns
// its register accesses into calls here.
//
//   tty:/dev/ttyS0  a serial device: the rate from the divisor latch and 8N1
//                   through termios, DTR and RTS from the modem control
//                   register, DCD and CTS into the modem status register
//   fd:N            a descriptor the door inherited from a Linux BBS: a
//                   socket, or standard input and output for fd:0 and fd:1.
//                   A terminal is put in raw mode (no echo, no signals, no
//                   CR/LF translation, 8 bits) and its settings are put back
//                   at every end. The carrier is there while it is open and
//                   not hung up; dropping DTR hangs it up.
//   telnet:N        as fd:N, on a connection that speaks telnet: the door
//                   negotiates echo, suppress-go-ahead and binary, takes
//                   the option sequences out of what the caller sends,
//                   turns CR NUL and CR LF into CR, and doubles 0xFF.
//   loop            a caller inside the process, played by a test: it types
//                   bytes, reads the output, drops the carrier, holds CTS
//                   low or sends XOFF.
//
// SATCHEL_COM<n> chooses the backend of COM n; unset, it is tty:/dev/ttyS<n-1>.
//
// On every backend an end of file, EIO, a hang-up from poll, or a modem-line
// read that fails on a line where it worked before is carrier loss, for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/environment.h"

namespace satchel::platform {

class LineBackend {
 public:
  virtual ~LineBackend() = default;

  // Moves up to `max` received bytes into `buf` without waiting.
  virtual std::size_t read(std::uint8_t *buf, std::size_t max) = 0;
  // The line can take a byte now.
  virtual bool write_ready() = 0;
  virtual void write(std::uint8_t byte) = 0;
  // Modem control outputs.
  virtual void set_control(bool dtr, bool rts) = 0;
  // Modem status inputs.
  virtual bool dcd() = 0;
  virtual bool cts() = 0;
  virtual bool dsr() { return dcd(); }
  virtual bool ri() { return false; }
  // All four at once, as the UART's modem status register wants them (a
  // device reads them with one request).
  struct Status {
    bool dcd, cts, dsr, ri;
  };
  virtual Status status() { return Status{dcd(), cts(), dsr(), ri()}; }
  // The rate and frame the UART is programmed for.
  virtual void configure(std::uint32_t rate, int data_bits, int parity, int stop_bits) {
    (void)rate;
    (void)data_bits;
    (void)parity;
    (void)stop_bits;
  }
  // Descriptors a child program gets when it is given the line (a transfer
  // program): the caller's input and output; -1 when there are none.
  [[nodiscard]] virtual int input_fd() const { return -1; }
  [[nodiscard]] virtual int output_fd() const { return -1; }
  // Sends what the backend holds back, as far as the line takes it now. The
  // machine calls it at every idle wait, before a child program gets the
  // line and at the program's end.
  virtual void flush() {}
  // The line as a child program is given it (blocking reads that wait for
  // a byte), and the door's own settings back after the child.
  virtual void lend_to_child() {}
  virtual void take_back() {}
  // Puts back what the backend changed on the host's devices (a terminal's
  // settings); called at every end of the program, and safe to call twice.
  virtual void restore() {}
  // The connection speaks telnet (a child that moves files over it must
  // go through a telnet relay).
  [[nodiscard]] virtual bool telnet() const { return false; }
};

// ---- the setting ----------------------------------------------------------

struct LineSetting {
  enum class Kind { tty, fd, loop };
  Kind kind = Kind::tty;
  std::string device;   // tty: the device path
  int fd = -1;          // fd: the descriptor
  bool telnet = false;  // fd: the connection speaks telnet (telnet:N)
};

// Parses a SATCHEL_COM<n> value; nullopt with a reason in *error when it is
// not one of tty:<path>, fd:<number>, telnet:<number> or loop.
std::optional<LineSetting> parse_line_setting(std::string_view value, std::string *error);
// The setting of COM n (1-4) from the environment, the default when unset.
// nullopt with a reason when the value is malformed.
std::optional<LineSetting> line_setting_for(const Environment &env, int com, std::string *error);

// Opens the backend of a setting; null with a reason when the device cannot
// be opened.
std::unique_ptr<LineBackend> open_line_backend(const LineSetting &setting, std::string *error);

// The descriptors an fd: setting uses for input and output: fd:0 and fd:1
// both stand for standard input with standard output.
std::pair<int, int> line_descriptors(const LineSetting &setting);

// Whether descriptor `fd`, named by a file the door did not write itself,
// can be a caller's line: open, and a socket, a terminal or other character
// device, or a pipe. A regular file or a directory never is: a stray number
// must not send the caller's session into one of the BBS's files. False
// with the reason in *error.
bool descriptor_can_carry_line(int fd, std::string *error);

// ---- the test caller --------------------------------------------------------

class LoopLine final : public LineBackend {
 public:
  // The caller's side.
  void type(std::string_view bytes);
  // Everything the door sent since the last take.
  std::string take_output();
  [[nodiscard]] const std::string &output() const { return output_; }
  [[nodiscard]] std::size_t waiting_input() const { return input_.size(); }
  void set_carrier(bool on) { carrier_ = on; }
  void set_cts(bool on) { cts_ = on; }
  // The modem drops the carrier when DTR falls (a modem set to hang up on
  // DTR), or keeps it (a modem that ignores DTR).
  bool hang_up_on_dtr_drop = true;
  // Called with each byte the door sends, so a test can answer (a terminal
  // that reports its cursor position).
  std::function<void(std::uint8_t)> on_byte;

  // The DTR pin the door drives, not an override of the DSR input.
  [[nodiscard]] bool dtr() const { return dtr_; }  // NOLINT(bugprone-virtual-near-miss)
  [[nodiscard]] bool rts() const { return rts_; }
  [[nodiscard]] std::uint32_t rate() const { return rate_; }
  [[nodiscard]] int dtr_drops() const { return dtr_drops_; }
  // Times DTR and RTS were sent to the modem (each is a device request on a
  // serial device).
  [[nodiscard]] int control_calls() const { return control_calls_; }

  // Whether the caller's side takes a byte now (unset: always); a caller
  // who has stopped reading answers false.
  std::function<bool()> takes_output;

  std::size_t read(std::uint8_t *buf, std::size_t max) override;
  bool write_ready() override { return !takes_output || takes_output(); }
  void write(std::uint8_t byte) override;
  void set_control(bool dtr, bool rts) override;
  bool dcd() override { return carrier_; }
  bool cts() override { return cts_; }
  void configure(std::uint32_t rate, int, int, int) override { rate_ = rate; }

 private:
  std::deque<std::uint8_t> input_;
  std::string output_;
  bool carrier_ = true;
  bool cts_ = true;
  bool dtr_ = true;
  bool rts_ = true;
  int dtr_drops_ = 0;
  int control_calls_ = 0;
  std::uint32_t rate_ = 0;
};

}  // namespace satchel::platform
