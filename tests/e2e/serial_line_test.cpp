// The real satchel binary serving a caller on COM1 over a socket it
// inherits (SATCHEL_COM1=fd:3), as a Linux BBS hands a telnet connection to
// a door: the caller's terminal gets the banner in ANSI colour, and the
// caller dropping the connection ends the door with exit code 0 and the
// sysop's terminal given back.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "tests/e2e/pty_door.h"
#include "tests/e2e/tiny_terminal.h"

namespace satchel::e2e {
namespace {

// A DOOR.SYS of 36 lines for a caller on COM1 at 2400 bps with ANSI.
std::string door_sys() {
  std::string s;
  for (int n = 1; n <= 36; ++n) {
    std::string line;
    switch (n) {
      case 1: line = "COM1:"; break;
      case 2: line = "2400"; break;
      case 4: line = "1"; break;
      case 10: line = "JANE CALLER"; break;
      case 15: line = "20"; break;
      case 19: line = "45"; break;
      case 20: line = "GR"; break;
      case 36: line = "JANE"; break;
      default: line = "0"; break;
    }
    s += line + "\r\n";
  }
  return s;
}

// The caller's end of the socket, read into a terminal of its own.
class Caller {
public:
  explicit Caller(int fd) : fd_(fd), screen_(24, 80) { screen_.erase_display_homes = true; }
  ~Caller() { hang_up(); }
  void hang_up() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  bool wait_for(const std::function<bool()> &condition) {
    const auto end = Clock::now() + kDeadline;
    while (!condition() && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 100};
      if (::poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          break;
        }
        raw_.append(buf, static_cast<std::size_t>(n));
        screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
    return condition();
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  [[nodiscard]] const std::string &raw() const { return raw_; }
  [[nodiscard]] const TinyTerminal &screen() const { return screen_; }

private:
  int fd_;
  TinyTerminal screen_;
  std::string raw_;
};

TEST(SerialLine, ACallerOnAnInheritedSocketGetsColourAndHangingUpEndsTheDoor) {
  ScratchDir dir;
  dir.write("door.cfg", "GAP\r\n" + dir.path() + "\r\n\r\n\r\n0\r\n");
  dir.write("DOOR.SYS", door_sys());
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PtyDoor door(dir.path(), {"door.cfg"}, [&] {
    ::dup2(sv[0], 3);
    ::close(sv[1]);
    ::setenv("SATCHEL_COM1", "fd:3", 1);
  });
  ::close(sv[0]);
  Caller caller(sv[1]);

  ASSERT_TRUE(caller.wait_for([&] { return caller.screen().shows("Satchel 8.1"); }))
      << caller.screen().dump();
  EXPECT_TRUE(caller.wait_for(
      [&] { return caller.screen().shows("A QWK Mail Door for the Harbor (R) Bulletin Board System"); }));
  // Light cyan on black, as ANSI: the colour reaches the caller.
  EXPECT_NE(caller.raw().find("\x1b[0;1;36;40m"), std::string::npos);
  EXPECT_NE(caller.raw().find("\x1b[2J"), std::string::npos);
  // Lines end in CR LF on the line.
  EXPECT_NE(caller.raw().find("Satchel 8.1\n\r"), std::string::npos);

  // The sysop sees the same banner and the caller's rate on the status line.
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Satchel 8.1") &&
                                         door.screen().row(25).find("(2400)") != std::string::npos; }))
      << door.screen().dump();
  EXPECT_NE(door.screen().row(24).find("JANE CALLER"), std::string::npos);
  EXPECT_TRUE(door.screen().alternate_screen());

  caller.hang_up();
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_FALSE(door.screen().alternate_screen());
  const std::string &raw = door.raw();
  EXPECT_EQ(raw.substr(raw.size() - 8), "\x1b[?1049l");
}

// The door started for a caller on a socket, the banner on his screen.
class RemoteDoor {
public:
  RemoteDoor() {
    dir.write("door.cfg", "GAP\r\n" + dir.path() + "\r\n\r\n\r\n0\r\n");
    dir.write("DOOR.SYS", door_sys());
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    door = std::make_unique<PtyDoor>(dir.path(), std::vector<std::string>{"door.cfg"}, [sv] {
      ::dup2(sv[0], 3);
      ::close(sv[1]);
      ::setenv("SATCHEL_COM1", "fd:3", 1);
      ::setenv("SHELL", "/bin/sh", 1);
    });
    ::close(sv[0]);
    caller = std::make_unique<Caller>(sv[1]);
  }
  bool banner_on_both_screens() {
    return caller->wait_for([&] { return caller->screen().row(1).starts_with("Satchel 8.1"); }) &&
           door->wait_for([&] { return door->screen().row(1).starts_with("Satchel 8.1"); });
  }

