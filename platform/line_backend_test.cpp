// The line backends: the SATCHEL_COM<n> settings, a socket inherited as
// fd:N, a pseudo-terminal as tty:, and the loop line of the tests.
#include "platform/line_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace satchel::platform {
namespace {

TEST(LineSetting, ParsesEachKindAndRefusesAnythingElse) {
  struct Case {
    const char *value;
    bool ok;
    LineSetting::Kind kind;
    const char *device;
    int fd;
  };
  const Case cases[] = {
      {"tty:/dev/ttyS1", true, LineSetting::Kind::tty, "/dev/ttyS1", -1},
      {"tty:/dev/ttyUSB0", true, LineSetting::Kind::tty, "/dev/ttyUSB0", -1},
      {"fd:0", true, LineSetting::Kind::fd, "", 0},
      {"fd:17", true, LineSetting::Kind::fd, "", 17},
      {"telnet:5", true, LineSetting::Kind::fd, "", 5},
      {"telnet:0", true, LineSetting::Kind::fd, "", 0},
      {"loop", true, LineSetting::Kind::loop, "", -1},
      {"tty:", false, {}, "", -1},
      {"fd:", false, {}, "", -1},
      {"fd:-1", false, {}, "", -1},
      {"fd:3x", false, {}, "", -1},
      {"fd:9999999999", false, {}, "", -1},
      {"telnet:", false, {}, "", -1},
      {"telnet:x", false, {}, "", -1},
      {"TELNET:5", false, {}, "", -1},
      {"/dev/ttyS0", false, {}, "", -1},
      {"LOOP", false, {}, "", -1},
      {"", false, {}, "", -1},
  };
  for (const Case &c : cases) {
    std::string error;
    const auto s = parse_line_setting(c.value, &error);
    ASSERT_EQ(s.has_value(), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(s->kind, c.kind) << c.value;
      EXPECT_EQ(s->device, c.device) << c.value;
      EXPECT_EQ(s->fd, c.fd) << c.value;
      EXPECT_EQ(s->telnet, std::string_view(c.value).starts_with("telnet:")) << c.value;
    } else {
      EXPECT_FALSE(error.empty()) << c.value;
    }
  }
}

TEST(LineSetting, UnsetMeansTheSerialDeviceOfThatNumber) {
  Environment env;
  env.set("SATCHEL_COM2", "fd:5");
  env.set("SATCHEL_COM3", "bogus");
  std::string error;
  auto s1 = line_setting_for(env, 1, &error);
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->kind, LineSetting::Kind::tty);
  EXPECT_EQ(s1->device, "/dev/ttyS0");
  auto s4 = line_setting_for(env, 4, &error);
  ASSERT_TRUE(s4);
  EXPECT_EQ(s4->device, "/dev/ttyS3");
  auto s2 = line_setting_for(env, 2, &error);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->fd, 5);
  EXPECT_FALSE(line_setting_for(env, 3, &error));
}

