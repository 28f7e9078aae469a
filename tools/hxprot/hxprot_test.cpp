#include "tools/hxprot/hxprot.h"
#include "tools/hxprot/test_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace satchel::hxprot {
namespace {

namespace fs = std::filesystem;
using testing::finish;
using testing::Spawn;
using testing::start;

// ---- the tail, the commands, the names -----------------------------------------

TEST(HxprotTail, ReadsTheDoorsTails) {
  std::string error;
  const auto send = parse_tail({"2", "38400", "Y", "ZU", "MYBBS.QWK"}, &error);
  ASSERT_TRUE(send) << error;
  EXPECT_EQ(send->port, 2);
  EXPECT_EQ(send->rate, 38400);
  EXPECT_EQ(send->protocol, 'Z');
  EXPECT_EQ(send->direction, Direction::send);
  EXPECT_EQ(send->file, "MYBBS.QWK");
  EXPECT_EQ(send->irq, 0);

  const auto receive = parse_tail({"1", "14400", "Y", "1D", "MYBBS.REP", "5"}, &error);
  ASSERT_TRUE(receive) << error;
  EXPECT_EQ(receive->port, 1);
  EXPECT_EQ(receive->rate, 14400);
  EXPECT_EQ(receive->protocol, '1');
  EXPECT_EQ(receive->direction, Direction::receive);
  EXPECT_EQ(receive->file, "MYBBS.REP");
  EXPECT_EQ(receive->irq, 5);
}

TEST(HxprotTail, RefusesWhatIsNotATail) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"1", "2400", "Y", "ZU"},                     // no file
      {"1", "2400", "Y", "ZU", "F", "5", "extra"},  // too many words
      {"0", "2400", "Y", "ZU", "F"},                // no COM 0
      {"x", "2400", "Y", "ZU", "F"},                // port not a number
      {"1", "24k", "Y", "ZU", "F"},                 // rate not a number
      {"1", "-2400", "Y", "ZU", "F"},               // nor negative
      {"1", "2400", "Y", "QU", "F"},                // unknown protocol
      {"1", "2400", "Y", "ZX", "F"},                // unknown direction
      {"1", "2400", "Y", "Z", "F"},                 // letters missing
      {"1", "2400", "Y", "ZUD", "F"},               // one too many
      {"1", "2400", "Y", "ZU", "F", "16"},          // no IRQ 16
      {"1", "2400", "Y", "ZU", "F", "5x"},          // IRQ not a number
  };
  for (const auto &words : bad) {
    std::string error;
    std::string joined;
    for (const auto &w : words) {
      joined += w + " ";
    }
    EXPECT_FALSE(parse_tail(words, &error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

TEST(HxprotTail, EachProtocolAndDirectionRunsItsLrzszProgram) {
  struct Case {
    const char *letters;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"XU", {"sx", "-b", "--", "F.QWK"}},
      {"1U", {"sx", "-b", "-k", "--", "F.QWK"}},
      {"YU", {"sb", "-b", "--", "F.QWK"}},
      {"GU", {"sb", "-b", "--", "F.QWK"}},
      {"ZU", {"sz", "-b", "--", "F.QWK"}},
      {"XD", {"rx", "-b", "-c", "--", "F.QWK"}},
      {"1D", {"rx", "-b", "-c", "--", "F.QWK"}},
      {"YD", {"rb", "-b"}},
      {"GD", {"rb", "-b"}},
      {"ZD", {"rz", "-b"}},
      {"zu", {"sz", "-b", "--", "F.QWK"}},  // letters in any case
  };
  for (const Case &c : cases) {
    const auto r = parse_tail({"1", "2400", "Y", c.letters, "F.QWK"}, nullptr);
    ASSERT_TRUE(r) << c.letters;
    EXPECT_EQ(lrzsz_command(*r, "F.QWK"), c.command) << c.letters;
  }
}

TEST(HxprotNames, AReceivedFileKeepsOnlyItsBareName) {
  const std::pair<const char *, const char *> cases[] = {
      {"MYBBS.REP", "MYBBS.REP"},
      {"sub/dir/MYBBS.REP", "MYBBS.REP"},
      {"/etc/passwd", "passwd"},
      {"../../x", "x"},
      {"C:\\QWK\\MYBBS.REP", "MYBBS.REP"},
      {"A:MYBBS.REP", "MYBBS.REP"},
      {"..", ""},
      {"sub/.", ""},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto &[sent, kept] : cases) {
    EXPECT_EQ(bare_name(sent), kept) << sent;
  }
}

TEST(HxprotLine, RatesMapToTheNearestStandardSpeedNotAbove) {
  EXPECT_EQ(speed_for(0), speed_t{0});
  EXPECT_EQ(speed_for(2400), speed_t{B2400});
  EXPECT_EQ(speed_for(14400), speed_t{B9600});
  EXPECT_EQ(speed_for(38400), speed_t{B38400});
  EXPECT_EQ(speed_for(115200), speed_t{B115200});
  EXPECT_EQ(speed_for(10), speed_t{B50});
}

TEST(HxprotLine, ATerminalIsSetForTheTransferAndGivenBackWithoutHangUp) {
  int master = -1;
  int slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  before.c_cflag |= HUPCL;
  ::cfsetospeed(&before, B9600);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
  platform::LineSetting setting;
  setting.kind = platform::LineSetting::Kind::tty;
  setting.device = name;
  {
    std::string error;
    auto line = Line::open(setting, 38400, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->input_fd(), line->output_fd());
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t{B38400});
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL), tcflag_t{0});
    EXPECT_NE(t.c_cflag & CRTSCTS, tcflag_t{0});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t{0});
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t{0});
    EXPECT_EQ(::fcntl(line->input_fd(), F_GETFL) & O_NONBLOCK, 0);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), speed_t{B9600});
  EXPECT_EQ(after.c_lflag & ICANON, before.c_lflag & ICANON);
  EXPECT_EQ(after.c_cflag & HUPCL, tcflag_t{0}) << "the caller stays connected when the device is closed";
  ::close(master);
  ::close(slave);
}

