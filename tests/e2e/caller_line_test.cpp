// The caller's line as Linux BBSes hand it to the real satchel binary, on a
// sample BBS made by mkbbs: the door's standard input and output on a
// pseudo-terminal (SATCHEL_COM1=fd:0), a telnet connection on an inherited
// socket (telnet:3), and the caller hanging up on every kind of line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"
#include "tests/e2e/tiny_terminal.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

// A byte string literal, NULs included.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
  return std::string(s, N - 1);
}

std::string settings_of(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    return "none";
  }
  return std::to_string(t.c_iflag) + "/" + std::to_string(t.c_oflag) + "/" + std::to_string(t.c_lflag) + "/" +
         std::to_string(t.c_cflag);
}

// The caller's end of a line (a socket, or a pseudo-terminal's master side),
// read into a terminal of its own. On a telnet connection the caller's
// program takes the option sequences and the NUL after CR out of what it
// shows, as a telnet client does.
class LineCaller {
 public:
  LineCaller(int fd, bool telnet) : fd_(fd), telnet_(telnet), screen_(24, 80) {
    screen_.erase_display_homes = true;
  }
  ~LineCaller() { hang_up(); }
  LineCaller(const LineCaller &) = delete;
  LineCaller &operator=(const LineCaller &) = delete;

  void hang_up() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  void type(const std::string &bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  bool wait_for(const std::function<bool()> &condition) {
    return testkit::wait_until(condition, [this] {
      read_some(100);
      return true;
    });
  }
  bool shows(const std::string &text) {
    return wait_for([&] { return screen_.shows(text); });
  }
  // Every byte the door sent, as it came.
  [[nodiscard]] const std::string &wire() const { return wire_; }
  [[nodiscard]] const TinyTerminal &screen() const { return screen_; }

 private:
  void read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeout_ms) <= 0) {
      return;
    }
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      return;
    }
    wire_.append(buf, static_cast<std::size_t>(n));
    std::string shown;
    for (ssize_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(buf[i]);
      if (!telnet_) {
        shown += static_cast<char>(b);
        continue;
      }
      switch (state_) {
        case 0:  // data
          if (b == 0xFF) {
            state_ = 1;
          } else if (!(b == 0 && last_ == '\r')) {
            shown += static_cast<char>(b);
          }
          last_ = b;
          break;
        case 1:  // after IAC
          if (b == 0xFF) {
            shown += '\xFF';
            state_ = 0;
          } else if (b >= 251) {
            state_ = 2;
          } else if (b == 250) {
            state_ = 3;
          } else {
            state_ = 0;
          }
          last_ = 0;
          break;
        case 2:  // the option of WILL/WONT/DO/DONT
          state_ = 0;
          break;
        case 3:  // subnegotiation
          state_ = b == 0xFF ? 4 : 3;
          break;
        default:  // IAC inside a subnegotiation
          state_ = b == 240 ? 0 : 3;
          break;
      }
    }
    screen_.feed(shown);
  }

  int fd_;
  bool telnet_;
  int state_ = 0;
  unsigned char last_ = 0;
  TinyTerminal screen_;
  std::string wire_;
};

// The main menu's command prompt.
constexpr const char *kPrompt = "Command? ";

// ---- standard input and output on a pseudo-terminal ------------------------------

