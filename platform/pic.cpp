#include "platform/pic.h"

namespace satchel::platform {
namespace {

// Rounds of delivery in one service: enough to drain a flood of received
// bytes a FIFO at a time, bounded so that a handler that never clears its
// device's request cannot hold the machine.
constexpr int kMaxRounds = 256;

// The lowest set bit of `requests` whose priority is above every in-service
// bit (IRQ 0 highest), or -1.
int grantable(std::uint8_t requests, std::uint8_t in_service) {
  for (int bit = 0; bit < 8; ++bit) {
    if ((in_service & (1U << bit)) != 0) {
      return -1;  // this level or a higher one is being served
    }
    if ((requests & (1U << bit)) != 0) {
      return bit;
    }
  }
  return -1;
}

}  // namespace

Pic::Pic(PortBus &ports, InterruptVectors &vectors) : ports_(ports), vectors_(vectors) {
  // As the BIOS leaves them: vectors 08h and 70h; the master passes the
  // timer, the keyboard and the cascade, the slave passes nothing.
  c_[0].base = 0x08;
  c_[0].imr = 0xB8;
  c_[1].base = 0x70;
  c_[1].imr = 0xFF;
  ports_.attach(kPicMaster, 2, this);
  ports_.attach(kPicSlave, 2, this);
  ports_.add_interrupt_source([this] { deliver(); });
}

Pic::~Pic() { ports_.detach(this); }

void Pic::connect(Source source) { sources_.push_back(std::move(source)); }

std::uint16_t Pic::requests() {
  std::uint16_t bits = 0;
  for (const Source &s : sources_) {
    if (s.requesting()) {
      const int irq = s.irq();
      if (irq >= 0 && irq < 16) {
        bits = static_cast<std::uint16_t>(bits | 1U << irq);
      }
    }
  }
  return bits;
}

void Pic::deliver() {
  for (int round = 0; round < kMaxRounds; ++round) {
    for (const Source &s : sources_) {
      if (s.pump) {
        s.pump();
      }
    }
    const std::uint16_t req = requests();
    Controller &master = c_[0];
    Controller &slave = c_[1];
    const int s = grantable(static_cast<std::uint8_t>((req >> 8) & ~slave.imr), slave.isr);
    std::uint8_t master_req = static_cast<std::uint8_t>(req & 0xFF);
    if (s >= 0) {
      master_req |= 0x04;  // the slave's output on the cascade line
    }
    const int m = grantable(static_cast<std::uint8_t>(master_req & ~master.imr), master.isr);
    if (m < 0) {
      return;
    }
    std::uint8_t vector = 0;
    int irq = m;
    master.isr = static_cast<std::uint8_t>(master.isr | 1U << m);
    if (m == 2 && s >= 0) {
      slave.isr = static_cast<std::uint8_t>(slave.isr | 1U << s);
      vector = static_cast<std::uint8_t>(slave.base + s);
      irq = 8 + s;
    } else {
      vector = static_cast<std::uint8_t>(master.base + m);
    }
    // The processor enters the handler with interrupts off; its IRET puts
    // the flag back.
    const bool was_on = ports_.interrupts_enabled();
    ports_.cli();
    if (const InterruptVectors::Handler handler = vectors_.get(vector); handler) {
      handler();
    } else {
      // The BIOS's handler of an unexpected interrupt: acknowledge it and
      // mask the line, so a device nobody serves cannot storm.
      if (irq >= 8) {
        slave.imr = static_cast<std::uint8_t>(slave.imr | 1U << (irq - 8));
        eoi(slave);
      } else {
        master.imr = static_cast<std::uint8_t>(master.imr | 1U << irq);
      }
      eoi(master);
    }
    if (was_on) {
      ports_.sti();
    }
  }
}

void Pic::eoi(Controller &c) {
  for (int bit = 0; bit < 8; ++bit) {
    if ((c.isr & (1U << bit)) != 0) {
      c.isr = static_cast<std::uint8_t>(c.isr & ~(1U << bit));
      break;
    }
  }
}

std::uint8_t Pic::in(std::uint16_t port) {
  Controller &c = c_[port >= kPicSlave ? 1 : 0];
  if ((port & 1) != 0) {
    return c.imr;
  }
  if (c.read_isr) {
    return c.isr;
  }
  const std::uint16_t req = requests();
  return static_cast<std::uint8_t>(port >= kPicSlave ? req >> 8 : req & 0xFF);
}

void Pic::out(std::uint16_t port, std::uint8_t value) {
  const int index = port >= kPicSlave ? 1 : 0;
  Controller &c = c_[index];
  if ((port & 1) == 0) {
    if ((value & 0x10) != 0) {  // ICW1: initialisation begins
      c.init_step = 2;
      c.expect_icw4 = (value & 0x01) != 0;
      c.imr = 0;
      c.isr = 0;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3: which register a read returns
      if ((value & 0x02) != 0) {
        c.read_isr = (value & 0x01) != 0;
      }
      return;
    }
    // OCW2: a non-specific EOI clears the highest in-service bit; a
    // specific one names its level.
    if ((value & 0xE0) == 0x20) {
      eoi_log_.push_back(index == 0 ? kPicMaster : kPicSlave);
      eoi(c);
    } else if ((value & 0xE0) == 0x60) {
      eoi_log_.push_back(index == 0 ? kPicMaster : kPicSlave);
      c.isr = static_cast<std::uint8_t>(c.isr & ~(1U << (value & 7)));
    }
    return;
  }
  switch (c.init_step) {
    case 2:
      c.base = static_cast<std::uint8_t>(value & 0xF8);
      c.init_step = 3;
      return;
    case 3: c.init_step = c.expect_icw4 ? 4 : 0; return;
    case 4: c.init_step = 0; return;
    default:
      c.imr = value;
      ports_.service();  // unmasking may let a pending request through
      return;
  }
}

}  // namespace satchel::platform
