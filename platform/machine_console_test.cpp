#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// ---- a line the door inherited -------------------------------------------

// The BBS named the sysop's own terminal as the caller's connection: the
// local screen and keyboard are given up, so the caller neither sees the
// sysop's picture drawn over his nor has his keys served as the sysop's (a
// DOS shell on Alt-D). Any other connection leaves the console alone.
TEST(AttachLine, TheSysopsTerminalAsTheCallersLineGivesUpTheLocalConsole) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int same_terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(same_terminal, 0);
  struct Case {
    const char *what;
    int fd;
    bool console_kept;
  };
  for (const Case &c :
       {Case{"a socket", sv[0], true}, Case{"the console's terminal", same_terminal, false}}) {
    SCOPED_TRACE(c.what);
    auto m = Machine::virtual_machine();
    m->host_console = HostConsole::open(ConsoleChoice{ConsoleChoice::Kind::device, name}, *m->video);
    ASSERT_NE(m->host_console, nullptr);
    m->keyboard->set_source(std::make_unique<TerminalKeys>(m->host_console->input_fd()));
    LineSetting setting;
    setting.kind = LineSetting::Kind::fd;
    setting.fd = c.fd;
    std::string error;
    ASSERT_TRUE(m->attach_line(1, setting, &error)) << error;
    EXPECT_EQ(m->host_console != nullptr, c.console_kept);
    EXPECT_EQ(m->keyboard->source() != nullptr, c.console_kept);
    ASSERT_NE(m->line(1), nullptr);
    EXPECT_EQ(m->line(1)->input_fd(), c.fd);
    EXPECT_EQ(std::count(m->input_fds.begin(), m->input_fds.end(), c.fd), 1);
    EXPECT_EQ(m->env.get("SATCHEL_COM1").value_or(""), "fd:" + std::to_string(c.fd));
  }
  for (const int fd : {master, slave, sv[0], sv[1], same_terminal}) {
    ::close(fd);
  }
}

// The number of the descriptor the door opened for the sysop's terminal
// was inherited from nobody: it is refused, and the console stays.
TEST(AttachLine, TheDoorsOwnTerminalDescriptorIsNoInheritedLine) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  auto m = Machine::virtual_machine();
  m->host_console = HostConsole::open(ConsoleChoice{ConsoleChoice::Kind::device, name}, *m->video);
  ASSERT_NE(m->host_console, nullptr);
  LineSetting setting;
  setting.kind = LineSetting::Kind::fd;
  setting.fd = m->host_console->input_fd();
  std::string error;
  EXPECT_FALSE(m->attach_line(1, setting, &error));
  EXPECT_EQ(error, "descriptor " + std::to_string(setting.fd) + " is the door's own terminal");
  EXPECT_NE(m->host_console, nullptr);
  EXPECT_EQ(m->line_settings[0].kind, LineSetting::Kind::loop);
  EXPECT_FALSE(m->env.get("SATCHEL_COM1").has_value());
  m.reset();
  ::close(slave);
  ::close(master);
}

// A descriptor that cannot carry a caller changes nothing: the port keeps
// its setting and the children's environment is as it was.
TEST(AttachLine, ARefusedDescriptorChangesNothing) {
  auto m = Machine::virtual_machine();
  m->env.set("SATCHEL_COM2", "tty:/dev/ttyS1");
  const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  for (const int fd : {file, 987654, -1}) {
    LineSetting setting;
    setting.kind = LineSetting::Kind::fd;
    setting.fd = fd;
    std::string error;
    EXPECT_FALSE(m->attach_line(2, setting, &error)) << fd;
    EXPECT_FALSE(error.empty()) << fd;
    EXPECT_EQ(m->line_settings[1].kind, LineSetting::Kind::loop) << fd;
    EXPECT_EQ(m->line(2), nullptr) << fd;
    EXPECT_EQ(m->env.get("SATCHEL_COM2").value_or(""), "tty:/dev/ttyS1") << fd;
  }
  ::close(file);
}

// A port the door touched before the drop file handed over the caller's
// connection speaks on the new line afterwards, never on the one it held.
TEST(AttachLine, APortTouchedBeforeSpeaksOnTheAttachedLine) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto m = Machine::virtual_machine();
  Uart &port = m->uart(1);
  (void)port.in(port.base() + uart::kMsr);  // the port asks for its line now
  LineSetting setting;
  setting.kind = LineSetting::Kind::fd;
  setting.fd = sv[0];
  std::string error;
  ASSERT_TRUE(m->attach_line(1, setting, &error)) << error;

  ASSERT_EQ(::write(sv[1], "Z", 1), 1);
  (void)port.in(port.base() + uart::kLsr);
  port.pump();
  ASSERT_EQ(port.rx_waiting(), 1U);
  EXPECT_EQ(port.in(port.base() + uart::kData), 'Z');
  m.reset();
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace
}  // namespace satchel::platform