// A door behind ssh or a telnet daemon: the caller's terminal is the door's
// own, fd:0. Single keys work without Enter, Enter is CR, nothing is echoed
// twice, Ctrl-C is a byte, and the terminal has its settings back at the end.
TEST(CallerLine, FdZeroOnAPseudoTerminalIsRawAndPutBack) {
  // What a fresh terminal's settings are (the door's will start as these).
  int ref_master = -1;
  int ref_slave = -1;
  ASSERT_EQ(::openpty(&ref_master, &ref_slave, nullptr, nullptr, nullptr), 0);
  const std::string fresh = settings_of(ref_slave);
  ::close(ref_slave);
  ::close(ref_master);

  RemoteBbs b;
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"}, [] {
    ::setenv("SATCHEL_COM1", "fd:0", 1);
    ::setenv("SATCHEL_CONSOLE", "none", 1);
  });
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows(kPrompt); })) << door.screen().dump();
  termios t{};
  ASSERT_EQ(::tcgetattr(door.master_fd(), &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_EQ(t.c_iflag & ICRNL, 0U);

  // Typing and rubbing out at the prompt: the door's echo only.
  const std::size_t at_prompt = door.raw().rfind(kPrompt) + std::string(kPrompt).size();
  door.type("zz\b\b");
  const std::string edits = "zz\b \b\b \b";
  ASSERT_TRUE(door.wait_for([&] { return door.raw().ends_with(edits); })) << door.raw().substr(at_prompt);
  EXPECT_EQ(door.raw().substr(at_prompt), edits);
  // Ctrl-C is an ordinary key: echoed and rubbed out, and the door lives on.
  door.type("\x03");
  ASSERT_TRUE(door.wait_for([&] { return door.raw().ends_with(edits + "\x03"); }));
  door.type("\b");
  ASSERT_TRUE(door.wait_for([&] { return door.raw().ends_with("\x03\b \b"); }));

  // Enter arrives as CR: the command is taken.
  door.type("S\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("<###> Select Conference"); }))
      << door.screen().dump();
  door.type("0\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Conference: Main Board"); }))
      << door.screen().dump();
  // A single key, no Enter.
  door.type("A");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("New Last Message Read Pointer: "); }))
      << door.screen().dump();
  door.type("\r");
  door.type("Q\r");
  ASSERT_TRUE(door.wait_for([&] { return door.raw().rfind(kPrompt) > at_prompt; })) << door.screen().dump();
  door.type("G\r");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(settings_of(door.master_fd()), fresh);
}

// ---- telnet -------------------------------------------------------------------------

// A telnet client on the socket the BBS hands over: it agrees to echo and
// go-ahead, refuses binary, offers window size and terminal type, and sends
// Enter as CR NUL (once as CR LF). Menus and line input work, and the door
// answers as a telnet server.
TEST(CallerLine, ATelnetClientGetsMenusAndLineInput) {
  RemoteBbs b;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"}, [sv] {
    ::dup2(sv[0], 3);
    ::close(sv[1]);
    ::setenv("SATCHEL_COM1", "telnet:3", 1);
  });
  ::close(sv[0]);
  LineCaller caller(sv[1], true);
  const std::string opening = lit("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00");
  ASSERT_TRUE(caller.wait_for([&] { return caller.wire().size() >= opening.size(); }));
  EXPECT_EQ(caller.wire().substr(0, opening.size()), opening);
  caller.type(
      lit("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x00\xFF\xFE\x00"
          "\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0\xFF\xFB\x18"));
  ASSERT_TRUE(caller.shows(kPrompt)) << caller.screen().dump();
  // The options the door does not do are refused.
  ASSERT_TRUE(caller.wait_for([&] {
    return caller.wire().find(lit("\xFF\xFE\x1F")) != std::string::npos &&
           caller.wire().find(lit("\xFF\xFE\x18")) != std::string::npos;
  }));

  caller.type(lit("S\r\0"));
  ASSERT_TRUE(caller.shows("<###> Select Conference")) << caller.screen().dump();
  caller.type("0\r\n");
  ASSERT_TRUE(caller.shows("Conference: Main Board")) << caller.screen().dump();
  caller.type("A");
  ASSERT_TRUE(caller.shows("New Last Message Read Pointer: ")) << caller.screen().dump();
  caller.type(lit("\r\0Q\r\0"));
  ASSERT_TRUE(caller.wait_for([&] {
    const std::string &w = caller.wire();
    return w.rfind(kPrompt) != std::string::npos && w.rfind(kPrompt) > w.find("Main Board");
  })) << caller.screen().dump();
  // Without binary, the door's CR goes as CR NUL.
  EXPECT_NE(caller.wire().find(lit("\n\r\0")), std::string::npos);
  // An unknown command, then Goodbye: the NUL after each Enter must not
  // become the first key of the next command.
  caller.type(lit("ZZ\r\0G\r\0"));
  EXPECT_EQ(door.wait_exit(), 0) << caller.screen().dump();
}

