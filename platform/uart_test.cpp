// The UART model and the interrupt controllers on a virtual machine whose
// COM ports stand on loop lines.
#include "platform/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/pic.h"

namespace satchel::platform {
namespace {

using namespace uart;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom2 = 0x2F8;

class UartTest : public ::testing::Test {
 protected:
  std::unique_ptr<Machine> m = Machine::virtual_machine();
  PortBus &bus = *m->ports;
  std::uint8_t in(std::uint16_t base, std::uint16_t reg) {
    return bus.in(static_cast<std::uint16_t>(base + reg));
  }
  void out(std::uint16_t base, std::uint16_t reg, std::uint8_t v) {
    bus.out(static_cast<std::uint16_t>(base + reg), v);
  }
};

TEST_F(UartTest, TheDivisorLatchSetsTheLineRateAndTheFrame) {
  LoopLine &line = m->loop_line(1);
  out(kCom1, kLcr, 0x83);
  out(kCom1, kData, 48);
  out(kCom1, kIer, 0);
  EXPECT_EQ(in(kCom1, kData), 48);  // read back through the latch
  EXPECT_EQ(in(kCom1, kIer), 0);
  out(kCom1, kLcr, 0x03);
  EXPECT_EQ(m->uart(1).divisor(), 48);
  EXPECT_EQ(line.rate(), 2400U);
  // With the latch closed, offset 1 is the interrupt enable register again.
  out(kCom1, kIer, 0x01);
  EXPECT_EQ(in(kCom1, kIer), 0x01);
  EXPECT_EQ(m->uart(1).divisor(), 48);
}

TEST_F(UartTest, ModemControlDrivesTheLineAndStatusReadsIt) {
  LoopLine &line = m->loop_line(2);
  line.hang_up_on_dtr_drop = false;
  out(kCom2, kMcr, kMcrRts);
  EXPECT_FALSE(line.dtr());
  EXPECT_TRUE(line.rts());
  out(kCom2, kMcr, kMcrDtr | kMcrOut2);
  EXPECT_TRUE(line.dtr());
  EXPECT_FALSE(line.rts());
  EXPECT_EQ(in(kCom2, kMcr), kMcrDtr | kMcrOut2);

  EXPECT_EQ(in(kCom2, kMsr) & (kMsrCts | kMsrDcd), kMsrCts | kMsrDcd);
  line.set_cts(false);
  line.set_carrier(false);
  const std::uint8_t msr = in(kCom2, kMsr);
  EXPECT_EQ(msr & (kMsrCts | kMsrDcd), 0);
  EXPECT_EQ(msr & 0x09, 0x09);           // delta CTS and delta DCD
  EXPECT_EQ(in(kCom2, kMsr) & 0x0F, 0);  // deltas clear on read
}

TEST_F(UartTest, LineStatusShowsReceivedDataAndAnEmptyTransmitter) {
  LoopLine &line = m->loop_line(1);
  EXPECT_EQ(in(kCom1, kLsr), kLsrThre | kLsrTemt);
  line.type("AB");
  EXPECT_EQ(in(kCom1, kLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(in(kCom1, kData), 'A');
  EXPECT_EQ(in(kCom1, kData), 'B');
  EXPECT_EQ(in(kCom1, kLsr) & kLsrDataReady, 0);
  out(kCom1, kData, 'x');
  EXPECT_EQ(line.take_output(), "x");
}

TEST_F(UartTest, InterruptIdentificationCodes) {
  LoopLine &line = m->loop_line(1);
  EXPECT_EQ(in(kCom1, kIir), kIirNone);
  out(kCom1, kFcr, 0xC1);  // FIFOs on, trigger 14
  EXPECT_EQ(in(kCom1, kIir), kIirFifos | kIirNone);
  out(kCom1, kIer, kIerReceive);
  line.type("abc");
  // Below the trigger level the character time-out code answers; its low
  // three bits read as received data.
  EXPECT_EQ(in(kCom1, kIir), kIirFifos | kIirTimeout);
  EXPECT_EQ(in(kCom1, kIir) & 0x07, kIirReceive);
  line.type(std::string(20, 'z'));
  EXPECT_EQ(in(kCom1, kIir), kIirFifos | kIirReceive);  // 14 and more waiting
  EXPECT_EQ(m->uart(1).rx_waiting(), 16U);              // the FIFO holds 16
  EXPECT_EQ(line.waiting_input(), 7U);                  // the rest stays on the line
  // A transmitter-empty interrupt is cleared by reading the identification.
  out(kCom1, kIer, kIerTransmit);
  EXPECT_EQ(in(kCom1, kIir), kIirFifos | kIirTransmit);
  EXPECT_EQ(in(kCom1, kIir), kIirFifos | kIirNone);
  // FIFOs off: a one-byte holding register.
  out(kCom1, kFcr, 0x00);
  out(kCom1, kIer, kIerReceive);
  EXPECT_EQ(in(kCom1, kIir), kIirReceive);
  EXPECT_EQ(m->uart(1).rx_waiting(), 1U);
}

TEST_F(UartTest, AReceiveInterruptReachesTheVectorThroughOut2AndTheMask) {
  LoopLine &line = m->loop_line(1);
  std::string got;
  m->vectors.set(0x0C, [&] {
    EXPECT_FALSE(bus.interrupts_enabled());  // handlers run with the flag off
    while ((in(kCom1, kLsr) & kLsrDataReady) != 0) {
      got += static_cast<char>(in(kCom1, kData));
    }
    bus.out(kPicMaster, kPicEoi);
  });
  out(kCom1, kIer, kIerReceive);
  line.type("hi");
  bus.service();
  EXPECT_EQ(got, "") << "OUT2 off: the request never leaves the card";
  out(kCom1, kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  bus.service();
  EXPECT_EQ(got, "") << "IRQ 4 is masked as the BIOS leaves it";
  bus.out(0x21, static_cast<std::uint8_t>(bus.in(0x21) & ~0x10));
  EXPECT_EQ(got, "hi") << "unmasking lets the pending request through";
  EXPECT_EQ(m->pic->in_service(0), 0);

  // With the flag off nothing is delivered until STI.
  bus.cli();
  line.type("!");
  bus.service();
  EXPECT_EQ(got, "hi");
  bus.sti();
  EXPECT_EQ(got, "hi!");
  EXPECT_TRUE(bus.interrupts_enabled());
}

TEST_F(UartTest, TheSlaveControllerDeliversIrq10OnVector72h) {
  LoopLine &line = m->loop_line(2);
  m->uart(2).set_irq(10);
  std::vector<int> in_service;
  m->vectors.set(0x72, [&] {
    in_service = {m->pic->in_service(0), m->pic->in_service(1)};
    (void)in(kCom2, kData);
    bus.out(kPicSlave, kPicEoi);
    bus.out(kPicMaster, kPicEoi);
  });
  out(kCom2, kIer, kIerReceive);
  out(kCom2, kMcr, kMcrDtr | kMcrOut2);
  bus.out(0xA1, static_cast<std::uint8_t>(bus.in(0xA1) & ~0x04));
  line.type("x");
  bus.service();
  EXPECT_EQ(in_service, (std::vector<int>{0x04, 0x04}));  // cascade line and IRQ 10
  EXPECT_EQ(m->pic->eoi_log(), (std::vector<std::uint16_t>{kPicSlave, kPicMaster}));
  EXPECT_EQ(m->pic->in_service(0), 0);
  EXPECT_EQ(m->pic->in_service(1), 0);
}

TEST_F(UartTest, AnUnservedRequestIsAcknowledgedAndMaskedInsteadOfStorming) {
  LoopLine &line = m->loop_line(1);
  out(kCom1, kIer, kIerReceive);
  out(kCom1, kMcr, kMcrDtr | kMcrOut2);
  bus.out(0x21, static_cast<std::uint8_t>(bus.in(0x21) & ~0x10));
  line.type("x");
  bus.service();
  EXPECT_EQ(bus.in(0x21) & 0x10, 0x10);
  EXPECT_EQ(m->pic->in_service(0), 0);
}

TEST_F(UartTest, AHandlerWithoutEndOfInterruptBlocksItsLevelUntilOneComes) {
  LoopLine &line = m->loop_line(1);
  int calls = 0;
  m->vectors.set(0x0C, [&] {
    ++calls;
    (void)in(kCom1, kData);
  });
  out(kCom1, kIer, kIerReceive);
  out(kCom1, kMcr, kMcrDtr | kMcrOut2);
  bus.out(0x21, static_cast<std::uint8_t>(bus.in(0x21) & ~0x10));
  line.type("a");
  bus.service();
  line.type("b");
  bus.service();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m->pic->in_service(0), 0x10);
  bus.out(kPicMaster, kPicEoi);
  bus.service();
  EXPECT_EQ(calls, 2);
}

TEST_F(UartTest, TheControllersAnswerInitialisationAndRegisterReads) {
  EXPECT_EQ(bus.in(0x21), 0xB8);
  EXPECT_EQ(bus.in(0xA1), 0xFF);
  // ICW1-ICW4 moving the slave to vector 78h, then a mask.
  bus.out(0xA0, 0x11);
  bus.out(0xA1, 0x78);
  bus.out(0xA1, 0x02);
  bus.out(0xA1, 0x01);
  bus.out(0xA1, 0xFB);
  EXPECT_EQ(m->pic->vector_base(1), 0x78);
  EXPECT_EQ(bus.in(0xA1), 0xFB);
}

}  // namespace
}  // namespace satchel::platform
