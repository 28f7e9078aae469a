// Child processes for the transfer tests: lrzsz at the caller's end and
// hxprot at the door's, each with chosen descriptors, directory and
// environment, waited for with a deadline.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace satchel::hxprot::testing {

// A child process with chosen descriptors, directory and environment.
struct Spawn {
  std::vector<std::string> argv;
  std::string dir;
  int in = -1;                             // for 0; /dev/null when -1
  int out = -1;                            // for 1; /dev/null when -1
  std::vector<std::pair<int, int>> extra;  // {number in the child, our descriptor}
  std::vector<std::pair<std::string, std::string>> env;
};

inline pid_t start(const Spawn &s) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  const int null = ::open("/dev/null", O_RDWR);
  std::vector<std::pair<int, int>> moves = s.extra;
  moves.emplace_back(0, s.in >= 0 ? s.in : null);
  moves.emplace_back(1, s.out >= 0 ? s.out : null);
  // Through spare numbers first so no move clobbers a later source.
  std::vector<std::pair<int, int>> spare;
  for (const auto &[target, source] : moves) {
    spare.emplace_back(target, ::fcntl(source, F_DUPFD, 100));
  }
  for (const auto &[target, source] : spare) {
    ::dup2(source, target);
  }
  for (int fd = 3; fd < 1024; ++fd) {
    bool keep = false;
    for (const auto &m : moves) {
      keep = keep || m.first == fd;
    }
    if (!keep) {
      ::close(fd);
    }
  }
  // The system's own programs (lrzsz), whatever PATH the test run has; a
  // test's own PATH in `env` comes instead.
  ::setenv("PATH", "/usr/bin:/bin", 1);
  for (const auto &[name, value] : s.env) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  if (!s.dir.empty() && ::chdir(s.dir.c_str()) != 0) {
    ::_exit(125);
  }
  std::vector<char *> args;
  std::vector<std::string> copies = s.argv;
  for (auto &a : copies) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// The exit code (128 + signal for a killed child); -1 when it had not ended
// by the deadline (it is killed then).
inline int finish(pid_t pid, std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace satchel::hxprot::testing