TEST(LineSetting, OpeningAClosedDescriptorOrAMissingDeviceFails) {
  std::string error;
  LineSetting fd;
  fd.kind = LineSetting::Kind::fd;
  fd.fd = 987;
  EXPECT_EQ(open_line_backend(fd, &error), nullptr);
  EXPECT_NE(error.find("987"), std::string::npos);
  LineSetting tty;
  tty.device = "/nonexistent/ttyS9";
  EXPECT_EQ(open_line_backend(tty, &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/ttyS9"), std::string::npos);
}

// What a BBS may hand over as the caller's connection, and what it may not.
TEST(LineDescriptor, SocketsTerminalsAndPipesCarryACallerFilesDoNot) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_GE(directory, 0);
  int gone[2];
  ASSERT_EQ(::pipe(gone), 0);
  ::close(gone[0]);
  ::close(gone[1]);
  struct Case {
    const char *what;
    int fd;
    const char *refusal;  // null: accepted
  };
  const Case cases[] = {
      {"a socket", sv[0], nullptr},
      {"a pipe's read end", pipe_ends[0], nullptr},
      {"a pipe's write end", pipe_ends[1], nullptr},
      {"a terminal", slave, nullptr},
      {"a regular file", file, "is a file, not a connection (socket, terminal or pipe)"},
      {"a directory", directory, "is a directory, not a connection"},
      {"a closed number", gone[0], "is not open"},
      {"minus one", -1, "is not open"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(descriptor_can_carry_line(c.fd, &error), c.refusal == nullptr) << c.what;
    if (c.refusal != nullptr) {
      EXPECT_EQ(error, "descriptor " + std::to_string(c.fd) + " " + c.refusal) << c.what;
    }
  }
  for (const int fd : {sv[0], sv[1], pipe_ends[0], pipe_ends[1], master, slave, file, directory}) {
    ::close(fd);
  }
}

// A socket pair: the door's end as fd:N, the caller's end in the test.
class FdLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    LineSetting s;
    s.kind = LineSetting::Kind::fd;
    s.fd = sv[0];
    line = open_line_backend(s, nullptr);
    ASSERT_NE(line, nullptr);
  }
  void TearDown() override {
    ::close(sv[0]);
    if (sv[1] >= 0) {
      ::close(sv[1]);
    }
  }
  std::string caller_reads() {
    std::string got;
    char buf[256];
    pollfd p{sv[1], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(sv[1], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  int sv[2] = {-1, -1};
  std::unique_ptr<LineBackend> line;
};

TEST_F(FdLineTest, BytesBothWaysAndCarrierWhileOpen) {
  EXPECT_TRUE(line->dcd());
  EXPECT_TRUE(line->cts());
  std::uint8_t buf[8];
  EXPECT_EQ(line->read(buf, sizeof buf), 0U);  // nothing yet, no waiting
  ASSERT_EQ(::write(sv[1], "hey", 3), 3);
  ASSERT_EQ(line->read(buf, sizeof buf), 3U);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "hey");
  EXPECT_TRUE(line->write_ready());
  line->write('o');
  line->write('k');
  line->flush();
  EXPECT_EQ(caller_reads(), "ok");
  EXPECT_EQ(line->input_fd(), sv[0]);
}

TEST_F(FdLineTest, TheCallerHangingUpDropsTheCarrier) {
  ASSERT_EQ(::write(sv[1], "z", 1), 1);
  ::close(sv[1]);
  sv[1] = -1;
  std::uint8_t buf[8];
  EXPECT_EQ(line->read(buf, sizeof buf), 1U);  // what was sent before still arrives
  EXPECT_EQ(line->read(buf, sizeof buf), 0U);
  EXPECT_FALSE(line->dcd());
  line->write('x');  // no crash, no signal: the byte goes nowhere
  EXPECT_TRUE(line->write_ready());
}

TEST_F(FdLineTest, AWriteErrorCountsAsCarrierLoss) {
  ::shutdown(sv[1], SHUT_RD);
  ::shutdown(sv[0], SHUT_WR);
  line->write('x');
  line->flush();
  EXPECT_FALSE(line->dcd());
}

TEST_F(FdLineTest, OutputTheCallerHasNotReadWaitsWithoutLossOrStall) {
  // Far more than the connection holds: the line takes bytes while it has
  // room, says when it has none, and loses nothing of what it took.
  std::string sent;
  int refused = 0;
  for (int i = 0; i < 1 << 20 && refused == 0; ++i) {
    if (!line->write_ready()) {
      ++refused;
      break;
    }
    const char c = static_cast<char>('a' + i % 26);
    line->write(static_cast<std::uint8_t>(c));
    sent += c;
  }
  EXPECT_EQ(refused, 1) << "the sender is told to wait, not blocked";
  EXPECT_GT(sent.size(), 4096U) << "more than a few dozen bytes wait unread";
  std::string got;
  for (int round = 0; round < 1000 && got.size() < sent.size(); ++round) {
    got += caller_reads();
    line->flush();
  }
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(line->dcd());
}

TEST_F(FdLineTest, DroppingDtrHangsUpAndRaisingItAloneDoesNot) {
  line->set_control(true, false);
  line->set_control(true, true);
  EXPECT_TRUE(line->dcd());
  line->write('!');
  line->set_control(false, true);
  EXPECT_FALSE(line->dcd());
  char c = 0;
  EXPECT_EQ(::read(sv[1], &c, 1), 1);  // what was sent before the hang-up arrives
  EXPECT_EQ(c, '!');
  EXPECT_EQ(::read(sv[1], &c, 1), 0);  // then the caller sees the end of the connection
}

TEST(TtyLine, APseudoTerminalTakesTheRateAndFrameAndCarriesBytes) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  LineSetting s;
  s.device = name;
  std::string error;
  auto line = open_line_backend(s, &error);
  ASSERT_NE(line, nullptr) << error;
  line->configure(19200, 8, 0, 1);
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0U);
  EXPECT_EQ(t.c_lflag & ICANON, 0U);  // raw: every byte as it comes
  line->configure(38400, 7, 1, 2);
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B38400));
  // A pseudo-terminal keeps 8 bits without parity whatever it is told; the
  // stop bits and the rate it takes.
  EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
  // A pseudo-terminal has no modem lines: carrier and CTS read as present.
  EXPECT_TRUE(line->dcd());
  EXPECT_TRUE(line->cts());
  ASSERT_TRUE(line->write_ready());
  line->write('Q');
  char c = 0;
  ASSERT_EQ(::read(master, &c, 1), 1);
  EXPECT_EQ(c, 'Q');
  ASSERT_EQ(::write(master, "w", 1), 1);
  std::uint8_t buf[4];
  std::size_t n = 0;
  for (int i = 0; i < 100 && n == 0; ++i) {
    pollfd p{line->input_fd(), POLLIN, 10};
    ::poll(&p, 1, 10);
    n = line->read(buf, sizeof buf);
  }
  ASSERT_EQ(n, 1U);
  EXPECT_EQ(buf[0], 'w');
  ::close(slave);
  ::close(master);
}