TEST(HxprotLine, AnFdLineIsTheInheritedDescriptorElseStandardInputAndOutput) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  platform::LineSetting setting;
  setting.kind = platform::LineSetting::Kind::fd;
  setting.fd = sv[0];
  {
    auto line = Line::open(setting, 2400, nullptr);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->input_fd(), sv[0]);
    EXPECT_EQ(line->output_fd(), sv[0]);
    EXPECT_EQ(::fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0) << "lrzsz reads blocking";
  }
  EXPECT_NE(::fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0) << "the other holder's flags come back";
  ::close(sv[0]);
  ::close(sv[1]);
  // A number this process does not hold: the line was handed over as 0 and 1.
  for (const int fd : {0, 1, sv[0]}) {
    setting.fd = fd;
    auto line = Line::open(setting, 2400, nullptr);
    ASSERT_TRUE(line) << fd;
    EXPECT_EQ(line->input_fd(), 0) << fd;
    EXPECT_EQ(line->output_fd(), 1) << fd;
  }
  setting.kind = platform::LineSetting::Kind::loop;
  std::string error;
  EXPECT_FALSE(Line::open(setting, 2400, &error));
  EXPECT_FALSE(error.empty());
}

// ---- transfers against lrzsz -------------------------------------------------

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s) {
    c = static_cast<char>(gen() & 0xFF);
  }
  return s;
}

using testkit::read_file;
using testkit::write_file;

