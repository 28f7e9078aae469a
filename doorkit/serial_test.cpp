// The serial port driver on the virtual machine's UARTs, with a loop line
// playing the caller.
#include "doorkit/serial.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using namespace platform::uart;

class SerialTest : public ::testing::Test {
 protected:
  testing::KitRig rig;
  platform::Machine &m = *rig.m;
  DoorKit &kit = rig.kit;

  SerialPort &port() { return static_cast<SerialPort &>(*kit.com_line().line()); }
  platform::LoopLine &caller(int com = 1) { return m.loop_line(com); }
  // Opens COM n for a remote caller at 2400 bps and starts his time, as
  // start-up does.
  void go_remote(int com = 1, std::int32_t baud = 2400) {
    testing::edit_info(kit, [&](DoorInfo &d) {
      d.baud = baud;
      d.com_port = static_cast<std::int16_t>(com);
    });
    kit.com_line().com_open(com);
    kit.com_line().com_set_params(baud, 8, 0, 1);
    rig.start_now();
  }
  // The received bytes' interrupt arrives.
  void interrupt() { m.ports->service(); }
  platform::VirtualClock &clock() { return rig.clock(); }
  // Runs `action` once the virtual clock has passed `at_ms`, from inside
  // the machine's waits.
  void at(std::int64_t at_ms, std::function<void()> action) {
    auto done = std::make_shared<bool>(false);
    auto base = m.idle;
    m.idle = [this, base, at_ms, action, done] {
      base();
      if (!*done && m.clock->monotonic_ms() >= at_ms) {
        *done = true;
        action();
      }
    };
  }
};

