#include "platform/child_group.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/spawn.h"

namespace satchel::platform {
namespace {

// The keeper: learns the group, waits for the door's end of the pipe to
// close, then kills the group. The door's own signals (a hang-up on its
// terminal) must not end it first.
constexpr const char *kKeeperScript =
    "trap '' HUP INT QUIT TERM PIPE\n"
    "read -r g || exit 0\n"
    "case $g in ''|*[!0-9]*) exit 0 ;; esac\n"
    "read -r rest\n"
    "kill -9 -$g 2>/dev/null\n"
    "exit 0\n";

// Gives the terminal's foreground to the door's own group again; the door
// is a background process at that moment, so SIGTTOU is held off.
void take_terminal(int fd) {
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(fd, ::getpgrp());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ChildGroup::ChildGroup(const std::vector<int> &child_fds, const std::vector<int> &close_fds) {
  posix_spawnattr_init(&attr_);
  // Every signal the door ignores or handles is the default again in the
  // child, none is blocked: an archiver over a file-size limit is ended
  // by SIGXFSZ, a transfer program by SIGPIPE, as they expect.
  posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr_, 0);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigdefault(&attr_, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr_, &none);

  for (std::size_t i = 0; i < child_fds.size() && i < 3; ++i) {
    const int fd = child_fds[i];
    if (fd >= 0 && ::isatty(fd) != 0 && ::tcgetpgrp(fd) == ::getpgrp()) {
      terminal_ = fd;
      terminal_child_ = static_cast<int>(i);
      break;
    }
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  for (const int fd : close_fds) {
    if (fd > 2) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
  }
  std::string sh = "/bin/sh";
  std::string c = "-c";
  std::string script = kKeeperScript;
  char *argv[] = {sh.data(), c.data(), script.data(), nullptr};
  char *envp[] = {nullptr};
  if (::posix_spawn(&keeper_, sh.c_str(), &actions, nullptr, argv, envp) == 0) {
    keeper_fd_ = pipe_fds[1];
  } else {
    keeper_ = -1;
    ::close(pipe_fds[1]);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
}

ChildGroup::~ChildGroup() {
  release_keeper();
  give_terminal_back();  // a child that failed to start may have taken it
  posix_spawnattr_destroy(&attr_);
}

void ChildGroup::add_terminal_action(posix_spawn_file_actions_t &actions) const {
  if (terminal_child_ >= 0) {
    posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminal_child_);
  }
}

void ChildGroup::started(pid_t child) {
  if (keeper_fd_ < 0) {
    return;
  }
  const std::string line = std::to_string(child) + "\n";
  ssize_t n = -1;
  do {
    n = ::write(keeper_fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

int ChildGroup::wait(pid_t child) {
  // The child stays a zombie until its group is ended, so the group's
  // number cannot pass to another process meanwhile.
  siginfo_t info{};
  int r = -1;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  release_keeper();
  const int result = wait_child(child);
  give_terminal_back();
  return result;
}

void ChildGroup::give_terminal_back() {
  if (terminal_ >= 0) {
    take_terminal(terminal_);
    terminal_ = -1;
  }
}

void ChildGroup::release_keeper() {
  if (keeper_fd_ >= 0) {
    ::close(keeper_fd_);
    keeper_fd_ = -1;
  }
  if (keeper_ > 0) {
    wait_child(keeper_);
    keeper_ = -1;
  }
}

}  // namespace satchel::platform
