#include "platform/host_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace satchel::platform {
namespace {

// What a crash handler needs to give the terminal back; written before the
// handlers can run, read only inside them.
volatile std::sig_atomic_t g_end_requested = 0;
// The self-pipe a signal to end writes into: a wait that polls its read end
// wakes at once, whenever the signal comes.
int g_end_pipe[2] = {-1, -1};
constexpr int kEndPipeFloor = 256;
// A signal handler gets no object pointer, so the constructor copies here what it needs; -1 and
// false mean there is nothing to give back.
int g_crash_in_fd = -1;
int g_crash_out_fd = -1;
bool g_crash_raw = false;
termios g_crash_termios{};

// True when one of SATCHEL_COM1 to SATCHEL_COM4 uses a standard stream, as "fd:0" or "telnet:1"
// do; the console must then not take over those streams.
bool line_is_stdio(const Environment &env) {
  for (int n = 1; n <= 4; ++n) {
    const auto value = env.get("SATCHEL_COM" + std::to_string(n));
    if (!value) {
      continue;
    }
    std::string fd;
    if (value->starts_with("fd:")) {
      fd = value->substr(3);
    } else if (value->starts_with("telnet:")) {
      fd = value->substr(7);
    }
    if (fd == "0" || fd == "1" || fd == "2") {
      return true;
    }
  }
  return false;
}

// A write may take only part of the bytes, so the loop drops what was taken and goes on. An
// interrupted write is retried; any other failure, or no progress, gives false.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void on_end_signal(int) {
  const int saved = errno;
  g_end_requested = 1;
  if (g_end_pipe[1] >= 0) {
    const char byte = 'e';
    [[maybe_unused]] const ssize_t n = ::write(g_end_pipe[1], &byte, 1);
  }
  errno = saved;
}

// Gives the terminal back, then raises the signal again under its default action, so the process
// still ends by that signal. After restore() both terminal steps are skipped.
void on_crash_signal(int sig) {
  if (g_crash_out_fd >= 0) {
    const std::string_view seq = Renderer::stop_sequence();
    [[maybe_unused]] const ssize_t n = ::write(g_crash_out_fd, seq.data(), seq.size());
  }
  if (g_crash_raw && g_crash_in_fd >= 0) {
    ::tcsetattr(g_crash_in_fd, TCSANOW, &g_crash_termios);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

ConsoleChoice choose_console(const Environment &env, bool stdin_is_tty, bool stdout_is_tty) {
  ConsoleChoice choice;
  // A non-empty setting decides alone, whatever the standard streams are: "none" leaves the
  // default kind, and other text is taken as a device path. An empty setting counts as unset.
  if (const auto setting = env.get("SATCHEL_CONSOLE"); setting && !setting->empty()) {
    if (*setting != "none") {
      choice.kind = ConsoleChoice::Kind::device;
      choice.device = *setting;
    }
    return choice;
  }
  if (!line_is_stdio(env) && stdin_is_tty && stdout_is_tty) {
    choice.kind = ConsoleChoice::Kind::stdio;
  }
  return choice;
}

std::unique_ptr<HostConsole> HostConsole::open(const ConsoleChoice &choice, const VideoAdapter &video) {
  switch (choice.kind) {
    case ConsoleChoice::Kind::headless: return nullptr;
    case ConsoleChoice::Kind::stdio:
      return std::unique_ptr<HostConsole>(new HostConsole(STDIN_FILENO, STDOUT_FILENO, false, video));
    case ConsoleChoice::Kind::device: {
      const int fd = ::open(choice.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        return nullptr;
      }
      if (::isatty(fd) == 0) {
        ::close(fd);
        return nullptr;
      }
      return std::unique_ptr<HostConsole>(new HostConsole(fd, fd, true, video));
    }
  }
  return nullptr;
}

HostConsole::HostConsole(int in_fd, int out_fd, bool owns_fds, const VideoAdapter &video)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fds_(owns_fds) {
  if (::tcgetattr(in_fd_, &saved_) == 0) {
    termios raw = saved_;
    // Every key reaches the door as typed: no line editing, no echo, no
    // signal keys (Ctrl-C is a key), no flow control, no CR translation.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(in_fd_, TCSANOW, &raw) == 0) {
      raw_ = true;
    }
  }
  g_crash_in_fd = in_fd_;
  g_crash_out_fd = out_fd_;
  g_crash_termios = saved_;
  g_crash_raw = raw_;
  const int out = out_fd_;
  renderer_ =
      std::make_unique<Renderer>(video, [out](std::string_view bytes) { return write_all(out, bytes); });
  renderer_->start();
  renderer_->flush();
}

// The renderer stops before the old settings return, and TCSADRAIN lets output already written go
// out first. Clearing raw_ keeps the destructor's call from setting the terminal again after an
// earlier restore.
void HostConsole::restore() {
  renderer_->stop();
  if (raw_) {
    ::tcsetattr(in_fd_, TCSADRAIN, &saved_);
    raw_ = false;
  }
  g_crash_raw = false;
  g_crash_out_fd = -1;
}

void HostConsole::suspend() {
  renderer_->flush();
  if (raw_) {
    ::tcsetattr(in_fd_, TCSADRAIN, &saved_);
    // raw_ stays true, so a restore() while suspended still puts the saved settings back.
    suspended_ = true;
  }
}

void HostConsole::resume() {
  if (suspended_) {
    suspended_ = false;
    termios raw{};
    if (::tcgetattr(in_fd_, &raw) == 0) {
      ::cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(in_fd_, TCSANOW, &raw);
    }
  }
  // Others may have written to the screen meanwhile, so what the renderer believes is shown there
  // no longer counts.
  renderer_->invalidate();
  renderer_->flush();
}

HostConsole::~HostConsole() {
  restore();
  if (owns_fds_) {
    ::close(in_fd_);
  }
}

void install_host_signal_handlers() {
  if (g_end_pipe[0] < 0 && ::pipe2(g_end_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Far above the small descriptors a BBS hands the door (a caller's
    // connection named by number): the door must not take one of those.
    for (int &fd : g_end_pipe) {
      const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kEndPipeFloor);
      if (high >= 0) {
        ::close(fd);
        fd = high;
      }
    }
  }
  // A write on a line whose caller has gone fails with EPIPE instead, and
  // counts as carrier loss; a write past a file-size limit fails with EFBIG
  // and is a full disk to the door.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Signals nobody should send the door and which mean nothing to it: the
  // door sets no timers, asks for no asynchronous I/O and has no use for
  // the user signals, so a stray one leaves the call as it was.
  for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT}) {
    std::signal(sig, SIG_IGN);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    std::signal(sig, SIG_IGN);
  }
  // Signals to end: each ends the door as carrier loss does, at once if it
  // waits and at its next wait otherwise. SIGXCPU comes when the processor
  // time limit is reached, ahead of the SIGKILL of the hard limit; SIGPWR
  // when the power fails.
  struct sigaction end {};
  end.sa_handler = on_end_signal;
  sigemptyset(&end.sa_mask);
  for (const int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGXCPU, SIGPWR}) {
    ::sigaction(sig, &end, nullptr);
  }
  struct sigaction crash {};
  crash.sa_handler = on_crash_signal;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = static_cast<int>(SA_RESETHAND);
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    ::sigaction(sig, &crash, nullptr);
  }
}

bool host_end_requested() { return g_end_requested != 0; }

void set_host_end_requested(bool on) { g_end_requested = on ? 1 : 0; }

int host_end_fd() { return g_end_pipe[0]; }

}  // namespace satchel::platform
