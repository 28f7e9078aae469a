// The serial port driver: programs the UART of the caller's COM port
// directly, receives through its own interrupt handler into a ring of 1024
// bytes, sends by polling with CTS and XON/XOFF flow control and a time-out,
// and reads the carrier from the modem status register.
#pragma once

#include <cstdint>
#include <functional>

#include "doorkit/line.h"
#include "platform/machine.h"

namespace satchel::doorkit {

class SerialPort final : public Line {
 public:
  static constexpr int kRingSize = 1024;
  // Tick changes a byte may wait for CTS and the transmitter (about 119 s).
  static constexpr int kSendBudget = 2160;

  explicit SerialPort(platform::Machine &machine) : m_(machine) {}
  ~SerialPort() override;
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  // com_open: port 1-4; irq 0 keeps the port's standard IRQ.
  void open(int port, int irq) override;
  // com_close: unhooks the port; DTR stays raised.
  void close() override;
  [[nodiscard]] bool is_open() const override { return open_; }
  void set_params(std::int32_t rate, int data_bits, int parity, int stop_bits) override;
  void set_rate(std::int32_t rate) override;
  void set_line(int data_bits, int parity, int stop_bits) override;
  void set_fifo(int trigger) override;
  void putc(std::uint8_t byte) override;
  int getc() override;
  bool char_ready() override { return head_ != tail_; }
  bool carrier() override;
  void set_dtr(bool on) override;

  // The receive interrupt handler hooked on the port's vector.
  void com_isr();

  // Port state, for tests.
  [[nodiscard]] std::uint16_t base() const { return base_; }
  [[nodiscard]] std::uint8_t vector() const { return vector_; }
  [[nodiscard]] bool on_slave() const { return slave_; }
  [[nodiscard]] std::uint8_t mask_bit() const { return mask_bit_; }
  [[nodiscard]] bool paused() const { return paused_; }
  // Unread bytes in the ring.
  [[nodiscard]] int waiting() const { return (head_ - tail_ + kRingSize) % kRingSize; }

 private:
  std::uint8_t in(std::uint16_t offset) { return m_.ports->in(static_cast<std::uint16_t>(base_ + offset)); }
  void out(std::uint16_t offset, std::uint8_t value) {
    m_.ports->out(static_cast<std::uint16_t>(base_ + offset), value);
  }
  [[nodiscard]] std::uint16_t mask_port() const { return slave_ ? 0xA1 : 0x21; }
  void idle();
  // One pass of a wait to send: false when the byte is to be given up.
  bool send_wait_pass();

  platform::Machine &m_;
  bool open_ = false;
  std::uint16_t base_ = 0;
  bool slave_ = false;
  std::uint8_t mask_bit_ = 0;
  std::uint8_t vector_ = 0;
  platform::InterruptVectors::Handler saved_handler_;
  std::uint8_t ring_[kRingSize] = {};
  int head_ = 0;         // written only by the handler
  int tail_ = 0;         // written only by the reader
  bool paused_ = false;  // XOFF received
  // When output got stuck: the first wait since the last byte sent; -1
  // while bytes go out.
  std::int64_t stuck_since_ms_ = -1;
};

}  // namespace satchel::doorkit
