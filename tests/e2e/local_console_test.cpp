// The real satchel binary on a pseudo-terminal, as a sysop starts it at the
// node's console: the local logon, the status line, the sysop's keys, a
// fatal start-up error, and the terminal given back at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/tiny_terminal.h"

namespace satchel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "satchel-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp");
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::string &path() const { return path_; }
  void write(const std::string &name, const std::string &bytes) const {
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
  }

private:
  std::string path_;
};

// The door running on a pseudo-terminal of 25 rows and 80 columns.
class PtyDoor {
public:
  PtyDoor(const std::string &dir, const std::vector<std::string> &args) : screen_(25, 80) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
      throw std::runtime_error("forkpty");
    }
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) {
        ::_exit(127);
      }
      ::unsetenv("SATCHEL_CONSOLE");
      for (int n = 1; n <= 4; ++n) {
        ::unsetenv(("SATCHEL_COM" + std::to_string(n)).c_str());
      }
      ::setenv("TERM", "xterm", 1);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>("satchel"));
      for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(SATCHEL_BINARY, argv.data());
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }

  ~PtyDoor() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads the door's output until the condition holds or the deadline passes.
  bool wait_for(const std::function<bool()> &condition) {
    const auto end = Clock::now() + kDeadline;
    while (!condition()) {
      if (Clock::now() >= end || !pump(100)) {
        return condition();
      }
    }
    return true;
  }

  // Waits for the door to end; its exit status, or -1 at the deadline.
  int wait_exit() {
    const auto end = Clock::now() + kDeadline;
    while (Clock::now() < end) {
      pump(50);
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        while (pump(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  [[nodiscard]] const TinyTerminal &screen() const { return screen_; }
  [[nodiscard]] const std::string &raw() const { return raw_; }

private:
  // One poll of at most timeout_ms; false once the terminal is closed.
  bool pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
      return true;
    }
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      return n < 0 && errno == EAGAIN;
    }
    raw_.append(buf, static_cast<std::size_t>(n));
    screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  TinyTerminal screen_;
  std::string raw_;
};

std::string door_cfg() { return "HARBOR\r\nC:\\BBS\r\n\r\n\r\n0\r\n"; }

TEST(LocalConsole, LogonThenTheStatusLineInRowsTwentyFourAndFive) {
  ScratchDir dir;
  dir.write("door.cfg", door_cfg());
  PtyDoor door(dir.path(), {"door.cfg", "local"});
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("\u25A0 Please enter your name: "); }))
      << door.screen().dump();
  EXPECT_TRUE(door.screen().shows("\u25A0 Local Logon"));
  EXPECT_TRUE(door.screen().alternate_screen());

  door.type("JOHN SMITH\r");
  const auto status_drawn = [&] {
    const std::string r24 = door.screen().row(24);
    const std::string r25 = door.screen().row(25);
    return r24.find("JOHN SMITH") != std::string::npos && r25.find("(LOCAL)") != std::string::npos;
  };
  ASSERT_TRUE(door.wait_for(status_drawn)) << door.screen().dump();
  const std::string r24 = door.screen().row(24);
  const std::string r25 = door.screen().row(25);
  EXPECT_EQ(r24.substr(1, 10), "JOHN SMITH");
  EXPECT_EQ(r24.substr(34, 11), "Satchel 8.1");
  EXPECT_EQ(r24.substr(65, 14), "Time On  :   0");
  EXPECT_EQ(r25.substr(1, 17), "Security Level: 0");
  EXPECT_EQ(r25.substr(32, 15), "[HOME] For Help");
  EXPECT_EQ(r25.substr(51, 7), "(LOCAL)");
  EXPECT_EQ(r25.substr(65, 14), "Time Left:  60");
  // The logon text was cleared away; the cursor waits at the top left.
  EXPECT_FALSE(door.screen().shows("Please enter your name"));
  EXPECT_TRUE(door.wait_for([&] { return door.screen().cursor_row() == 1; }));
  EXPECT_EQ(door.screen().cursor_col(), 1);

  // Home switches the status line to the key summary (a real escape sequence
  // from the terminal, decoded into the BIOS key).
  door.type("\x1b[H");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().row(24).find("[F6] Take 5 Minutes") != std::string::npos; }))
      << door.screen().dump();
  EXPECT_NE(door.screen().row(25).find("[F10] Chat Mode"), std::string::npos);

  // F9 ends the door: exit code 0 and the terminal given back.
  door.type("\x1b[20~");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_FALSE(door.screen().alternate_screen());
  const std::string &raw = door.raw();
  EXPECT_EQ(raw.substr(raw.size() - 8), "\x1b[?1049l");
}

TEST(LocalConsole, AFatalStartUpErrorIsShownAndReachesStandardError) {
  ScratchDir dir;
  PtyDoor door(dir.path(), {"missing.cfg"});
  EXPECT_EQ(door.wait_exit(), 1);
  // After the terminal was given back, standard error (the same terminal
  // here) carries the reason.
  const std::string &raw = door.raw();
  const std::size_t back = raw.rfind("\x1b[?1049l");
  ASSERT_NE(back, std::string::npos);
  EXPECT_NE(raw.find("\u25A0 ERROR: Unable to open file: MISSING.CFG!", back), std::string::npos)
      << raw.substr(back);
}

TEST(LocalConsole, CtrlCIsAKeyAndATerminationSignalEndsTheDoorCleanly) {
  ScratchDir dir;
  dir.write("door.cfg", door_cfg());
  PtyDoor door(dir.path(), {"door.cfg", "LOCAL"});
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Please enter your name"); }));
  door.type("Q\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().row(25).find("(LOCAL)") != std::string::npos; }));
  // In raw mode Ctrl-C is an ordinary key: the door goes on and serves Home.
  door.type("\x03\x1b[H");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().row(24).find("[F9] Quit Door") != std::string::npos; }))
      << door.screen().dump();
  // SIGTERM ends the door as carrier loss does: exit code 0, terminal back.
  door.signal(SIGTERM);
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_FALSE(door.screen().alternate_screen());
}

}  // namespace
}  // namespace satchel::e2e
