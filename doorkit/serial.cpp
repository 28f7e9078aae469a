// The serial port driver and the line operations built on it: paced modem
// commands, waiting for a byte, hanging up and the terminal probes.
#include "doorkit/serial.h"

namespace satchel::doorkit {
namespace {

using namespace platform::uart;

constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

struct PortEntry {
  std::uint16_t base;
  int irq;
};
constexpr PortEntry kPorts[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};

}  // namespace

SerialPort::~SerialPort() {
  // The handler on the vector refers to this driver: never leave it there.
  close();
}

void SerialPort::idle() {
  if (m_.idle) {
    m_.idle();
  }
}

void SerialPort::open(int port, int irq) {
  if (open_ || port < 1 || port > 4) {
    return;
  }
  const PortEntry &entry = kPorts[port - 1];
  base_ = entry.base;
  const int line = irq != 0 ? irq : entry.irq;
  slave_ = line >= 8;
  vector_ = static_cast<std::uint8_t>(line < 8 ? line + 8 : line + 0x68);
  mask_bit_ = static_cast<std::uint8_t>(1U << (line % 8));

  // Stale conditions from before the door went.
  (void)in(kData);
  (void)in(kIir);

  m_.ports->cli();
  saved_handler_ = m_.vectors.get(vector_);
  m_.vectors.set(vector_, [this] { com_isr(); });
  head_ = 0;
  tail_ = 0;
  out(kMcr, static_cast<std::uint8_t>(in(kMcr) | kMcrDtr | kMcrRts | kMcrOut2));
  out(kIer, kIerReceive);
  m_.ports->out(mask_port(), static_cast<std::uint8_t>(m_.ports->in(mask_port()) & ~mask_bit_));
  m_.ports->sti();

  set_fifo(14);
  open_ = true;
}

void SerialPort::close() {
  if (!open_) {
    return;
  }
  open_ = false;
  out(kFcr, 0x00);
  m_.ports->cli();
  m_.ports->out(mask_port(), static_cast<std::uint8_t>(m_.ports->in(mask_port()) | mask_bit_));
  out(kIer, 0x00);
  out(kMcr, static_cast<std::uint8_t>(in(kMcr) & ~kMcrOut2));
  m_.vectors.set(vector_, saved_handler_);
  saved_handler_ = nullptr;
  m_.ports->sti();
  // DTR stays raised, so the call survives the door's end or a child.
  out(kMcr, static_cast<std::uint8_t>(in(kMcr) & ~kMcrRts));
}

void SerialPort::set_params(std::int32_t rate, int data_bits, int parity, int stop_bits) {
  if (!open_) {
    return;
  }
  set_rate(rate);
  set_line(data_bits, parity, stop_bits);
}

void SerialPort::set_rate(std::int32_t rate) {
  if (base_ == 0 || rate <= 0) {
    return;
  }
  // A rate above the UART's clock would give divisor 0, which stops the
  // baud generator; one too low for 16 bits would wrap. Both are held to
  // the nearest rate the UART can make.
  std::int32_t divisor = static_cast<std::int32_t>(kClock) / rate;
  if (divisor < 1) {
    divisor = 1;
  } else if (divisor > 0xFFFF) {
    divisor = 0xFFFF;
  }
  m_.ports->cli();
  const std::uint8_t lcr = in(kLcr);
  out(kLcr, static_cast<std::uint8_t>(lcr | kLcrDlab));
  out(kData, static_cast<std::uint8_t>(divisor & 0xFF));
  out(kIer, static_cast<std::uint8_t>(divisor >> 8));
  out(kLcr, lcr);
  m_.ports->sti();
}

void SerialPort::set_line(int data_bits, int parity, int stop_bits) {
  if (base_ == 0 || data_bits < 5 || data_bits > 8 || parity < 0 || parity > 2 || stop_bits < 1 ||
      stop_bits > 2) {
    return;
  }
  int lcr = data_bits - 5;
  if (stop_bits == 2) {
    lcr += 0x04;
  }
  if (parity == 1) {
    lcr += 0x18;
  } else if (parity == 2) {
    lcr += 0x08;
  }
  m_.ports->cli();
  out(kLcr, static_cast<std::uint8_t>(lcr));
  m_.ports->sti();
}

void SerialPort::set_fifo(int trigger) {
  if (base_ == 0) {
    return;
  }
  std::uint8_t value = 0x00;
  switch (trigger) {
    case 1: value = 0x01; break;
    case 4: value = 0x41; break;
    case 8: value = 0x81; break;
    case 14: value = 0xC1; break;
    default: break;
  }
  out(kFcr, value);
}

void SerialPort::com_isr() {
  if ((in(kIir)&0x07) == kIirReceive) {
    do {
      const std::uint8_t b = in(kData);
      if (b == kXoff) {
        paused_ = true;
      } else if (b == kXon) {
        paused_ = false;
      } else {
        paused_ = false;
        // A full ring keeps what it holds: the new byte is dropped rather
        // than overwriting the oldest unread ones.
        const int next = (head_ + 1) % kRingSize;
        if (next != tail_) {
          ring_[head_] = b;
          head_ = next;
        }
      }
    } while ((in(kLsr)&kLsrDataReady) != 0);
  }
  if (slave_) {
    m_.ports->out(platform::kPicSlave, platform::kPicEoi);
  }
  m_.ports->out(platform::kPicMaster, platform::kPicEoi);
}

int SerialPort::getc() {
  if (tail_ == head_) {
    return -1;
  }
  const int b = ring_[tail_];
  tail_ = (tail_ + 1) % kRingSize;
  return b;
}

bool SerialPort::carrier() { return base_ != 0 && (in(kMsr)&kMsrDcd) != 0; }

void SerialPort::set_dtr(bool on) {
  if (base_ == 0) {
    return;
  }
  const std::uint8_t mcr = in(kMcr);
  out(kMcr, static_cast<std::uint8_t>(on ? mcr | kMcrDtr : mcr & ~kMcrDtr));
}

void SerialPort::putc(std::uint8_t byte) {
  if (base_ == 0) {
    return;
  }
  std::uint16_t last = m_.bios_data->peek16(platform::kBdaTimerTicks);
  int budget = kSendBudget;
  // One unit of the budget per change of the tick counter.
  const auto spend = [&] {
    const std::uint16_t now = m_.bios_data->peek16(platform::kBdaTimerTicks);
    if (now != last) {
      last = now;
      --budget;
    }
    return budget > 0;
  };
  out(kMcr, static_cast<std::uint8_t>(in(kMcr) | kMcrDtr | kMcrRts | kMcrOut2));
  while ((in(kMsr)&kMsrCts) == 0) {
    if (!spend() || !send_wait_pass()) {
      return;  // CTS never came: the byte is dropped
    }
  }
  while (paused_ && (in(kMsr)&kMsrDcd) != 0) {
    // Held by XOFF; only XON, another byte, carrier loss or the door's
    // limits end it.
    if (!send_wait_pass()) {
      return;
    }
  }
  while ((in(kLsr)&kLsrThre) == 0) {
    if (!spend() || !send_wait_pass()) {
      return;
    }
  }
  m_.ports->cli();
  out(kData, byte);
  m_.ports->sti();
  stuck_since_ms_ = -1;
}

bool SerialPort::send_wait_pass() {
  const std::int64_t now = m_.clock->monotonic_ms();
  if (stuck_since_ms_ < 0) {
    stuck_since_ms_ = now;
  }
  if (send_wait && !send_wait(now - stuck_since_ms_)) {
    return false;
  }
  // A door ending on a signal gives its last words the ending's short
  // grace, not the caller who has stopped reading as long as he likes.
  if (m_.waits_over()) {
    return false;
  }
  idle();
  return true;
}

// ---- the door kit's line operations ----------------------------------------

void ComLine::com_set_rate(std::int32_t rate) {
  if (line_ && line_->is_open()) {
    line_->set_rate(rate);
  }
}

void ComLine::com_set_line(int data_bits, int parity, int stop_bits) {
  if (line_ && line_->is_open()) {
    line_->set_line(data_bits, parity, stop_bits);
  }
}

void ComLine::com_set_fifo(int trigger) {
  if (line_ && line_->is_open()) {
    line_->set_fifo(trigger);
  }
}

void ComLine::com_set_dtr(int on) {
  if (line_ && line_->is_open()) {
    line_->set_dtr(on != 0);
  }
}

void ComLine::line_idle() {
  if (m_.idle) {
    m_.idle();
  }
}

void ComLine::com_modem_send(const char *text) {
  if (!remote()) {
    return;
  }
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '~') {
      m_.clock->delay_ms(500);
      continue;
    }
    if (*p == '^') {
      if (p[1] != '\0') {
        ++p;
        com_putc((static_cast<unsigned char>(*p) - 64) & 0xFF);
      }
    } else {
      com_putc(static_cast<unsigned char>(*p));
    }
    m_.clock->delay_ms(50);
  }
}