std::vector<std::string> entries(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class HxprotTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    door_ = root_ / "door";
    caller_ = root_ / "caller";
    fs::create_directories(door_);
    fs::create_directories(caller_);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    door_end_ = sv[0];
    caller_end_ = sv[1];
  }
  void TearDown() override { close_ends(); }
  void close_ends() {
    for (int *fd : {&door_end_, &caller_end_}) {
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    }
  }

  // hxprot in the door's directory, its line inherited as descriptor 7 and
  // named by SATCHEL_COM1=fd:7; standard input and output are elsewhere.
  pid_t start_hxprot(const std::vector<std::string> &tail) {
    Spawn s;
    s.argv = {HXPROT_PATH};
    s.argv.insert(s.argv.end(), tail.begin(), tail.end());
    s.dir = door_.string();
    s.extra = {{7, door_end_}};
    s.env = {{"SATCHEL_COM1", "fd:7"}};
    return start(s);
  }
  // A plain lrzsz program at the caller's end, on its standard input and
  // output.
  pid_t start_caller(const std::vector<std::string> &argv, const fs::path &dir) {
    Spawn s;
    s.argv = argv;
    s.dir = dir.string();
    s.in = caller_end_;
    s.out = caller_end_;
    return start(s);
  }

  const testkit::TempDir scratch_{"hxprot-test"};
  const fs::path root_ = scratch_.path();
  fs::path door_, caller_;
  int door_end_ = -1;
  int caller_end_ = -1;
};

struct Protocol {
  const char *letter;
  std::vector<std::string> caller_receives;  // the caller's program taking our file
  std::vector<std::string> caller_sends;     // the caller's program sending MYBBS.REP
  std::size_t size;                          // Xmodem pads to whole blocks
};

const Protocol kProtocols[] = {
    {"Z", {"rz", "-b"}, {"sz", "-b", "MYBBS.REP"}, 100001},
    {"Y", {"rb", "-b"}, {"sb", "-b", "MYBBS.REP"}, 70001},
    {"G", {"rb", "-b"}, {"sb", "-b", "MYBBS.REP"}, 30001},
    {"X", {"rx", "-b", "-c", "MYBBS.QWK"}, {"sx", "-b", "MYBBS.REP"}, 8192},
    {"1", {"rx", "-b", "-c", "MYBBS.QWK"}, {"sx", "-b", "-k", "MYBBS.REP"}, 16384},
};

TEST_F(HxprotTransfer, SendsToPlainLrzszWithEachProtocol) {
  for (const Protocol &p : kProtocols) {
    SCOPED_TRACE(p.letter);
    fs::remove_all(caller_);
    fs::create_directories(caller_);
    const std::string packet = random_bytes(p.size, 1);
    write_file(door_ / "MYBBS.QWK", packet);
    const pid_t caller = start_caller(p.caller_receives, caller_);
    const pid_t door = start_hxprot({"1", "38400", "Y", std::string(p.letter) + "U", "MYBBS.QWK"});
    EXPECT_EQ(finish(door), 0);
    EXPECT_EQ(finish(caller), 0);
    EXPECT_EQ(read_file(caller_ / "MYBBS.QWK"), packet);
  }
}

TEST_F(HxprotTransfer, ReceivesFromPlainLrzszWithEachProtocol) {
  for (const Protocol &p : kProtocols) {
    SCOPED_TRACE(p.letter);
    fs::remove_all(door_);
    fs::create_directories(door_);
    const std::string reply = random_bytes(p.size, 2);
    write_file(caller_ / "MYBBS.REP", reply);
    const pid_t caller = start_caller(p.caller_sends, caller_);
    const pid_t door = start_hxprot({"1", "14400", "Y", std::string(p.letter) + "D", "MYBBS.REP", "5"});
    EXPECT_EQ(finish(door), 0);
    EXPECT_EQ(finish(caller), 0);
    EXPECT_EQ(read_file(door_ / "MYBBS.REP"), reply);
    // Nothing else is left in the door's directory.
    EXPECT_EQ(entries(door_), std::vector<std::string>{"MYBBS.REP"});
  }
}

