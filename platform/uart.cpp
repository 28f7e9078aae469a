/*
 * Turns reads and writes at eight consecutive ports into serial traffic on a line backend. in()
 * and out() decode the offset from the base and reach the backend through line(), which remembers
 * its answer, null included. pump() moves received bytes into rx_, and iir() works out the
 * interrupt cause afresh from rx_, thre_pending_ and the modem inputs. requesting() passes that
 * cause on through the OUT2 gate.
 */
#include "platform/uart.h"

namespace satchel::platform {

using namespace uart;

Uart::Uart(PortBus &ports, std::uint16_t base, int irq, std::function<LineBackend *()> backend)
    : ports_(ports), base_(base), irq_(irq), backend_(std::move(backend)) {
  ports_.attach(base_, 8, this);
}

Uart::~Uart() { ports_.detach(this); }

LineBackend *Uart::line() {
  if (!asked_) {
    // Set before the backend is asked: modem_status() below calls line() again and must find the
    // question settled. A null answer also counts as asked, until forget_line().
    asked_ = true;
    if (backend_) {
      line_ = backend_();
    }
    if (line_ != nullptr) {
      line_->set_control((mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0);
      // Taking the present levels as the baseline keeps them from showing up as changes on the
      // first status read.
      msr_last_ = modem_status();
    }
  }
  return line_;
}

void Uart::pump() {
  if (!asked_) {
    return;  // nobody has touched the port: leave the line alone
  }
  LineBackend *l = line();
  const std::size_t size = fifo_size();
  if (l == nullptr || rx_.size() >= size) {
    return;
  }
  std::uint8_t buf[16];
  // Asks only for the free room: 13 bytes waiting in a 16-byte FIFO leave 3. fifo_size() is 16 at
  // most, so buf is large enough.
  const std::size_t n = l->read(buf, size - rx_.size());
  for (std::size_t i = 0; i < n; ++i) {
    rx_.push_back(buf[i]);
  }
}

std::size_t Uart::trigger_level() const {
  static constexpr std::size_t kLevels[] = {1, 4, 8, 14};
  return (fcr_ & 0x01) != 0 ? kLevels[fcr_ >> 6] : 1;
}

std::uint8_t Uart::modem_status() {
  LineBackend *l = line();
  if (l == nullptr) {
    return 0;
  }
  const LineBackend::Status s = l->status();
  std::uint8_t bits = 0;
  if (s.cts) {
    bits |= kMsrCts;
  }
  if (s.dsr) {
    bits |= kMsrDsr;
  }
  if (s.ri) {
    bits |= kMsrRi;
  }
  if (s.dcd) {
    bits |= kMsrDcd;
  }
  return bits;
}

// The first enabled cause wins, in the order receive, transmit, modem. Nothing is acknowledged
// here, so requesting() can ask repeatedly without losing a transmit interrupt.
std::uint8_t Uart::iir() {
  const std::uint8_t fifos = (fcr_ & 0x01) != 0 ? kIirFifos : 0;
  if ((ier_ & kIerReceive) != 0 && !rx_.empty()) {
    return static_cast<std::uint8_t>(fifos | (rx_.size() >= trigger_level() ? kIirReceive : kIirTimeout));
  }
  if ((ier_ & kIerTransmit) != 0 && thre_pending_) {
    return static_cast<std::uint8_t>(fifos | kIirTransmit);
  }
  if ((ier_ & kIerModem) != 0 && asked_ && line_ != nullptr && ((modem_status() ^ msr_last_) & 0xF0) != 0) {
    return static_cast<std::uint8_t>(fifos | kIirModem);
  }
  return static_cast<std::uint8_t>(fifos | kIirNone);
}

bool Uart::requesting() {
  if ((mcr_ & kMcrOut2) == 0 || !asked_) {
    return false;
  }
  // Bit 0 is set only in the "none" code, so a clear bit means some cause is pending.
  return (iir() & kIirNone) == 0;
}

void Uart::configure_line() {
  if (LineBackend *l = line(); l != nullptr) {
    const std::uint32_t rate = divisor_ != 0 ? kClock / divisor_ : 0;
    // Parity is 0 for none, 1 for even, 2 for odd. An LCR of 0x1B gives 8 data bits, even parity
    // and one stop bit.
    const int parity = (lcr_ & 0x08) == 0 ? 0 : (lcr_ & 0x10) != 0 ? 1 : 2;
    l->configure(rate, (lcr_ & 0x03) + 5, parity, (lcr_ & 0x04) != 0 ? 2 : 1);
  }
}

std::uint8_t Uart::in(std::uint16_t port) {
  // An access is an instruction boundary: a pending interrupt comes first.
  ports_.service();
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (port - base_) {
    case kData: {
      if (dlab) {
        return static_cast<std::uint8_t>(divisor_ & 0xFF);
      }
      pump();
      if (rx_.empty()) {
        return 0;
      }
      const std::uint8_t b = rx_.front();
      rx_.pop_front();
      // Refills the place just freed, so the next status read or interrupt check sees a byte still
      // held by the backend.
      pump();
      return b;
    }
    case kIer: return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case kIir: {
      line();
      pump();
      const std::uint8_t value = iir();
      // Cleared only when transmit was the cause reported; if received data outranked it, the
      // transmit interrupt stays pending.
      if ((value & 0x0F) == kIirTransmit) {
        thre_pending_ = false;  // reading the identification clears it
      }
      return value;
    }
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    case kLsr: {
      LineBackend *l = line();
      pump();
      std::uint8_t value = 0;
      if (!rx_.empty()) {
        value |= kLsrDataReady;
      }
      if (l == nullptr || l->write_ready()) {
        value |= kLsrThre | kLsrTemt;
      }
      return value;
    }
    case kMsr: {
      const std::uint8_t now = modem_status();
      // Level changes in bits 4-7 move down to bits 0-3, so a CTS change (0x10) reads as 0x01. The
      // mask drops ring, which counts only when it falls.
      std::uint8_t deltas = static_cast<std::uint8_t>(((now ^ msr_last_) >> 4) & 0x0B);
      if ((msr_last_ & kMsrRi) != 0 && (now & kMsrRi) == 0) {
        deltas |= 0x04;  // trailing edge of ring
      }
      msr_last_ = now;
      return static_cast<std::uint8_t>(now | deltas);
    }
    case kScr: return scr_;
    default: return 0xFF;
  }
}

void Uart::out(std::uint16_t port, std::uint8_t value) {
  ports_.service();
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (port - base_) {
    case kData:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else if (LineBackend *l = line(); l != nullptr) {
        l->write(value);
        thre_pending_ = true;  // sent at once: the holding register is empty again
      }
      break;
    case kIer:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | value << 8);
      } else {
        ier_ = static_cast<std::uint8_t>(value & 0x0F);
        line();
        // The transmitter takes bytes at once, so enabling its interrupt makes one pending
        // immediately.
        thre_pending_ = (ier_ & kIerTransmit) != 0;
      }
      break;
    case kFcr:
      fcr_ = static_cast<std::uint8_t>(value & 0xC1);
      if ((value & 0x02) != 0 || (value & 0x01) == 0) {
        rx_.clear();  // reset, or the FIFOs switched off
      }
      break;
    case kLcr:
      lcr_ = value;
      if ((value & kLcrDlab) == 0) {
        configure_line();  // a new frame, or the latch closed on a new rate
      }
      break;
    case kMcr: {
      const std::uint8_t before = mcr_;
      mcr_ = static_cast<std::uint8_t>(value & 0x1F);
      // The modem sees DTR and RTS only when they change: the door writes
      // the register before every byte it sends.
      const bool first = !asked_;
      // On a first touch line() has already handed over the new mcr_, so a second call is skipped.
      if (LineBackend *l = line(); l != nullptr && !first && ((before ^ mcr_) & (kMcrDtr | kMcrRts)) != 0) {
        l->set_control((mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0);
      }
      break;
    }
    case kScr: scr_ = value; break;
    default: break;  // LSR and MSR are read-only
  }
  ports_.service();
}

}  // namespace satchel::platform