int ComLine::com_wait_char(int seconds) {
  const std::int32_t start = m_.clock->processor_clock();
  for (;;) {
    if (com_carrier() == 0) {
      m_.exits.exit_program(0);
    }
    if (com_char_ready() != 0) {
      return com_getc();
    }
    if ((m_.clock->processor_clock() - start) / 18.2 >= seconds) {
      return -1;
    }
    line_idle();
  }
}

bool ComLine::wait_carrier_gone(double seconds) {
  const std::int32_t start = m_.clock->processor_clock();
  while ((m_.clock->processor_clock() - start) / 18.2 < seconds) {
    if (com_carrier() == 0) {
      return true;
    }
    line_idle();
  }
  return com_carrier() == 0;
}

void ComLine::door_hangup() {
  if (!remote() || com_carrier() == 0) {
    return;
  }
  com_set_dtr(0);
  wait_carrier_gone(10.0);
  com_set_dtr(1);
  if (com_carrier() != 0) {
    com_modem_send("~~~+++~~~ATH0^M");
    wait_carrier_gone(10.0);
  }
}

int ComLine::probe_terminal(const char *question, int yes) {
  while (com_carrier() != 0 && com_char_ready() != 0) {
    com_getc();
  }
  com_send(question);
  if (com_wait_char(info_.baud >= 2400 ? 3 : 6) != yes) {
    return 0;
  }
  while (com_carrier() != 0 && com_wait_char(1) != -1) {
  }
  return 1;
}

int ComLine::door_detect_ansi() {
  // A caller without a line (baud 0, or a drop file that named no usable
  // port) is served locally, where ANSI always works.
  if (!remote()) {
    return 1;
  }
  return probe_terminal("\x1b[6n\b \b\b \b\b \b\b \b", 27);
}

int ComLine::door_detect_rip() {
  if (!remote()) {
    return 0;
  }
  return probe_terminal("\x1b[!\b \b\b \b\b \b", 'R');
}

void ComLine::door_beep() {
  if (remote()) {
    com_putc(7);
  }
}

}  // namespace satchel::doorkit