TEST_F(HxprotTransfer, FindsTheLineOnStandardInputAndOutputAsTheDoorHandsItOver) {
  // The door gives a transfer program its line as 0 and 1 and keeps the
  // number it inherited to itself: fd:7 names a descriptor hxprot lacks.
  const std::string packet = random_bytes(5000, 3);
  write_file(door_ / "MYBBS.QWK", packet);
  const pid_t caller = start_caller({"rz", "-b"}, caller_);
  Spawn s;
  s.argv = {HXPROT_PATH, "1", "2400", "Y", "ZU", "MYBBS.QWK"};
  s.dir = door_.string();
  s.in = door_end_;
  s.out = door_end_;
  s.env = {{"SATCHEL_COM1", "fd:7"}};
  EXPECT_EQ(finish(start(s)), 0);
  EXPECT_EQ(finish(caller), 0);
  EXPECT_EQ(read_file(caller_ / "MYBBS.QWK"), packet);
}

TEST_F(HxprotTransfer, SendsOverATerminalDevice) {
  int master = -1;
  int slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The door has had the device raw since it opened it; a terminal that
  // still echoed would hand the caller's program its own frames back.
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  const std::string packet = random_bytes(20000, 4);
  write_file(door_ / "MYBBS.QWK", packet);
  Spawn c;
  c.argv = {"rz", "-b"};
  c.dir = caller_.string();
  c.in = master;
  c.out = master;
  const pid_t caller = start(c);
  Spawn s;
  s.argv = {HXPROT_PATH, "2", "38400", "Y", "ZU", "MYBBS.QWK"};
  s.dir = door_.string();
  s.env = {{"SATCHEL_COM2", std::string("tty:") + name}};
  EXPECT_EQ(finish(start(s)), 0);
  EXPECT_EQ(read_file(caller_ / "MYBBS.QWK"), packet);
  // On a pseudo-terminal the sender's closing "OO" is at times lost as sz
  // ends (plain sz does the same), and the caller's rz then repeats its
  // ZFIN for up to half a minute before it ends, content.
  EXPECT_EQ(finish(caller), 0);
  ::close(master);
  ::close(slave);
}