TEST_F(SerialTest, Port2OnIrq5HooksVector0DhAndUnmasksBit5OfTheMaster) {
  bool old_called = false;
  m.vectors.set(0x0D, [&] { old_called = true; });
  testing::edit_info(kit, [&](DoorInfo &d) { d.irq = 5; });
  go_remote(2);
  EXPECT_EQ(port().base(), 0x2F8);
  EXPECT_EQ(port().vector(), 0x0D);
  EXPECT_FALSE(port().on_slave());
  EXPECT_EQ(m.ports->in(0x21) & 0x20, 0);
  EXPECT_EQ(m.ports->in(0xA1), 0xFF);  // the slave is left alone
  EXPECT_EQ(m.uart(2).mcr() & (kMcrDtr | kMcrRts | kMcrOut2), kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_EQ(m.uart(2).ier(), kIerReceive);
  EXPECT_EQ(m.uart(2).fcr(), 0xC1);

  // The card set to IRQ 5 interrupts through the hooked vector.
  m.wire_serial_irq(5);
  caller(2).type("ok");
  interrupt();
  EXPECT_EQ(kit.com_line().com_getc(), 'o');
  EXPECT_EQ(kit.com_line().com_getc(), 'k');
  EXPECT_FALSE(old_called);
  EXPECT_EQ(m.pic->eoi_log(), (std::vector<std::uint16_t>{platform::kPicMaster}));

  kit.com_line().com_close();
  EXPECT_EQ(m.ports->in(0x21) & 0x20, 0x20);
  m.vectors.get(0x0D)();
  EXPECT_TRUE(old_called) << "the previous handler is back on the vector";
}

TEST_F(SerialTest, Port1OnIrq10UsesVector72hAndTheSlaveWhichIsAcknowledgedFirst) {
  testing::edit_info(kit, [&](DoorInfo &d) { d.irq = 10; });
  go_remote(1);
  EXPECT_EQ(port().vector(), 0x72);
  EXPECT_TRUE(port().on_slave());
  EXPECT_EQ(m.ports->in(0xA1) & 0x04, 0);
  EXPECT_EQ(m.ports->in(0x21), 0xB8);  // the master's mask untouched
  m.wire_serial_irq(10);
  caller().type("x");
  interrupt();
  EXPECT_EQ(kit.com_line().com_getc(), 'x');
  EXPECT_EQ(m.pic->eoi_log(), (std::vector<std::uint16_t>{platform::kPicSlave, platform::kPicMaster}));
}

TEST_F(SerialTest, ClosingLeavesDtrRaisedWithRtsAndOut2Clear) {
  go_remote(1);
  kit.com_line().com_close();
  EXPECT_FALSE(kit.com_line().line()->is_open());
  const std::uint8_t mcr = m.uart(1).mcr();
  EXPECT_EQ(mcr & kMcrDtr, kMcrDtr);
  EXPECT_EQ(mcr & (kMcrRts | kMcrOut2), 0);
  EXPECT_EQ(m.uart(1).ier(), 0);
  EXPECT_EQ(m.uart(1).fcr(), 0);
  EXPECT_EQ(m.ports->in(0x21) & 0x10, 0x10);
  EXPECT_FALSE(m.vectors.installed(0x0C));
  EXPECT_TRUE(caller().dtr());
  EXPECT_EQ(caller().dtr_drops(), 0);
  EXPECT_TRUE(caller().dcd());
  // A second close and an open of port 0 or 5 do nothing.
  kit.com_line().com_close();
  kit.com_line().com_open(0);
  kit.com_line().com_open(5);
  EXPECT_FALSE(kit.com_line().line()->is_open());
}

// Every byte sent raises DTR, RTS and OUT2 again; the modem hears about DTR
// and RTS only when they change (on a serial device each is a request).
TEST_F(SerialTest, ModemControlReachesTheLineOnlyWhenItChanges) {
  go_remote(1);
  const int after_open = caller().control_calls();
  for (int i = 0; i < 50; ++i) {
    kit.com_line().com_putc('x');
  }
  EXPECT_EQ(caller().output().size(), 50U);
  EXPECT_EQ(caller().control_calls(), after_open);
  kit.com_line().com_set_dtr(0);
  EXPECT_EQ(caller().control_calls(), after_open + 1);
  EXPECT_FALSE(caller().dtr());
  kit.com_line().com_set_dtr(0);
  EXPECT_EQ(caller().control_calls(), after_open + 1);
  caller().set_carrier(true);
  kit.com_line().com_putc('y');  // raises DTR again
  EXPECT_EQ(caller().control_calls(), after_open + 2);
  EXPECT_TRUE(caller().dtr());
  kit.com_line().com_close();  // RTS falls
  EXPECT_EQ(caller().control_calls(), after_open + 3);
  EXPECT_FALSE(caller().rts());
}

TEST_F(SerialTest, RatesGiveTheirDivisors) {
  go_remote(1);
  struct Case {
    std::int32_t rate;
    std::uint16_t divisor;
  };
  const Case cases[] = {
      {19200, 6},
      {2400, 48},
      {300, 384},
      {115200, 1},
      {38400, 3},
      // Beyond what the UART can make: the nearest it can, never divisor 0
      // (a stopped baud generator) nor a wrapped 16-bit value.
      {230400, 1},
      {1, 0xFFFF},
  };
  for (const Case &c : cases) {
    kit.com_line().com_set_rate(c.rate);
    EXPECT_EQ(m.uart(1).divisor(), c.divisor) << c.rate;
    EXPECT_EQ(m.uart(1).lcr(), 0x03) << "the line control register is put back";
  }
  kit.com_line().com_set_rate(0);
  EXPECT_EQ(m.uart(1).divisor(), 0xFFFF) << "rate 0 leaves the divisor alone";
  EXPECT_EQ(caller().rate(), 115200U / 0xFFFF);
}

TEST_F(SerialTest, LineControlAndFifoSettings) {
  go_remote(1);
  struct Line {
    int data, parity, stop;
    int lcr;  // -1: refused, the register keeps its value
  };
  const Line lines[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {7, 2, 2, 0x0E}, {5, 0, 1, 0x00},
                        {9, 0, 1, -1},   {8, 3, 1, -1},   {8, 0, 3, -1},   {4, 0, 1, -1}};
  for (const Line &l : lines) {
    kit.com_line().com_set_line(8, 0, 1);
    kit.com_line().com_set_line(l.data, l.parity, l.stop);
    EXPECT_EQ(m.uart(1).lcr(), l.lcr < 0 ? 0x03 : l.lcr) << l.data << l.parity << l.stop;
  }
  const std::pair<int, int> fifos[] = {{1, 0x01}, {4, 0x41}, {8, 0x81}, {14, 0xC1}, {2, 0x00}};
  for (const auto &[trigger, fcr] : fifos) {
    kit.com_line().com_set_fifo(trigger);
    EXPECT_EQ(m.uart(1).fcr(), fcr) << trigger;
  }
}

TEST_F(SerialTest, XoffHoldsOutputUntilXonAndIsNeverReceived) {
  go_remote(1);
  caller().type("\x13");
  interrupt();
  EXPECT_TRUE(port().paused());
  at(5000, [this] { caller().type("\x11"); });
  kit.com_line().com_putc('A');
  EXPECT_EQ(caller().take_output(), "A");
  EXPECT_GE(m.clock->monotonic_ms(), 5000);
  EXPECT_FALSE(port().paused());
  EXPECT_EQ(kit.com_line().com_getc(), -1) << "neither XOFF nor XON lands in the ring";

  // Any other byte releases the output too, and is received.
  caller().type("\x13");
  interrupt();
  at(m.clock->monotonic_ms() + 2000, [this] { caller().type("k"); });
  kit.com_line().com_putc('B');
  EXPECT_EQ(caller().take_output(), "B");
  EXPECT_EQ(kit.com_line().com_getc(), 'k');
}

TEST_F(SerialTest, CarrierLossEndsAnXoffWait) {
  go_remote(1);
  caller().type("\x13");
  interrupt();
  at(3000, [this] { caller().set_carrier(false); });
  kit.com_line().com_putc('A');
  EXPECT_GE(m.clock->monotonic_ms(), 3000);
}

// A caller who holds output with XOFF and sends nothing more is ended as a
// silent caller is (three strikes of more than a minute), or as one whose
// time is up, with exit code 0; the parting words still go out.
TEST_F(SerialTest, AnXoffHoldEndsTheCallAtTheInactivityLimitOrWhenTimeIsUp) {
  const struct {
    std::int16_t minutes_left;
    std::int64_t earliest_ms, latest_ms;
    const char *words;
  } cases[] = {
      {60, 181000, 186000, "Keyboard input time has expired!"},
      {2, 121000, 122000, "Sorry, your time has expired!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.words);
    testing::KitRig fresh;
    DoorKit &k = fresh.kit;
    platform::LoopLine &line = fresh.m->loop_line(1);
    testing::edit_info(k, [&](DoorInfo &d) {
      d.baud = 2400;
      d.com_port = 1;
      d.time_limit = c.minutes_left;
    });
    k.input().door_start_clock();
    k.com_line().com_open(1);
    k.com_line().com_set_params(2400, 8, 0, 1);
    line.type("\x13");
    fresh.m->ports->service();
    const std::int64_t start = fresh.m->clock->monotonic_ms();
    EXPECT_EQ(fresh.exit_code_of([&] { k.com_line().com_putc('A'); }), 0);
    const std::int64_t held = fresh.m->clock->monotonic_ms() - start;
    EXPECT_GE(held, c.earliest_ms);
    EXPECT_LT(held, c.latest_ms);
    // The parting words show on the sysop's screen; the caller asked for
    // nothing more to be sent, and nothing is.
    bool shown = false;
    for (int row = 1; row <= 23; ++row) {
      shown = shown || fresh.row(row).find(c.words) != std::string::npos;
    }
    EXPECT_TRUE(shown) << c.words;
    EXPECT_EQ(line.output(), "");
  }
}

TEST_F(SerialTest, ByteIsDroppedWhenCtsStaysLowFor2160TickChanges) {
  go_remote(1);
  caller().set_cts(false);
  // Count the changes of the BIOS tick counter the wait lives through.
  auto changes = std::make_shared<int>(0);
  auto last = std::make_shared<std::uint16_t>(m.bios_data->peek16(platform::kBdaTimerTicks));
  auto base = m.idle;
  m.idle = [this, base, changes, last] {
    base();
    const std::uint16_t now = m.bios_data->peek16(platform::kBdaTimerTicks);
    if (now != *last) {
      *last = now;
      ++*changes;
    }
  };
  const std::int64_t start = m.clock->monotonic_ms();
  kit.com_line().com_putc('A');
  EXPECT_EQ(caller().take_output(), "");
  EXPECT_EQ(*changes, 2160);
  EXPECT_GT(m.clock->monotonic_ms() - start, 118000);  // about two minutes
  // CTS coming back before the budget runs out lets the byte through (and
  // before three minutes of output stuck, which would end the door).
  at(m.clock->monotonic_ms() + 30000, [this] { caller().set_cts(true); });
  kit.com_line().com_putc('B');
  EXPECT_EQ(caller().take_output(), "B");
}

TEST_F(SerialTest, AFullRingHolds1023BytesAndDropsTheNext) {
  go_remote(1);
  std::string sent;
  for (int i = 0; i < 1024; ++i) {
    sent += static_cast<char>('a' + i % 26);
  }
  caller().type(sent);
  interrupt();
  EXPECT_EQ(port().waiting(), 1023);
  std::string got;
  for (int c = kit.com_line().com_getc(); c != -1; c = kit.com_line().com_getc()) {
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, sent.substr(0, 1023)) << "no unread byte was overwritten";
  // Once read, the ring takes bytes again.
  caller().type("Z");
  interrupt();
  EXPECT_EQ(kit.com_line().com_getc(), 'Z');
}

TEST_F(SerialTest, HangupReturnsAsSoonAsTheCarrierDropsWithoutPlusPlusPlus) {
  go_remote(1);
  const std::int64_t start = m.clock->monotonic_ms();
  kit.door_hangup();
  EXPECT_LT(m.clock->monotonic_ms() - start, 100);
  EXPECT_EQ(caller().dtr_drops(), 1);
  EXPECT_TRUE(caller().dtr()) << "DTR is raised again";
  EXPECT_EQ(caller().output().find("+++"), std::string::npos);
  EXPECT_EQ(caller().output(), "");
}

TEST_F(SerialTest, HangupOfAModemThatIgnoresDtrSendsTheEscapeAndAth0) {
  go_remote(1);
  caller().hang_up_on_dtr_drop = false;
  std::string seen;
  caller().on_byte = [&](std::uint8_t b) {
    seen += static_cast<char>(b);
    if (seen.ends_with("ATH0\r")) {
      caller().set_carrier(false);
    }
  };
  const std::int64_t start = m.clock->monotonic_ms();
  kit.door_hangup();
  EXPECT_EQ(caller().output(), "+++ATH0\r");
  // 10 s with DTR low, then 1.5 s guard, +++, 1.5 s guard, ATH0 CR.
  const std::int64_t took = m.clock->monotonic_ms() - start;
  EXPECT_GE(took, 10000 + 1500 + 150 + 1500 + 200);
  EXPECT_LT(took, 10000 + 3500 + 200);
}

TEST_F(SerialTest, HangupOfALocalCallerOrWithoutCarrierDoesNothing) {
  kit.door_hangup();
  go_remote(1);
  caller().set_carrier(false);
  kit.door_hangup();
  EXPECT_EQ(caller().dtr_drops(), 0);
}

TEST_F(SerialTest, ModemCommandsArePacedOnTheClock) {
  go_remote(1);
  clock();
  const std::int64_t slept = rig.clock().slept_ms();
  kit.com_line().com_modem_send("~^");
  EXPECT_EQ(rig.clock().slept_ms() - slept, 550);
  EXPECT_EQ(caller().take_output(), "");
  kit.com_line().com_modem_send("AT^M");
  EXPECT_EQ(rig.clock().slept_ms() - slept, 550 + 150);
  EXPECT_EQ(caller().take_output(), "AT\r");
  // A local caller gets nothing and no pause.
  testing::edit_info(kit, [&](DoorInfo &d) { d.baud = 0; });
  kit.com_line().com_modem_send("~~ATZ^M");
  EXPECT_EQ(rig.clock().slept_ms() - slept, 700);
}

TEST_F(SerialTest, WaitCharGivesAByteOrMinusOneAfterTheSecondsAndEndsOnCarrierLoss) {
  go_remote(1);
  at(1500, [this] { caller().type("q"); });
  EXPECT_EQ(kit.com_line().com_wait_char(5), 'q');
  const std::int64_t start = m.clock->monotonic_ms();
  EXPECT_EQ(kit.com_line().com_wait_char(2), -1);
  EXPECT_NEAR(static_cast<double>(m.clock->monotonic_ms() - start), 2000.0, 60.0);
  at(m.clock->monotonic_ms() + 500, [this] { caller().set_carrier(false); });
  EXPECT_EQ(rig.exit_code_of([&] { kit.com_line().com_wait_char(10); }), 0);
}

// A terminal that answers the cursor-position request.
void answer_cursor_reports(platform::LoopLine &line) {
  auto seen = std::make_shared<std::string>();
  line.on_byte = [&line, seen](std::uint8_t b) {
    *seen += static_cast<char>(b);
    if (seen->ends_with("\x1b[6n")) {
      line.type("\x1b[12;40R");
    }
  };
}

TEST_F(SerialTest, DetectAnsiWithATerminalThatAnswers) {
  go_remote(1);
  caller().type("stale");
  interrupt();
  answer_cursor_reports(caller());
  EXPECT_EQ(kit.com_line().door_detect_ansi(), 1);
  EXPECT_EQ(caller().output(), std::string("\x1b[6n\b \b\b \b\b \b\b \b"));
  EXPECT_EQ(caller().output().size(), 16U);
  EXPECT_EQ(kit.com_line().com_getc(), -1) << "the report and the stale bytes are consumed";
}

TEST_F(SerialTest, DetectAnsiWithASilentTerminalWaitsThreeOrSixSeconds) {
  const std::pair<std::int32_t, std::int64_t> cases[] = {{2400, 3000}, {1200, 6000}};
  for (const auto &[baud, wait_ms] : cases) {
    kit.com_line().com_close();
    go_remote(1, baud);
    const std::int64_t start = m.clock->monotonic_ms();
    EXPECT_EQ(kit.com_line().door_detect_ansi(), 0) << baud;
    EXPECT_NEAR(static_cast<double>(m.clock->monotonic_ms() - start), static_cast<double>(wait_ms), 60.0);
  }
}

TEST_F(SerialTest, DetectAnsiOfALocalCallerIsYesWithoutSending) {
  EXPECT_EQ(kit.com_line().door_detect_ansi(), 1);
  EXPECT_EQ(kit.com_line().door_detect_rip(), 0);
  EXPECT_EQ(m.loop_line(1).output(), "");
}

TEST_F(SerialTest, DetectRipWantsAnR) {
  go_remote(1);
  auto seen = std::make_shared<std::string>();
  caller().on_byte = [this, seen](std::uint8_t b) {
    *seen += static_cast<char>(b);
    if (seen->ends_with("\x1b[!")) {
      caller().type("RIPSCRIP015400");
    }
  };
  EXPECT_EQ(kit.com_line().door_detect_rip(), 1);
  EXPECT_EQ(caller().output(), std::string("\x1b[!\b \b\b \b\b \b"));
  answer_cursor_reports(caller());  // answers with ESC, not R
  EXPECT_EQ(kit.com_line().door_detect_rip(), 0);
}

TEST_F(SerialTest, BeepGoesToARemoteCallerOnly) {
  kit.com_line().door_beep();
  go_remote(1);
  kit.com_line().door_beep();
  EXPECT_EQ(caller().output(), "\a");
}

TEST_F(SerialTest, ADoorKitOutputAndInputReachTheCallerOverTheLine) {
  go_remote(1);
  kit.door_set_color(14, 0);
  kit.door_puts("Hi\n");
  EXPECT_EQ(caller().take_output(), "\x1b[0;1;33;40mHi\n\r");
  caller().type("y");
  rig.start_now();
  EXPECT_EQ(kit.door_getkey(), 'y');
  caller().set_carrier(false);
  EXPECT_EQ(rig.exit_code_of([&] { kit.door_getkey(); }), 0);
}

// Output the caller does not take counts against the limits of a caller who
// types nothing: a full line, CTS held low or an XOFF never followed by XON
// end the door as an idle caller is ended, with exit code 0, once his time
// runs out or three minutes (three strikes of more than a minute) pass with
// nothing sent.
struct StuckCase {
  const char *what;
  std::int16_t time_limit;    // minutes
  std::int64_t ends_from_ms;  // after the output got stuck
  std::int64_t ends_by_ms;
  const char *message;
};

TEST_F(SerialTest, OutputTheCallerNeverTakesEndsTheDoorAtHisLimits) {
  const StuckCase cases[] = {
      {"full line", 60, 183000, 185000, "Keyboard input time has expired!"},
      {"full line", 1, 60000, 62000, "Sorry, your time has expired!"},
      {"cts low", 60, 183000, 185000, "Keyboard input time has expired!"},
      {"xoff", 60, 183000, 185000, "Keyboard input time has expired!"},
      {"xoff", 1, 60000, 62000, "Sorry, your time has expired!"},
  };
  for (const StuckCase &c : cases) {
    testing::KitRig r;
    DoorKit &k = r.kit;
    platform::LoopLine &line = r.m->loop_line(1);
    testing::edit_info(k, [&](DoorInfo &d) {
      d.baud = 2400;
      d.com_port = 1;
      d.time_limit = c.time_limit;
    });
    k.com_line().com_open(1);
    r.start_now();
    k.door_puts("Command? ");
    EXPECT_EQ(line.take_output(), "Command? ");
    const std::string what = c.what;
    if (what == "full line") {
      line.takes_output = [] { return false; };
    } else if (what == "cts low") {
      line.set_cts(false);
    } else {
      line.type("\x13");
      r.m->ports->service();
    }
    const std::int64_t start = r.m->clock->monotonic_ms();
    EXPECT_EQ(r.exit_code_of([&] {
      for (;;) {
        k.door_puts("A listing the caller never reads.\n");
      }
    }),
              0)
        << what;
    const std::int64_t took = r.m->clock->monotonic_ms() - start;
    EXPECT_GE(took, c.ends_from_ms) << what;
    EXPECT_LT(took, c.ends_by_ms) << what;
    bool shown = false;
    for (int row = 1; row <= 23; ++row) {
      shown = shown || r.row(row).find(c.message) != std::string::npos;
    }
    EXPECT_TRUE(shown) << what << ": " << c.message;
    EXPECT_EQ(line.output(), "") << what;
  }
}

// A slow caller who takes a byte now and then is never ended for it: only
// output that stays stuck counts.
TEST_F(SerialTest, ASlowButReadingCallerGetsEverything) {
  go_remote(1);
  auto last = std::make_shared<std::int64_t>(-1);
  caller().takes_output = [this, last] { return m.clock->monotonic_ms() / 2000 != *last; };
  caller().on_byte = [this, last](std::uint8_t) { *last = m.clock->monotonic_ms() / 2000; };
  const std::string text(150, 'x');  // a byte every two seconds: five minutes
  kit.door_puts(text.c_str());
  EXPECT_EQ(caller().output(), text);
  EXPECT_GE(m.clock->monotonic_ms(), 298000);
}

}  // namespace
}  // namespace satchel::doorkit