// Debian's telnet client, in its own terminal, on a TCP connection the door
// inherits as telnet:3: the caller's terminal gets the menus, his Enter and
// single keys work, and Goodbye ends the door.
TEST(CallerLine, DebiansTelnetClientUsesTheDoor) {
  if (::access("/usr/bin/telnet", X_OK) != 0) {
    GTEST_SKIP() << "telnet is not installed";
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  // The caller's telnet in a terminal of its own; the test types into it.
  TempDir home;
  PtyDoor client(home.path(), {}, [port] {
    ::execl("/usr/bin/telnet", "telnet", "127.0.0.1", port.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  });
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "telnet did not connect";
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  ::close(listener);

  RemoteBbs b;
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"}, [connection] {
    ::dup2(connection, 3);
    ::setenv("SATCHEL_COM1", "telnet:3", 1);
  });
  ::close(connection);
  ASSERT_TRUE(client.wait_for([&] { return client.screen().shows(kPrompt); })) << client.screen().dump();
  client.type("S\r");
  ASSERT_TRUE(client.wait_for([&] { return client.screen().shows("<###> Select Conference"); }))
      << client.screen().dump();
  client.type("0\r");
  ASSERT_TRUE(client.wait_for([&] { return client.screen().shows("Conference: Main Board"); }))
      << client.screen().dump();
  client.type("A");
  ASSERT_TRUE(client.wait_for([&] { return client.screen().shows("New Last Message Read Pointer: "); }))
      << client.screen().dump();
  client.type("\rQ\r");
  ASSERT_TRUE(client.wait_for([&] { return client.screen().shows("<G> Goodbye"); }))
      << client.screen().dump();
  client.type("G\r");
  EXPECT_EQ(door.wait_exit(), 0) << client.screen().dump();
  client.wait_exit();
}

// ---- DOOR32.SYS -----------------------------------------------------------------------

// A sample BBS whose node has a DOOR32.SYS for a telnet caller on the given
// descriptor, and a SATCH1.CFG that reads it.
struct Door32Bbs {
  explicit Door32Bbs(int handle) {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    options.door32_handle = handle;
    bbs = mkbbs::build_bbs(options);
  }
  TempDir dir;
  mkbbs::BbsSummary bbs;
};

// A BBS of today starts the door with nothing but DOOR32.SYS: the telnet
// socket it inherited as descriptor 3, no SATCHEL_COM1. The caller gets the
// negotiation and the menus, the sysop's screen shows him at the rate the
// door takes for a telnet caller, and his hang-up ends the door with code 0.
TEST(CallerLine, Door32SysHandsTheDoorItsTelnetCaller) {
  Door32Bbs b(3);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"}, [sv] {
    if (sv[0] != 3) {
      ::dup2(sv[0], 3);
      ::close(sv[0]);
    }
    ::close(sv[1]);
  });
  ::close(sv[0]);
  LineCaller caller(sv[1], true);
  const std::string opening = lit("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00");
  ASSERT_TRUE(caller.wait_for([&] { return caller.wire().size() >= opening.size(); }))
      << door.screen().dump();
  EXPECT_EQ(caller.wire().substr(0, opening.size()), opening);
  caller.type(lit("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00"));
  ASSERT_TRUE(caller.shows(kPrompt)) << caller.screen().dump();
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("(115200)"); })) << door.screen().dump();

  caller.type(lit("S\r\0"));
  ASSERT_TRUE(caller.shows("<###> Select Conference")) << caller.screen().dump();
  caller.type(lit("0\r\0"));
  ASSERT_TRUE(caller.shows("Conference: Main Board")) << caller.screen().dump();
  caller.type("A");
  ASSERT_TRUE(caller.shows("New Last Message Read Pointer: ")) << caller.screen().dump();
  caller.type(lit("\r\0Q\r\0"));
  ASSERT_TRUE(caller.shows("<G> Goodbye")) << caller.screen().dump();
  ASSERT_TRUE(caller.wait_for([&] {
    return caller.wire().rfind(kPrompt) != std::string::npos &&
           caller.wire().rfind(kPrompt) > caller.wire().find("Main Board");
  })) << caller.screen().dump();
  caller.hang_up();
  EXPECT_EQ(door.wait_exit(), 0) << door.screen().dump();
}

