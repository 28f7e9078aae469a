/*
 * Checks which terminal choose_console picks and what HostConsole does to a terminal it opens. The
 * choice is run as a table over an Environment filled by the test, with the two terminal flags
 * passed in, so it depends on no real terminal. The mode test works on a pseudo-terminal pair: the
 * console opens the slave end by name, the test reads the modes there and collects from the master
 * end what was written.
 */
#include "platform/host_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "platform/clock.h"

namespace satchel::platform {
namespace {

TEST(ChooseConsole, SettingsAndTerminals) {
  using Kind = ConsoleChoice::Kind;
  struct Case {
    const char *console;  // SATCHEL_CONSOLE, null = unset
    const char *com1;     // SATCHEL_COM1, null = unset
    bool in_tty, out_tty;
    Kind kind;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true, Kind::stdio},
      {nullptr, nullptr, false, true, Kind::headless},  // input piped
      {nullptr, nullptr, true, false, Kind::headless},  // output redirected
      {nullptr, "fd:0", true, true, Kind::headless},    // stdio is the caller's line
      {nullptr, "fd:1", true, true, Kind::headless},
      {nullptr, "fd:5", true, true, Kind::stdio},  // a socket: the terminal is free
      {nullptr, "telnet:0", true, true, Kind::headless},
      {nullptr, "telnet:5", true, true, Kind::stdio},
      {nullptr, "tty:/dev/ttyS0", true, true, Kind::stdio},
      {"none", nullptr, true, true, Kind::headless},
      {"/dev/pts/7", "fd:0", false, false, Kind::device},
      {"", nullptr, true, true, Kind::stdio},  // empty counts as unset
  };
  for (const Case &c : cases) {
    Environment env;
    if (c.console != nullptr) {
      env.set("SATCHEL_CONSOLE", c.console);
    }
    if (c.com1 != nullptr) {
      env.set("SATCHEL_COM1", c.com1);
    }
    const ConsoleChoice choice = choose_console(env, c.in_tty, c.out_tty);
    EXPECT_EQ(choice.kind, c.kind) << (c.console ? c.console : "-") << " " << (c.com1 ? c.com1 : "-");
    if (c.kind == Kind::device) {
      EXPECT_EQ(choice.device, c.console);
    }
  }
  // All four SATCHEL_COM settings are searched, so a line on the third one alone also claims
  // standard input and output.
  Environment env;
  env.set("SATCHEL_COM3", "fd:0");
  EXPECT_EQ(choose_console(env, true, true).kind, Kind::headless);
}

TEST(HostConsole, RawWhileOpenAndPutBackAfter) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  // The pair has to start in line mode, or the checks below would pass without the console having
  // changed anything.
  ASSERT_NE(before.c_lflag & ICANON, 0u);

  VirtualClock clock;
  PortBus ports;
  BiosDataArea bda(clock);
  VideoAdapter video(Adapter::vga, bda, ports);
  auto console = HostConsole::open(ConsoleChoice{ConsoleChoice::Kind::device, name}, video);
  ASSERT_NE(console, nullptr);
  termios during{};
  ASSERT_EQ(::tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  console->restore();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  console.reset();

  // What reached the terminal: the alternate screen, a picture, the way back.
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  std::string seen;
  char buf[8192];
  ssize_t n;
  // The master does not block, so once the output is drained read gives -1 and the loop ends
  // instead of waiting.
  while ((n = ::read(master, buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<std::size_t>(n));
  }
  // Searching backwards from position 0 can match only at the start, so this also proves nothing
  // was written before the switch.
  EXPECT_EQ(seen.rfind("\x1b[?1049h", 0), 0u);
  EXPECT_NE(seen.find(std::string(Renderer::stop_sequence())), std::string::npos);
  ::close(slave);
  ::close(master);
}

TEST(HostConsole, AMissingDeviceMeansHeadless) {
  VirtualClock clock;
  PortBus ports;
  BiosDataArea bda(clock);
  VideoAdapter video(Adapter::vga, bda, ports);
  EXPECT_EQ(HostConsole::open(ConsoleChoice{ConsoleChoice::Kind::device, "/nonexistent/tty"}, video),
            nullptr);
  // This one opens without error and is turned away by isatty, a different path from the missing
  // name above.
  EXPECT_EQ(HostConsole::open(ConsoleChoice{ConsoleChoice::Kind::device, "/dev/null"}, video),
            nullptr);  // not a terminal
  EXPECT_EQ(HostConsole::open(ConsoleChoice{}, video), nullptr);
}

}  // namespace
}  // namespace satchel::platform
