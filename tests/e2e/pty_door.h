// The real satchel binary on a pseudo-terminal of 25 rows and 80 columns
// (the sysop's console), with a scratch directory for its files.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "tests/e2e/tiny_terminal.h"

namespace satchel::e2e {

using Clock = testkit::WaitClock;
using testkit::kWaitLimit;
// The PATH of the system's own programs (lrzsz, zip, the real archivers)
// that the tests give the door and the caller's programs, in place of
// whatever PATH the test run inherited.
inline constexpr const char *kSystemPath = "/usr/bin:/bin";

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

// Runs a shell command; its exit code, and its standard output and error
// in *out.
inline int run_command(const std::string &command, std::string *out = nullptr) {
  FILE *p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    return -1;
  }
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    text.append(buf, n);
  }
  const int status = ::pclose(p);
  if (out != nullptr) {
    *out = text;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A message as standard error shows it on a terminal (LF as CR LF).
inline std::string on_terminal(const std::string &message) {
  std::string s;
  for (const char c : message) {
    if (c == '\n') {
      s += '\r';
    }
    s += c;
  }
  return s;
}

// The door running on a pseudo-terminal of 25 rows and 80 columns.
class PtyDoor {
 public:
  // `in_child` runs in the door's process just before it starts (to hand
  // it a descriptor, or set its environment); `binary` is the door to run
  // (an installed one, say).
  PtyDoor(const std::string &dir, const std::vector<std::string> &args,
          const std::function<void()> &in_child = {}, const std::string &binary = SATCHEL_BINARY)
      : screen_(25, 80) {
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
      if (in_child) {
        in_child();
      }
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>("satchel"));
      for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }

  ~PtyDoor() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_terminal();
  }

  // The terminal's own side (its settings can be read through it).
  [[nodiscard]] int master_fd() const { return master_; }
  // Closes the terminal as a connection that goes away: a caller whose
  // line is the door's terminal hangs up.
  void close_terminal() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads the door's output until the condition holds or the deadline passes.
  bool wait_for(const std::function<bool()> &condition) {
    return testkit::wait_until(condition, [this] { return pump(100); });
  }

  // Waits for the door to end; its exit status, or -1 at the deadline.
  int wait_exit() {
    int status = 0;
    const auto ended = [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; };
    if (!testkit::wait_until(ended, [this] {
          pump(50);
          return true;
        })) {
      return -1;
    }
    exited_ = true;
    while (pump(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void signal(int sig) { ::kill(pid_, sig); }
  [[nodiscard]] pid_t pid() const { return pid_; }

  [[nodiscard]] const TinyTerminal &screen() const { return screen_; }
  [[nodiscard]] const std::string &raw() const { return raw_; }

 private:
  // One poll of at most timeout_ms; false once the terminal is closed.
  bool pump(int timeout_ms) {
    if (master_ < 0) {
      if (timeout_ms > 0) {
        ::poll(nullptr, 0, timeout_ms);
      }
      return false;
    }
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

// Starts a program of the caller's (lrzsz's rz or sz, say) in `dir` with
// the caller's end of a line `fd` as its standard input and output; its
// process id.
inline pid_t start_on_line(int fd, const std::vector<std::string> &args, const std::string &dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    std::vector<char *> argv;
    for (const std::string &a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    ::setenv("PATH", kSystemPath, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// A caller at the local console signs on: the door asks his name, which is
// typed, and shows its main menu. False when either never comes.
inline bool sign_on_locally(PtyDoor &door, const std::string &name) {
  if (!door.wait_for([&] { return door.screen().shows("Please enter your name: "); })) {
    return false;
  }
  door.type(name + "\r");
  return door.wait_for([&] { return door.screen().shows("Command? "); });
}

}  // namespace satchel::e2e