// A BBS that runs the door on the caller's terminal names handle 0: the
// door's standard input and output, which the door would otherwise take as
// the sysop's console. The caller gets the menus on it and nothing of the
// sysop's screen (its status line shows the caller's rate), and Goodbye
// ends the door with the terminal's settings put back.
TEST(CallerLine, Door32SysNamingStandardInputLeavesNoSysopScreenOnIt) {
  Door32Bbs b(0);
  const std::string drop = b.bbs.node_dir + "/DOOR32.SYS";
  std::string text = read_file(drop);
  ASSERT_EQ(text.substr(0, 3), "2\r\n");
  text[0] = '1';  // a serial-like line: the terminal itself, no telnet
  std::ofstream(drop, std::ios::binary | std::ios::trunc) << text;
  const std::string fresh = [] {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      return std::string("openpty");
    }
    const std::string settings = settings_of(slave);
    ::close(slave);
    ::close(master);
    return settings;
  }();

  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"});
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows(kPrompt); })) << door.screen().dump();
  door.type("S\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("<###> Select Conference"); }))
      << door.screen().dump();
  door.type("Q\r");
  ASSERT_TRUE(door.wait_for([&] { return door.raw().rfind(kPrompt) > door.raw().find("Select Conference"); }))
      << door.screen().dump();
  EXPECT_EQ(door.raw().find("(115200)"), std::string::npos) << door.raw();
  door.type("G\r");
  EXPECT_EQ(door.wait_exit(), 0) << door.screen().dump();
  EXPECT_EQ(settings_of(door.master_fd()), fresh);
}

// The descriptor DOOR32.SYS names is no connection the door has: it stops at
// start-up with the reason and exit code 1, before it talks to anyone.
TEST(CallerLine, Door32SysNamingNoConnectionStopsTheDoor) {
  struct Case {
    const char *what;
    bool open_a_file;  // descriptor 3 is a file of the BBS's; else nothing is there
    const char *reason;
  };
  for (const Case &c : {Case{"nothing", false, "descriptor 3 is not open"},
                        Case{"a file", true, "descriptor 3 is a file, not a connection"}}) {
    SCOPED_TRACE(c.what);
    Door32Bbs b(3);
    const std::string users = b.bbs.main_dir + "/MWORK/USERS.DAT";
    const bool open_a_file = c.open_a_file;
    PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"}, [open_a_file, users] {
      ::close(3);
      if (open_a_file) {
        const int fd = ::open(users.c_str(), O_RDWR);
        if (fd != 3) {
          ::dup2(fd, 3);
          ::close(fd);
        }
      }
    });
    const std::string users_before = read_file(users);
    EXPECT_EQ(door.wait_exit(), 1);
    EXPECT_NE(door.raw().find("ERROR: Invalid connection handle 3 in "), std::string::npos) << door.raw();
    EXPECT_NE(door.raw().find(c.reason), std::string::npos) << door.raw();
    EXPECT_EQ(read_file(users), users_before);
  }
}

// ---- hang-ups -----------------------------------------------------------------------

