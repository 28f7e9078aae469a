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
      {"loop", true, LineSetting::Kind::loop, "", -1},
      {"tty:", false, {}, "", -1},
      {"fd:", false, {}, "", -1},
      {"fd:-1", false, {}, "", -1},
      {"fd:3x", false, {}, "", -1},
      {"fd:9999999999", false, {}, "", -1},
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

}  // namespace
}  // namespace satchel::platform
