#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dos_console.h"
#include "platform/machine.h"

namespace satchel::platform {
namespace {

std::string row_text(const Machine &m, int row, int count) {
  std::string s;
  for (int c = 0; c < count; ++c) {
    s += static_cast<char>(m.video->shown(row, c).ch);
  }
  return s;
}

TEST(MachineConsole, ConsoleOutputGoesThroughTheTeletype) {
  auto m = Machine::virtual_machine();
  m->console("Hello\nthere");
  EXPECT_EQ(m->console_log, "Hello\nthere");
  EXPECT_EQ(row_text(*m, 0, 5), "Hello");
  EXPECT_EQ(row_text(*m, 1, 5), "there");
  EXPECT_EQ(m->video->cursor_row(), 1);
  EXPECT_EQ(m->video->cursor_column(), 5);
}

TEST(MachineConsole, IdleAdvancesTheVirtualClockOneTick) {
  auto m = Machine::virtual_machine();
  const std::int64_t before = m->clock->monotonic_ms();
  m->idle();
  EXPECT_EQ(m->clock->monotonic_ms() - before, 55);
}

TEST(MachineConsole, WaitingForAKeyNobodyTypesFailsInsteadOfHanging) {
  auto m = Machine::virtual_machine(Adapter::vga, 10'000);
  EXPECT_THROW(m->keyboard->read_key(), std::runtime_error);
}

TEST(MachineConsole, MultitaskerProbesAndReleases) {
  auto m = Machine::virtual_machine();
  Regs r;
  r.ax = 0x1600;
  m->multitasker->int2f(r);
  EXPECT_EQ(r.al(), 0x03);  // the host answers as Windows in enhanced mode
  r.ax = 0x2B01;
  r.cx = 0x4445;
  r.dx = 0x5351;
  m->multitasker->int21(r);
  EXPECT_EQ(r.al(), 0xFF);  // and not as DESQview
  const std::int64_t before = m->clock->monotonic_ms();
  r.ax = 0x1680;
  m->multitasker->int2f(r);
  EXPECT_EQ(r.al(), 0x00);
  EXPECT_EQ(m->clock->monotonic_ms() - before, 55);
  EXPECT_EQ(m->multitasker->windows_releases(), 1);
}

TEST(DosConsole, ReadsALineWithBackspaceAndEcho) {
  auto m = Machine::virtual_machine();
  m->scripted_keys->type("JO\bHN");
  m->scripted_keys->push(315);  // F1 is ignored
  m->scripted_keys->push(13);
  EXPECT_EQ(console_read_line(*m, 80), "JHN");
  EXPECT_EQ(m->console_log, "JO\b \bHN\n");
  EXPECT_EQ(row_text(*m, 0, 4), "JHN ");
  EXPECT_EQ(m->video->cursor_row(), 1);
}

TEST(DosConsole, ALineStopsAtItsLimit) {
  auto m = Machine::virtual_machine();
  m->scripted_keys->type("ABCDE\r");
  EXPECT_EQ(console_read_line(*m, 3), "ABC");
  EXPECT_EQ(m->video->bells(), 2u);  // D and E refused
  m->scripted_keys->type("\b\bxy\r");
  EXPECT_EQ(console_read_line(*m, 3), "xy");  // backspace on an empty line does nothing
}

}  // namespace
}  // namespace satchel::platform