// The caller goes away while the door waits at the main menu; the door ends
// within a second with exit code 0.
TEST(CallerLine, AHangUpOnAnyLineEndsTheDoorWithinASecond) {
  enum class Kind { tty_pty, fd_socket, fd_pty, telnet_socket };
  const std::pair<Kind, const char *> cases[] = {
      {Kind::tty_pty, "tty: on a pseudo-terminal"},
      {Kind::fd_socket, "fd: on a socket"},
      {Kind::fd_pty, "fd:0 on a pseudo-terminal"},
      {Kind::telnet_socket, "telnet: on a socket"},
  };
  for (const auto &[kind, what] : cases) {
    SCOPED_TRACE(what);
    RemoteBbs b;
    int door_end = -1;
    int caller_end = -1;
    std::string setting;
    if (kind == Kind::tty_pty) {
      char name[256] = {};
      ASSERT_EQ(::openpty(&caller_end, &door_end, name, nullptr, nullptr), 0);
      ::close(door_end);
      door_end = -1;
      setting = std::string("tty:") + name;
    } else if (kind != Kind::fd_pty) {
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      door_end = sv[0];
      caller_end = sv[1];
      setting = kind == Kind::telnet_socket ? "telnet:3" : "fd:3";
    } else {
      setting = "fd:0";
    }
    PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"}, [door_end, caller_end, setting] {
      if (door_end >= 0) {
        ::dup2(door_end, 3);
      }
      if (caller_end >= 0) {
        ::close(caller_end);
      }
      ::setenv("SATCHEL_COM1", setting.c_str(), 1);
      if (setting == "fd:0") {
        ::setenv("SATCHEL_CONSOLE", "none", 1);
      }
    });
    if (door_end >= 0) {
      ::close(door_end);
    }
    std::chrono::steady_clock::time_point hung_up;
    if (kind == Kind::fd_pty) {
      ASSERT_TRUE(door.wait_for([&] { return door.screen().shows(kPrompt); })) << door.screen().dump();
      hung_up = Clock::now();
      door.close_terminal();
    } else {
      LineCaller caller(caller_end, kind == Kind::telnet_socket);
      ASSERT_TRUE(caller.shows(kPrompt)) << caller.screen().dump();
      hung_up = Clock::now();
      caller.hang_up();
    }
    EXPECT_EQ(door.wait_exit(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hung_up);
    EXPECT_LT(took.count(), 1000) << "the door ended " << took.count() << " ms after the hang-up";
  }
}

// ---- LOCAL without a keyboard ----------------------------------------------------

// A local logon asks the sysop for a name; a door run headless has nobody to
// ask and stops at once with the reason.
TEST(CallerLine, LocalWithoutAKeyboardStopsWithAClearMessage) {
  RemoteBbs b;
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG", "LOCAL"}, [] { ::setenv("SATCHEL_CONSOLE", "none", 1); });
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_NE(door.raw().find("LOCAL needs the sysop's keyboard, and there is none"), std::string::npos)
      << door.raw();
}

// ---- lines the door cannot serve, and callers who stop reading -------------------

// The processor time (user and system) a process has used so far, in
// seconds, from /proc; it is there until the process is reaped.
double cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> v;
  for (std::string f; fields >> f;) {
    v.push_back(f);
  }
  // v[0] is the state (field 3); utime and stime are fields 14 and 15.
  return v.size() < 13 ? -1.0
                       : (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The share of a core the door uses in the next two seconds (its terminal
// read meanwhile); a door that ends sooner has its time counted over the
// whole two seconds.
double cpu_share_over_two_seconds(PtyDoor &door) {
  const double before = cpu_seconds(door.pid());
  const auto start = Clock::now();
  door.wait_for([&] { return Clock::now() - start >= std::chrono::seconds(2); });
  ::poll(nullptr, 0,
         static_cast<int>(std::max<long>(
             0, 2000 - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())));
  return (cpu_seconds(door.pid()) - before) / 2.0;
}

// The README's door script for standard input and output, on a terminal,
// with the tree mkbbs makes: its drop file describes a local caller, and
// the caller's line is the door's own terminal, so there is no sysop's
// keyboard to serve him. The door stops at once with exit code 1 and says
// why in the sysop's log; after a key it never spins.
TEST(CallerLine, TheStdioScriptOnMkbbssTreeStopsWithAMessage) {
  const SampleBbs tree;
  const TempDir &dir = tree.dir;
  const std::string script = dir.path() + "/node1.sh";
  write_file(script,
             "#!/bin/sh\n"
             "export SATCHEL_COM1=fd:0\n"
             "export SATCHEL_DRIVE_C='" +
                 dir.path() +
                 "/bbs'\n"
                 "cd '" +
                 tree.bbs.node_dir +
                 "' || exit 1\n"
                 "exec '" SATCHEL_BINARY "' SATCH1.CFG\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string log = dir.path() + "/satchel.log";
  PtyDoor door(
      dir.path(), {}, [log] { ::setenv("SATCHEL_LOG", log.c_str(), 1); }, script);
  door.type("x");
  // The window opens once start-up is through (its message is logged), so
  // what it measures is the wait after the key, not the start-up's own
  // work (a tenth of a second under the sanitizers).
  door.wait_for([&] { return !read_file(log).empty(); });
  EXPECT_LT(cpu_share_over_two_seconds(door), 0.05);
  EXPECT_EQ(door.wait_exit(), 1) << door.raw();
  EXPECT_NE(read_file(log).find("HARBOR.SYS describes a local caller (port 0 on line 12, rate 0 on line 13)"),
            std::string::npos)
      << read_file(log);
}

// SATCHEL_COM1 names a socket, but the drop file describes a local caller
// whom the sysop serves at the console: the socket is nobody's line, and
// what arrives there never wakes the door (it would find it readable
// forever and spin).
TEST(CallerLine, InputOnALineTheDoorDoesNotServeNeverSpinsIt) {
  const SampleBbs tree;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PtyDoor door(tree.bbs.node_dir, {"SATCH1.CFG"}, [sv] {
    ::dup2(sv[0], 3);
    ::close(sv[1]);
    ::setenv("SATCHEL_COM1", "fd:3", 1);
  });
  ::close(sv[0]);
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows(kPrompt); })) << door.screen().dump();
  ASSERT_EQ(::write(sv[1], "hello", 5), 5);
  EXPECT_LT(cpu_share_over_two_seconds(door), 0.05);
  door.type("G\r");
  EXPECT_EQ(door.wait_exit(), 0) << door.screen().dump();
  ::close(sv[1]);
}

