// The sysop's terminal: where the local screen is mirrored and the local
// keyboard is read. SATCHEL_CONSOLE chooses it:
//   unset         the door's own terminal (standard input and output) when
//                 both are terminals and the caller's line is not standard
//                 input/output; otherwise none
//   none          no terminal: the door runs headless (the screen is kept in
//                 memory only and there is no local keyboard)
//   /dev/pts/N    that terminal device, for a door whose standard input and
//                 output are the caller's line
// The caller's line is standard input/output when a SATCHEL_COM<n> setting
// names fd:0, fd:1 or fd:2; the local screen then never writes there.
//
// The terminal is put in raw mode for the keyboard and switched to its
// alternate screen for the mirror; both are undone at every end: through the
// exit handlers, on a signal that ends the door, and on a crash.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "platform/environment.h"
#include "platform/renderer.h"

namespace satchel::platform {

struct ConsoleChoice {
  enum class Kind { headless, stdio, device };
  Kind kind = Kind::headless;
  std::string device;  // for Kind::device
};

// Decides where the local console goes, from the settings and whether the
// door's standard input and output are terminals.
ConsoleChoice choose_console(const Environment &env, bool stdin_is_tty, bool stdout_is_tty);

class HostConsole {
 public:
  // Opens the chosen terminal; null when headless or when it cannot be used.
  static std::unique_ptr<HostConsole> open(const ConsoleChoice &choice, const VideoAdapter &video);
  ~HostConsole();
  HostConsole(const HostConsole &) = delete;
  HostConsole &operator=(const HostConsole &) = delete;

  [[nodiscard]] int input_fd() const { return in_fd_; }
  [[nodiscard]] int output_fd() const { return out_fd_; }
  // The door opened the terminal itself (a device named by SATCHEL_CONSOLE)
  // rather than inheriting it as standard input and output.
  [[nodiscard]] bool owns_fds() const { return owns_fds_; }
  Renderer &renderer() { return *renderer_; }

  // Puts the terminal back as it was (main screen, cooked mode). Safe to
  // call more than once.
  void restore();
  // Around a child program: the terminal in its own (cooked) mode for the
  // child, then raw again with the whole picture redrawn.
  void suspend();
  void resume();

 private:
  HostConsole(int in_fd, int out_fd, bool owns_fds, const VideoAdapter &video);

  int in_fd_;
  int out_fd_;
  bool owns_fds_;
  bool raw_ = false;
  bool suspended_ = false;
  termios saved_{};
  std::unique_ptr<Renderer> renderer_;
};

// Signal handling of the real machine. SIGHUP, SIGTERM, SIGINT, SIGQUIT,
// SIGXCPU and SIGPWR only note that the door should end (it ends at once
// when it waits, at its next wait otherwise, as on carrier loss) and wake
// every wait through host_end_fd. SIGPIPE and SIGXFSZ are ignored (the
// write fails instead), and so are the signals that mean nothing to the
// door (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT,
// the real-time signals). A crash puts the terminal back before the
// default action.
void install_host_signal_handlers();
// A signal asked the door to end.
bool host_end_requested();
// For tests of the ending path.
void set_host_end_requested(bool on);
// Readable once a signal to end has come (and from then on): a wait polls
// it beside what it waits for. -1 before the handlers are installed.
int host_end_fd();

}  // namespace satchel::platform