// The door's line as a telnet or ssh daemon gives it: a pseudo-terminal on
// standard input and output (fd:0). lrzsz drains, flushes and sets the
// terminal of its standard input as it ends; on a pseudo-terminal the flush
// throws away its own last bytes (Zmodem's closing "OO") before the daemon
// reads them, and its settings would stay on the door's line. Those
// requests never reach the caller's terminal: here a stand-in sz sends "OO"
// and then asks for line editing, echo and XON/XOFF on its input.
TEST_F(HxprotTransfer, LrzszsTerminalRequestsNeverReachTheDaemonsPseudoTerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  write_file(bin / "sz", "#!/bin/sh\nprintf OO\nstty icanon echo ixon 2>/dev/null\nexit 0\n");
  ::chmod((bin / "sz").c_str(), 0755);
  write_file(door_ / "MYBBS.QWK", "packet");
  Spawn s;
  s.argv = {HXPROT_PATH, "1", "38400", "Y", "ZU", "MYBBS.QWK"};
  s.dir = door_.string();
  s.in = slave;
  s.out = slave;
  s.env = {{"SATCHEL_COM1", "fd:0"}, {"PATH", bin.string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(finish(start(s)), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, raw.c_iflag);
  EXPECT_EQ(after.c_lflag, raw.c_lflag);
  char buf[16] = {};
  EXPECT_EQ(::read(master, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf), "OO");
  ::close(master);
  ::close(slave);
}

TEST_F(HxprotTransfer, AFileTheCallerSkipsIsNotDelivered) {
  // The caller's program already has a MYBBS.QWK and declines ours; lrzsz's
  // sender still ends with 0, the driver must not.
  write_file(door_ / "MYBBS.QWK", random_bytes(4000, 5));
  write_file(caller_ / "MYBBS.QWK", "last week's packet");
  const pid_t caller = start_caller({"rz", "-b"}, caller_);
  const pid_t door = start_hxprot({"1", "38400", "Y", "ZU", "MYBBS.QWK"});
  EXPECT_NE(finish(door), 0);
  finish(caller);
  EXPECT_EQ(read_file(caller_ / "MYBBS.QWK"), "last week's packet");
}

TEST_F(HxprotTransfer, ACallerWhoCancelsGivesAFailure) {
  // Ctrl-X several times, then the line goes quiet and closes.
  const std::string cancel(10, '\x18');
  for (const char *letters : {"ZU", "ZD", "YU", "XD"}) {
    SCOPED_TRACE(letters);
    fs::remove_all(door_);
    fs::create_directories(door_);
    write_file(door_ / "MYBBS.QWK", random_bytes(50000, 6));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::close(door_end_);
    door_end_ = sv[0];
    const bool sending = letters[1] == 'U';
    const pid_t door = start_hxprot({"1", "38400", "Y", letters, sending ? "MYBBS.QWK" : "MYBBS.REP"});
    ASSERT_EQ(::write(sv[1], cancel.data(), cancel.size()), static_cast<ssize_t>(cancel.size()));
    ::close(sv[1]);
    EXPECT_NE(finish(door), 0);
    if (!sending) {
      EXPECT_EQ(entries(door_), std::vector<std::string>{"MYBBS.QWK"});  // nothing received
    }
  }
}

TEST_F(HxprotTransfer, ReceivedFilesLandInTheCurrentDirectoryOnly) {
  // A sender that gives a path: the file lands here under its bare name, and
  // no directory is made.
  fs::create_directories(caller_ / "sub");
  const std::string reply = random_bytes(3000, 7);
  write_file(caller_ / "sub" / "MYBBS.REP", reply);
  pid_t caller = start_caller({"sz", "-b", "-f", "sub/MYBBS.REP"}, caller_);
  pid_t door = start_hxprot({"1", "38400", "Y", "ZD", "MYBBS.REP"});
  EXPECT_EQ(finish(door), 0);
  EXPECT_EQ(finish(caller), 0);
  EXPECT_EQ(entries(door_), std::vector<std::string>{"MYBBS.REP"});
  EXPECT_EQ(read_file(door_ / "MYBBS.REP"), reply);

  // An absolute name or one that climbs out is refused outright; nothing is
  // written anywhere.
  fs::remove_all(door_);
  fs::create_directories(door_);
  fs::create_directories(root_ / "victim");
  write_file(root_ / "victim" / "KEEP", "mine");
  for (const std::string &sent : {(root_ / "victim" / "KEEP").string(), std::string("../../victim/KEEP")}) {
    SCOPED_TRACE(sent);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    close_ends();
    door_end_ = sv[0];
    caller_end_ = sv[1];
    fs::create_directories(root_ / "a" / "b");
    caller = start_caller({"sz", "-b", "-f", sent}, sent[0] == '/' ? caller_ : root_ / "a" / "b");
    door = start_hxprot({"1", "38400", "Y", "ZD", "MYBBS.REP"});
    EXPECT_NE(finish(door), 0);
    finish(caller);
    EXPECT_TRUE(entries(door_).empty());
    EXPECT_EQ(read_file(root_ / "victim" / "KEEP"), "mine");
  }
}

// lrzsz is never taken from the current directory (the door's work
// directory, where a caller's files lie), whatever PATH says: an empty
// entry, "." or a relative one.
TEST_F(HxprotTransfer, LrzszIsNeverTakenFromTheCurrentDirectory) {
  const fs::path mark = root_ / "planted-ran";
  for (const char *name : {"rz", "sz"}) {
    const fs::path p = door_ / name;
    write_file(p, "#!/bin/sh\necho ran > " + mark.string() + "\nexit 0\n");
    ::chmod(p.c_str(), 0755);
  }
  const std::string path = ":.:../door:/usr/bin:/bin";
  const std::string reply = random_bytes(2000, 9);
  write_file(caller_ / "MYBBS.REP", reply);
  write_file(door_ / "MYBBS.QWK", reply);
  const pid_t caller = start_caller({"sz", "-b", "MYBBS.REP"}, caller_);
  Spawn s;
  s.argv = {HXPROT_PATH, "1", "38400", "Y", "ZD", "MYBBS.REP"};
  s.dir = door_.string();
  s.extra = {{7, door_end_}};
  s.env = {{"SATCHEL_COM1", "fd:7"}, {"PATH", path}};
  const pid_t door = start(s);
  EXPECT_EQ(finish(door), 0);
  EXPECT_EQ(finish(caller), 0);
  EXPECT_EQ(read_file(door_ / "MYBBS.REP"), reply);
  EXPECT_FALSE(fs::exists(mark));
}

// A name sent with a drive, backslashes or a path is stored under its last
// part, made plain; a name with nothing usable is refused.
TEST_F(HxprotTransfer, ANameWithADriveOrBackslashesIsStoredUnderItsLastPart) {
  const struct {
    std::string sent;
    std::string stored;
  } cases[] = {
      {"..\\SATCH1.CFG", "SATCH1.CFG"},
      {"C:\\tmp\\victim.txt", "victim.txt"},
      {"A:B", "B"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sent);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    close_ends();
    door_end_ = sv[0];
    caller_end_ = sv[1];
    fs::remove_all(door_);
    fs::create_directories(door_);
    write_file(caller_ / c.sent, "sent as " + c.sent);
    ::chmod((caller_ / c.sent).c_str(), 04755);
    const pid_t caller = start_caller({"sz", "-b", c.sent}, caller_);
    const pid_t door = start_hxprot({"1", "38400", "Y", "ZD", "MYBBS.REP"});
    EXPECT_EQ(finish(door), 0);
    EXPECT_EQ(finish(caller), 0);
    EXPECT_EQ(entries(door_), std::vector<std::string>{c.stored});
    EXPECT_EQ(read_file(door_ / c.stored), "sent as " + c.sent);
    struct stat st {};
    ASSERT_EQ(::lstat((door_ / c.stored).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07133, 0u);
  }
}

TEST_F(HxprotTransfer, SetUpFailuresGiveNonZero) {
  struct Case {
    const char *what;
    std::vector<std::string> tail;
    std::pair<std::string, std::string> env;
  };
  const Case cases[] = {
      {"bad tail", {"1", "38400", "Y", "QU", "MYBBS.QWK"}, {"SATCHEL_COM1", "fd:7"}},
      {"no such file", {"1", "38400", "Y", "ZU", "NOPE.QWK"}, {"SATCHEL_COM1", "fd:7"}},
      {"malformed setting", {"1", "38400", "Y", "ZU", "MYBBS.QWK"}, {"SATCHEL_COM1", "serial"}},
      {"loop line", {"1", "38400", "Y", "ZU", "MYBBS.QWK"}, {"SATCHEL_COM1", "loop"}},
      {"missing device", {"3", "38400", "Y", "ZU", "MYBBS.QWK"}, {"SATCHEL_COM3", "tty:/nonexistent/ttyS9"}},
      {"not a terminal", {"3", "38400", "Y", "ZU", "MYBBS.QWK"}, {"SATCHEL_COM3", "tty:/dev/null"}},
  };
  write_file(door_ / "MYBBS.QWK", "x");
  for (const Case &c : cases) {
    Spawn s;
    s.argv = {HXPROT_PATH};
    s.argv.insert(s.argv.end(), c.tail.begin(), c.tail.end());
    s.dir = door_.string();
    s.extra = {{7, door_end_}};
    s.env = {c.env};
    EXPECT_EQ(finish(start(s)), 1) << c.what;
  }
}

}  // namespace
}  // namespace satchel::hxprot