// A caller sends a burst of commands and never reads again, on a socket and
// on a telnet line: the door's output fills his side and waits. That wait
// counts against his time limit (a minute, from the drop file) as a wait
// for his keys does: the door ends the call with exit code 0 a minute in,
// and does not spin meanwhile.
TEST(CallerLine, ACallerWhoStopsReadingIsEndedByHisTimeLimit) {
  struct Call {
    const char *setting;
    RemoteBbs bbs;
    int caller = -1;
    std::unique_ptr<PtyDoor> door;
  };
  Call calls[2];
  calls[0].setting = "fd:3";
  calls[1].setting = "telnet:3";
  const auto start = Clock::now();
  for (Call &c : calls) {
    const std::string drop = c.bbs.bbs.node_dir + "/HARBOR.SYS";
    std::vector<std::string> lines = dos_lines(read_file(drop));
    lines.at(6) = "1";  // minutes
    write_file(drop, join_dos(lines));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int small = 1;  // the least the system allows
    ASSERT_EQ(::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string setting = c.setting;
    c.door =
        std::make_unique<PtyDoor>(c.bbs.bbs.node_dir, std::vector<std::string>{"SATCH1.CFG"}, [sv, setting] {
          ::dup2(sv[0], 3);
          ::close(sv[1]);
          ::setenv("SATCHEL_COM1", setting.c_str(), 1);
          ::setenv("SATCHEL_CONSOLE", "none", 1);
        });
    ::close(sv[0]);
    c.caller = sv[1];
    std::string burst;
    for (int i = 0; i < 200; ++i) {
      burst += "X\r";  // no such command: the menu again
    }
    ASSERT_EQ(::write(c.caller, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  }
  // Well before the minute is up, both doors wait to send, idly.
  ::poll(nullptr, 0, 15000);
  for (Call &c : calls) {
    EXPECT_LT(cpu_share_over_two_seconds(*c.door), 0.05) << c.setting;
  }
  for (Call &c : calls) {
    int code = -1;
    for (int tries = 0; tries < 5 && code == -1; ++tries) {
      code = c.door->wait_exit();  // 20 s each
    }
    EXPECT_EQ(code, 0) << c.setting;
    ::close(c.caller);
  }
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  EXPECT_GE(took.count(), 59);
  EXPECT_LT(took.count(), 90);
}

}  // namespace
}  // namespace satchel::e2e