TEST(LoopLine, TheTestCallerSeesControlAndAnswersBytes) {
  LoopLine loop;
  std::string seen;
  loop.on_byte = [&](std::uint8_t b) { seen += static_cast<char>(b); };
  loop.write('a');
  EXPECT_EQ(seen, "a");
  EXPECT_EQ(loop.take_output(), "a");
  EXPECT_EQ(loop.take_output(), "");
  loop.set_control(false, true);
  EXPECT_FALSE(loop.dcd());
  EXPECT_EQ(loop.dtr_drops(), 1);
  loop.hang_up_on_dtr_drop = false;
  loop.set_carrier(true);
  loop.set_control(true, true);
  loop.set_control(false, true);
  EXPECT_TRUE(loop.dcd());
}

// ---- a terminal on fd: ---------------------------------------------------------

// A byte string literal, NULs included.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// The settings of a terminal the door may change, to compare before and after.
std::string settings_of(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    return "none";
  }
  return std::to_string(t.c_iflag) + "/" + std::to_string(t.c_oflag) + "/" + std::to_string(t.c_lflag) + "/" +
         std::to_string(t.c_cflag) + "/" + std::to_string(t.c_cc[VMIN]);
}

// Reads what the line has for the caller's bytes, waiting a bounded time.
std::string read_line(LineBackend &line, int fd, std::size_t want) {
  std::string got;
  for (int i = 0; i < 200 && got.size() < want; ++i) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10);
    std::uint8_t buf[16];
    const std::size_t n = line.read(buf, sizeof buf);
    got.append(reinterpret_cast<char *>(buf), n);
  }
  return got;
}

TEST(FdLineTerminal, RawWhileTheDoorRunsAndPutBackAtEveryEnd) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string cooked = settings_of(slave);
  ASSERT_EQ(settings_of(master), cooked) << "the master reports the terminal's settings";
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  ASSERT_NE(t.c_lflag & (ICANON | ECHO | ISIG), 0U) << "a fresh terminal edits lines";

  LineSetting s;
  s.kind = LineSetting::Kind::fd;
  s.fd = slave;
  auto line = open_line_backend(s, nullptr);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0U);
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  // Enter is CR, Ctrl-C a byte, 8 bits pass; nothing is echoed back.
  ASSERT_EQ(::write(master, "a\r\x03\xe9", 4), 4);
  EXPECT_EQ(read_line(*line, slave, 4), "a\r\x03\xe9");
  pollfd p{master, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the terminal echoed the caller's keys";
  // A line feed goes out as it is.
  line->write('\n');
  line->flush();
  char buf[8] = {};
  ASSERT_EQ(::read(master, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], '\n');

  line->restore();  // the program's end
  EXPECT_EQ(settings_of(slave), cooked);
  line->restore();  // twice is harmless
  EXPECT_EQ(settings_of(slave), cooked);

  // Dropping DTR lets go of the terminal in its own settings too.
  auto again = open_line_backend(s, nullptr);
  ASSERT_NE(settings_of(slave), cooked);
  again->set_control(false, true);
  EXPECT_EQ(settings_of(master), cooked);  // the door's descriptor now leads nowhere
  again.reset();
  line.reset();
  ::close(master);
}

// ---- hang-ups -------------------------------------------------------------------

