// The real satchel binary serving a caller on COM1 over a socket it
// inherits (SATCHEL_COM1=fd:3), as a Linux BBS hands a telnet connection to
// a door, on a sample BBS made by mkbbs: the caller's terminal gets ANSI
// colour; the caller dropping the connection ends the door with exit code 0
// and the sysop's terminal given back; the sysop's chat and DOS shell give
// the caller back the screen he had.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"
#include "tests/e2e/tiny_terminal.h"

namespace satchel::e2e {
namespace {

// The caller's end of the socket, read into a BBS terminal of its own.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd), screen_(24, 80) { screen_.erase_display_homes = true; }
  ~Caller() { hang_up(); }
  Caller(const Caller &) = delete;
  Caller &operator=(const Caller &) = delete;
  void hang_up() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until the condition holds or the deadline passes.
  bool wait_for(const std::function<bool()> &condition) {
    return testkit::wait_until(condition, [this] {
      read_some(100);
      return true;
    });
  }
  // Rows 1-23 as the door repaints them (row 23 up to column 78).
  [[nodiscard]] std::string text_rows() const {
    std::string s;
    for (int r = 1; r <= 23; ++r) {
      s += r == 23 ? screen_.row(r).substr(0, 78) : screen_.row(r);
      s += '\n';
    }
    return s;
  }
  [[nodiscard]] const std::string &raw() const { return raw_; }
  [[nodiscard]] const TinyTerminal &screen() const { return screen_; }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) {
      return false;
    }
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      return false;
    }
    raw_.append(buf, static_cast<std::size_t>(n));
    screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
  }

  int fd_;
  TinyTerminal screen_;
  std::string raw_;
};

// The door started in the node directory for the caller on the socket.
class RemoteDoor {
 public:
  RemoteDoor() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    door = std::make_unique<PtyDoor>(bbs.bbs.node_dir, std::vector<std::string>{"SATCH1.CFG"}, [sv] {
      ::dup2(sv[0], 3);
      ::close(sv[1]);
      ::setenv("SATCHEL_COM1", "fd:3", 1);
      ::setenv("SHELL", "/bin/sh", 1);
      ::unsetenv("COMSPEC");
    });
    ::close(sv[0]);
    caller = std::make_unique<Caller>(sv[1]);
  }
  // The door has drawn its screen and waits for the caller: the main
  // menu's prompt, the last thing it sends before it reads a key, has come.
  bool settled() {
    return caller->wait_for([&] { return caller->raw().find("Command? ") != std::string::npos; });
  }

  RemoteBbs bbs;
  std::unique_ptr<PtyDoor> door;
  std::unique_ptr<Caller> caller;
};

TEST(SerialLine, ACallerOnAnInheritedSocketGetsColourAndHangingUpEndsTheDoor) {
  RemoteDoor r;
  ASSERT_TRUE(r.caller->wait_for([&] {
    return r.caller->raw().find("Satchel 8.1\n\r") != std::string::npos;
  })) << r.caller->raw();
  // The banner in light cyan on black, as ANSI, after the cleared screen.
  EXPECT_NE(r.caller->raw().find("\x1b[2J\x1b[0;1;36;40mSatchel 8.1\n\r"), std::string::npos);
  // The sysop sees the caller's rate on the status line.
  ASSERT_TRUE(r.door->wait_for([&] { return r.door->screen().row(25).find("(2400)") != std::string::npos; }))
      << r.door->screen().dump();
  EXPECT_TRUE(r.door->screen().alternate_screen());

  r.caller->hang_up();
  EXPECT_EQ(r.door->wait_exit(), 0);
  EXPECT_FALSE(r.door->screen().alternate_screen());
  const std::string &raw = r.door->raw();
  EXPECT_EQ(raw.substr(raw.size() - 8), "\x1b[?1049l");
}

TEST(SerialLine, TheSysopChatsWithTheCallerAndTheCallersScreenComesBack) {
  RemoteDoor r;
  ASSERT_TRUE(r.settled()) << r.caller->raw();
  const std::string before = r.caller->text_rows();

  r.door->type("\x1b[21~");  // F10
  ASSERT_TRUE(r.caller->wait_for([&] {
    return r.caller->raw().find("[\x1b[0;1;32;40m Chat Mode ") != std::string::npos;
  })) << r.caller->raw();
  r.caller->type("hello sysop");
  ASSERT_TRUE(r.door->wait_for([&] { return r.door->screen().row(12).starts_with("hello sysop"); }))
      << r.door->screen().dump();
  r.door->type("hi caller");
  ASSERT_TRUE(r.caller->wait_for([&] { return r.caller->screen().row(1).starts_with("hi caller"); }))
      << r.caller->screen().dump();
  EXPECT_TRUE(r.caller->screen().row(12).starts_with("hello sysop"));

  r.door->type("\x1b");  // Escape ends the chat
  ASSERT_TRUE(r.caller->wait_for([&] { return r.caller->text_rows() == before; }))
      << r.caller->screen().dump() << "\nwanted\n"
      << before;
  EXPECT_TRUE(r.door->wait_for([&] { return !r.door->screen().shows("hi caller"); }))
      << r.door->screen().dump();

  r.caller->hang_up();
  EXPECT_EQ(r.door->wait_exit(), 0);
}

