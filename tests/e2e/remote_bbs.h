// What the tests of a door serving a remote caller share: a sample BBS made
// by mkbbs whose drop file puts the caller on COM1, the caller's end of a
// socket line, and the door started with that socket as its line.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tests/e2e/tiny_terminal.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {

// CR LF lines of a text file, and back.
inline std::vector<std::string> dos_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

inline std::string join_dos(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) {
    s += l + "\r\n";
  }
  return s;
}

// The drop file HARBOR.SYS in `node_dir` puts the caller on COM1 at `rate`.
inline void put_caller_on_com1(const std::string &node_dir, const std::string &rate) {
  const std::string path = node_dir + "/HARBOR.SYS";
  std::vector<std::string> lines = dos_lines(read_file(path));
  lines.at(11) = "1";   // port
  lines.at(12) = rate;  // bps
  write_file(path, join_dos(lines));
}

// A sample BBS as mkbbs makes it: its drop file describes a local caller.
struct SampleBbs {
  SampleBbs() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
  }
  TempDir dir;
  mkbbs::BbsSummary bbs;
};

// A sample BBS whose drop file puts the caller on COM1 at 2400 bps.
struct RemoteBbs : SampleBbs {
  RemoteBbs() { put_caller_on_com1(bbs.node_dir, "2400"); }
};

// The remote caller's end of the socket, read into a BBS terminal of its
// own (erasing the display puts the cursor home). While it waits, the
// sysop's terminal is read too, so that the door never stalls on it.
class SocketCaller {
 public:
  // `deadline`: how long a wait for the door lasts.
  SocketCaller(int fd, PtyDoor &door, std::chrono::seconds deadline = kWaitLimit)
      : fd_(fd), door_(door), deadline_(deadline), screen_(24, 80) {
    screen_.erase_display_homes = true;
  }
  ~SocketCaller() { ::close(fd_); }
  SocketCaller(const SocketCaller &) = delete;
  SocketCaller &operator=(const SocketCaller &) = delete;

  bool wait_for(const std::function<bool()> &condition) {
    const auto step = [this] {
      int calls = 0;
      door_.wait_for([&] { return calls++ > 0; });
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          return false;
        }
        raw_.append(buf, static_cast<std::size_t>(n));
        screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      }
      return true;
    };
    return testkit::wait_until(condition, step, deadline_);
  }
  // The text appears after byte `from` of what the caller received.
  bool shows_after(std::size_t from, const std::string &text) {
    return wait_for([&] { return raw_.find(text, from) != std::string::npos; });
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Runs a program on the caller's end of the line (lrzsz's rz or sz), in
  // `dir`, while the sysop's terminal keeps being read; its exit status.
  int run_on_line(const std::vector<std::string> &args, const std::string &dir) {
    const pid_t pid = start_on_line(fd_, args, dir);
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      int calls = 0;
      door_.wait_for([&] { return calls++ > 0; });
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  // The protocol menu shown after byte `from`, answered with Zmodem.
  void choose_zmodem(std::size_t from) {
    ASSERT_TRUE(shows_after(from, "Please select a Protocol:")) << screen_.dump();
    const std::size_t menu = raw_.find("Please select a Protocol:", from);
    ASSERT_TRUE(shows_after(menu, "Command? ")) << screen_.dump();
    type("Z\r");
    ASSERT_TRUE(shows_after(menu, "Press Ctrl-X several times to abort transfer!")) << screen_.dump();
  }
  [[nodiscard]] const std::string &raw() const { return raw_; }
  [[nodiscard]] const TinyTerminal &screen() const { return screen_; }

 private:
  int fd_;
  PtyDoor &door_;
  std::chrono::seconds deadline_;
  TinyTerminal screen_;
  std::string raw_;
};

// The door started in `node_dir` with SATCH1.CFG and the caller on a socket
// it inherits as descriptor 3 (SATCHEL_COM1=fd:3). `in_child` and `binary`
// are as for PtyDoor; `deadline` is the caller's.
struct SocketDoor {
  explicit SocketDoor(const std::string &node_dir, const std::function<void()> &in_child = {},
                      const std::string &binary = SATCHEL_BINARY,
                      std::chrono::seconds deadline = kWaitLimit) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    door = std::make_unique<PtyDoor>(
        node_dir, std::vector<std::string>{"SATCH1.CFG"},
        [sv, in_child] {
          ::dup2(sv[0], 3);
          ::close(sv[1]);
          ::setenv("SATCHEL_COM1", "fd:3", 1);
          if (in_child) {
            in_child();
          }
        },
        binary);
    ::close(sv[0]);
    caller = std::make_unique<SocketCaller>(sv[1], *door, deadline);
  }
  std::unique_ptr<PtyDoor> door;
  std::unique_ptr<SocketCaller> caller;
};

}  // namespace satchel::e2e
