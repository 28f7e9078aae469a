// An 8250/16550A UART at one COM base: the registers a PC serial driver
// programs, wired to a line backend (line_backend.h). Bytes the backend has
// received wait in the receive FIFO (16 bytes with FIFOs on, else the one
// holding register; the rest stays with the backend until there is room,
// so nothing is overrun); a byte written to the transmit register goes to
// the backend at once. The interrupt output reaches the interrupt
// controller through the OUT2 gate of the modem control register, as on the
// PC.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/line_backend.h"
#include "platform/ports.h"

namespace satchel::platform {

// Register offsets from the base.
namespace uart {
inline constexpr std::uint16_t kData = 0;  // RBR / THR; divisor low with DLAB
inline constexpr std::uint16_t kIer = 1;   // divisor high with DLAB
inline constexpr std::uint16_t kIir = 2;   // read; FCR on write
inline constexpr std::uint16_t kFcr = 2;
inline constexpr std::uint16_t kLcr = 3;
inline constexpr std::uint16_t kMcr = 4;
inline constexpr std::uint16_t kLsr = 5;
inline constexpr std::uint16_t kMsr = 6;
inline constexpr std::uint16_t kScr = 7;

inline constexpr std::uint8_t kIerReceive = 0x01;
inline constexpr std::uint8_t kIerTransmit = 0x02;
inline constexpr std::uint8_t kIerModem = 0x08;
inline constexpr std::uint8_t kIirNone = 0x01;
inline constexpr std::uint8_t kIirModem = 0x00;
inline constexpr std::uint8_t kIirTransmit = 0x02;
inline constexpr std::uint8_t kIirReceive = 0x04;
inline constexpr std::uint8_t kIirTimeout = 0x0C;  // 16550: data below the trigger level
inline constexpr std::uint8_t kIirFifos = 0xC0;
inline constexpr std::uint8_t kLcrDlab = 0x80;
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut2 = 0x08;
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrThre = 0x20;
inline constexpr std::uint8_t kLsrTemt = 0x40;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRi = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;
inline constexpr std::uint32_t kClock = 115200;  // divisor 1
}  // namespace uart

class Uart final : public PortDevice {
 public:
  // `backend` is asked for the line the first time a register is touched
  // (so a port the door never uses is never opened); it may give null.
  Uart(PortBus &ports, std::uint16_t base, int irq, std::function<LineBackend *()> backend);
  ~Uart() override;
  Uart(const Uart &) = delete;
  Uart &operator=(const Uart &) = delete;

  [[nodiscard]] std::uint16_t base() const { return base_; }
  // The IRQ line the card is set to.
  [[nodiscard]] int irq() const { return irq_; }
  void set_irq(int irq) { irq_ = irq; }

  // The interrupt output as the controller sees it (gated by OUT2).
  [[nodiscard]] bool requesting();
  // Takes in what the backend has received, as far as the FIFO has room.
  void pump();
  // The door has touched the port, so its line is read (and pumped).
  [[nodiscard]] bool in_use() const { return asked_ && line_ != nullptr; }
  // The machine put another line behind the port: the one asked for before
  // is gone, so the next touch asks again.
  void forget_line() {
    line_ = nullptr;
    asked_ = false;
  }

  // Register values for tests.
  [[nodiscard]] std::uint8_t mcr() const { return mcr_; }
  [[nodiscard]] std::uint8_t ier() const { return ier_; }
  [[nodiscard]] std::uint8_t lcr() const { return lcr_; }
  [[nodiscard]] std::uint8_t fcr() const { return fcr_; }
  [[nodiscard]] std::uint16_t divisor() const { return divisor_; }
  [[nodiscard]] std::size_t rx_waiting() const { return rx_.size(); }

  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;

 private:
  LineBackend *line();
  [[nodiscard]] std::uint8_t iir();
  [[nodiscard]] std::uint8_t modem_status();
  [[nodiscard]] std::size_t fifo_size() const { return (fcr_ & 0x01) != 0 ? 16 : 1; }
  [[nodiscard]] std::size_t trigger_level() const;
  void configure_line();

  PortBus &ports_;
  std::uint16_t base_;
  int irq_;
  std::function<LineBackend *()> backend_;
  LineBackend *line_ = nullptr;
  bool asked_ = false;

  std::deque<std::uint8_t> rx_;
  std::uint8_t ier_ = 0;
  std::uint8_t fcr_ = 0;
  std::uint8_t lcr_ = 0x03;
  // A BBS hands the line over with DTR and RTS raised.
  std::uint8_t mcr_ = uart::kMcrDtr | uart::kMcrRts;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 12;  // 9600 bps, as a BIOS leaves it
  std::uint8_t msr_last_ = 0;   // status lines at the last MSR read
  bool thre_pending_ = false;
};

}  // namespace satchel::platform