TEST(SerialLine, TheSysopDropsToTheShellAndComesBack) {
  RemoteDoor r;
  ASSERT_TRUE(r.settled()) << r.caller->raw();
  const std::string before = r.caller->text_rows();
  r.door->type(
      "\x1b"
      "d");  // Alt-D
  ASSERT_TRUE(
      r.caller->wait_for([&] { return r.caller->screen().shows("Your sysop has dropped to DOS....."); }));
  // The shell has the sysop's terminal in its ordinary mode; what it prints
  // never reaches the caller.
  r.door->type("echo shell-$((6*7))\n");
  ASSERT_TRUE(r.door->wait_for([&] { return r.door->screen().shows("shell-42"); }))
      << r.door->screen().dump();
  r.door->type("exit\n");
  ASSERT_TRUE(r.caller->wait_for([&] { return r.caller->text_rows() == before; }))
      << r.caller->screen().dump() << "\nwanted\n"
      << before;
  EXPECT_TRUE(r.door->wait_for([&] { return !r.door->screen().shows("shell-42"); }))
      << r.door->screen().dump();
  EXPECT_EQ(r.caller->raw().find("shell-42"), std::string::npos);
  r.caller->hang_up();
  EXPECT_EQ(r.door->wait_exit(), 0);
  EXPECT_FALSE(r.door->screen().alternate_screen());
}

TEST(SerialLine, ADoorOnStandardInputAndOutputRunsHeadless) {
  // A Linux BBS that hands the connection over as the door's standard
  // input and output, with no sysop terminal at all.
  RemoteBbs b;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(sv[0], 0);
    ::dup2(sv[0], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(sv[0]);
    ::close(sv[1]);
    if (::chdir(b.bbs.node_dir.c_str()) != 0) {
      ::_exit(127);
    }
    ::unsetenv("SATCHEL_CONSOLE");
    ::setenv("SATCHEL_COM1", "fd:0", 1);
    ::execl(SATCHEL_BINARY, "satchel", "SATCH1.CFG", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(sv[0]);
  Caller caller(sv[1]);
  ASSERT_TRUE(caller.wait_for([&] { return caller.raw().find("Satchel 8.1\n\r") != std::string::npos; }))
      << caller.raw();
  EXPECT_NE(caller.raw().find("\x1b[0;1;36;40m"), std::string::npos);
  // Nothing of the sysop's screen (status line, mirror) reaches the caller.
  EXPECT_EQ(caller.raw().find("Time Left"), std::string::npos);
  EXPECT_EQ(caller.raw().find("\x1b[?1049h"), std::string::npos);
  caller.hang_up();
  int status = -1;
  pid_t done = 0;
  // The door ends on its own; look again shortly.
  testkit::wait_until([&] { return (done = ::waitpid(pid, &status, WNOHANG)) != 0; });
  if (done != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the door did not end when the caller hung up";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SerialLine, AMalformedLineSettingStopsTheDoorWithAClearMessage) {
  TempDir dir;
  dir.write("door.cfg", "GAP\r\n" + dir.path() + "\r\n\r\n\r\n0\r\n");
  PtyDoor door(dir.path(), {"door.cfg"}, [] { ::setenv("SATCHEL_COM2", "fd:x", 1); });
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_NE(door.raw().find("Bad setting SATCHEL_COM2"), std::string::npos) << door.raw();
}

TEST(SerialLine, ADescriptorThatIsNotOpenStopsTheDoor) {
  TempDir dir;
  dir.write("door.cfg", "GAP\r\n" + dir.path() + "\r\n\r\n\r\n0\r\n");
  PtyDoor door(dir.path(), {"door.cfg"}, [] {
    ::close(77);
    ::setenv("SATCHEL_COM1", "fd:77", 1);
  });
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_NE(door.raw().find("descriptor 77 is not open"), std::string::npos) << door.raw();
}

}  // namespace
}  // namespace satchel::e2e