// The caller goes away on each kind of line: the carrier is gone within a
// bounded number of short waits.
TEST(LineHangUp, EveryBackendSeesTheCallerGo) {
  enum class Kind { fd_socket, fd_pty, tty_pty, telnet_socket };
  const std::pair<Kind, const char *> cases[] = {
      {Kind::fd_socket, "fd: on a socket"},
      {Kind::fd_pty, "fd: on a pseudo-terminal"},
      {Kind::tty_pty, "tty: on a pseudo-terminal"},
      {Kind::telnet_socket, "telnet: on a socket"},
  };
  for (const auto &[kind, what] : cases) {
    int door = -1;
    int far = -1;
    LineSetting s;
    if (kind == Kind::fd_socket || kind == Kind::telnet_socket) {
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      door = sv[0];
      far = sv[1];
      s.kind = LineSetting::Kind::fd;
      s.fd = door;
      s.telnet = kind == Kind::telnet_socket;
    } else {
      char name[256] = {};
      ASSERT_EQ(::openpty(&far, &door, name, nullptr, nullptr), 0);
      if (kind == Kind::fd_pty) {
        s.kind = LineSetting::Kind::fd;
        s.fd = door;
      } else {
        s.device = name;
      }
    }
    std::string error;
    auto line = open_line_backend(s, &error);
    ASSERT_NE(line, nullptr) << what << ": " << error;
    const int watch = line->input_fd();
    EXPECT_TRUE(line->dcd()) << what;
    ASSERT_EQ(::write(far, "k", 1), 1);
    EXPECT_EQ(read_line(*line, watch, 1), "k") << what;
    EXPECT_TRUE(line->dcd()) << what;
    ::close(far);
    int waits = 0;
    while (line->dcd() && waits < 100) {
      std::uint8_t buf[8];
      line->read(buf, sizeof buf);
      pollfd p{watch, POLLIN, 0};
      ::poll(&p, 1, 10);
      ++waits;
    }
    EXPECT_FALSE(line->dcd()) << what;
    EXPECT_LT(waits, 5) << what << ": the hang-up should be seen at once";
    line->write('x');  // no signal, no error: the byte goes nowhere
    line->flush();
    line.reset();
    if (kind != Kind::tty_pty) {
      ::close(door);
    } else {
      ::close(door);
    }
  }
}

// ---- telnet on a socket ------------------------------------------------------------

TEST(TelnetLine, NegotiatesAndHandsTheDoorTheCallersKeys) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  LineSetting s;
  s.kind = LineSetting::Kind::fd;
  s.fd = sv[0];
  s.telnet = true;
  auto line = open_line_backend(s, nullptr);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->telnet());
  line->flush();
  const auto caller_reads = [&] {
    std::string got;
    char buf[256];
    pollfd p{sv[1], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(sv[1], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  };
  // IAC WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY.
  EXPECT_EQ(caller_reads(), lit("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00"));

  // A client that agrees to echo and go-ahead but not to binary, offers
  // its window size, and types "one" Enter "two" Enter as telnet clients do.
  const std::string typed = lit("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x00\xFF\xFE\x00\xFF\xFB\x1F") +
                            lit("one\r\0two\r\n\xFF\xFF");
  ASSERT_EQ(::write(sv[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_EQ(read_line(*line, sv[0], 9), "one\rtwo\r\xFF");
  // The window size is refused; nothing else needed an answer.
  EXPECT_EQ(caller_reads(), "\xFF\xFE\x1F");
  // Out: 0xFF doubled, and CR as CR NUL since the client is not in binary.
  line->write(0xFF);
  line->write('\r');
  line->write('\n');
  line->flush();
  EXPECT_EQ(caller_reads(), lit("\xFF\xFF\r\0\n"));
  line.reset();
  ::close(sv[0]);
  ::close(sv[1]);
}

// ---- a child on the line ------------------------------------------------------------

// A child that leaves the terminal editing lines, with XON/XOFF on and
// output stopped: taken back, the line is raw again and output flows.
TEST(FdLineTerminal, TakenBackFromAChildTheTerminalIsRawAndSendsAgain) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  LineSetting s;
  s.kind = LineSetting::Kind::fd;
  s.fd = slave;
  auto line = open_line_backend(s, nullptr);
  ASSERT_NE(line, nullptr);
  const std::string raw = settings_of(slave);
  line->lend_to_child();
  termios t{};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  t.c_lflag |= ICANON | ECHO;
  t.c_iflag |= IXON;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
  ASSERT_EQ(::tcflow(slave, TCOOFF), 0);
  line->take_back();
  EXPECT_EQ(settings_of(slave), raw);
  line->write('x');
  line->flush();
  pollfd p{master, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1) << "output still stopped";
  char buf[4] = {};
  EXPECT_EQ(::read(master, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], 'x');
  line.reset();
  ::close(master);
}

TEST(TtyLine, AChildGetsReadsThatWaitAndTheDoorItsOwnSettingsBack) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  LineSetting s;
  s.device = name;
  auto line = open_line_backend(s, nullptr);
  ASSERT_NE(line, nullptr);
  const int fd = line->input_fd();
  termios t{};
  ASSERT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  ASSERT_EQ(t.c_cc[VMIN], 0);
  line->lend_to_child();
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_lflag & ICANON, 0U);
  line->take_back();
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(::tcgetattr(fd, &t), 0);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  line.reset();
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace satchel::platform