  ScratchDir dir;
  std::unique_ptr<PtyDoor> door;
  std::unique_ptr<Caller> caller;
};

TEST(SerialLine, TheSysopChatsWithTheCallerAndTheCallersScreenComesBack) {
  RemoteDoor r;
  ASSERT_TRUE(r.banner_on_both_screens()) << r.caller->screen().dump();
  const std::string banner_rows = r.caller->screen().row(1) + r.caller->screen().row(2);

  r.door->type("\x1b[21~");  // F10
  ASSERT_TRUE(r.caller->wait_for([&] { return r.caller->raw().find("[\x1b[0;1;32;40m Chat Mode ") != std::string::npos; }))
      << r.caller->raw();
  r.caller->type("hello sysop");
  ASSERT_TRUE(r.door->wait_for([&] { return r.door->screen().row(12).starts_with("hello sysop"); }))
      << r.door->screen().dump();
  r.door->type("hi caller");
  ASSERT_TRUE(r.caller->wait_for([&] { return r.caller->screen().row(1).starts_with("hi caller"); }))
      << r.caller->screen().dump();
  EXPECT_TRUE(r.caller->screen().row(12).starts_with("hello sysop"));

  r.door->type("\x1b");  // Escape ends the chat
  ASSERT_TRUE(r.caller->wait_for([&] {
    return r.caller->screen().row(1) + r.caller->screen().row(2) == banner_rows &&
           !r.caller->screen().shows("hello sysop");
  })) << r.caller->screen().dump();
  EXPECT_TRUE(r.door->wait_for([&] { return r.door->screen().row(1).starts_with("Satchel 8.1") &&
                                            !r.door->screen().shows("hi caller"); }))
      << r.door->screen().dump();

  r.caller->hang_up();
  EXPECT_EQ(r.door->wait_exit(), 0);
}

TEST(SerialLine, TheSysopDropsToTheShellAndComesBack) {
  RemoteDoor r;
  ASSERT_TRUE(r.banner_on_both_screens());
  r.door->type("\x1b" "d");  // Alt-D
  ASSERT_TRUE(r.caller->wait_for([&] { return r.caller->screen().shows("Your sysop has dropped to DOS....."); }));
  ASSERT_TRUE(r.door->wait_for([&] { return r.door->screen().shows("Type EXIT to return to the door....."); }))
      << r.door->screen().dump();
  // The shell has the sysop's terminal in its ordinary mode; what it prints
  // never reaches the caller.
  r.door->type("echo shell-$((6*7))\n");
  ASSERT_TRUE(r.door->wait_for([&] { return r.door->screen().shows("shell-42"); })) << r.door->screen().dump();
  r.door->type("exit\n");
  ASSERT_TRUE(r.caller->wait_for([&] { return r.caller->screen().row(1).starts_with("Satchel 8.1") &&
                                              !r.caller->screen().shows("Your sysop"); }))
      << r.caller->screen().dump();
  EXPECT_TRUE(r.door->wait_for([&] { return r.door->screen().row(1).starts_with("Satchel 8.1") &&
                                            !r.door->screen().shows("shell-42"); }))
      << r.door->screen().dump();
  EXPECT_EQ(r.caller->raw().find("shell-42"), std::string::npos);
  // The door still serves its keys: F9 ends it with the terminal back.
  r.door->type("\x1b[20~");
  EXPECT_EQ(r.door->wait_exit(), 0);
  EXPECT_FALSE(r.door->screen().alternate_screen());
}

TEST(SerialLine, AMalformedLineSettingStopsTheDoorWithAClearMessage) {
  ScratchDir dir;
  dir.write("door.cfg", "GAP\r\n" + dir.path() + "\r\n\r\n\r\n0\r\n");
  dir.write("DOOR.SYS", door_sys());
  PtyDoor door(dir.path(), {"door.cfg"}, [] { ::setenv("SATCHEL_COM2", "fd:x", 1); });
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_NE(door.raw().find("Bad setting SATCHEL_COM2"), std::string::npos) << door.raw();
}

TEST(SerialLine, ADescriptorThatIsNotOpenStopsTheDoor) {
  ScratchDir dir;
  dir.write("door.cfg", "GAP\r\n" + dir.path() + "\r\n\r\n\r\n0\r\n");
  dir.write("DOOR.SYS", door_sys());
  PtyDoor door(dir.path(), {"door.cfg"}, [] {
    ::close(77);
    ::setenv("SATCHEL_COM1", "fd:77", 1);
  });
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_NE(door.raw().find("descriptor 77 is not open"), std::string::npos) << door.raw();
}

}  // namespace
}  // namespace satchel::e2e
