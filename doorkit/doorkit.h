// The door kit: the layer between the application and the caller. A small
// front over its parts, each with its own state: the drop-file readers fill
// the caller's record, the caller's line carries the com_ operations, output
// sends every character to the caller and mirrors it on the sysop's local
// screen through a small ANSI interpreter, input reads keys with the time
// limit, the inactivity time-out and carrier loss enforced inside the wait,
// the status line serves the sysop's keys, chat and the DOS shell run from
// them; the kit also shows text files page by page and gives idle time back
// to a multitasker. The door_ operations the application, packets and
// replies call are the kit's own and go to the part that does them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>

#include "doorkit/chat.h"
#include "doorkit/door_info.h"
#include "doorkit/dropfile.h"
#include "doorkit/input.h"
#include "doorkit/line.h"
#include "doorkit/multitasker.h"
#include "doorkit/output.h"
#include "doorkit/status_line.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace satchel::doorkit {

class DoorKit {
 public:
  DoorKit(platform::Machine &machine, screen::Screen &screen);
  ~DoorKit();
  DoorKit(const DoorKit &) = delete;
  DoorKit &operator=(const DoorKit &) = delete;

  // ---- the caller ---------------------------------------------------------
  // Filled at start-up from the door config file and the drop file (or the
  // local logon).
  [[nodiscard]] const DoorInfo &info() const { return info_; }
  // Replaces the whole record, as start-up fills it: for what stands in for
  // a drop file (test and benchmark rigs).
  void set_info(const DoorInfo &info) { info_ = info; }
  // The door's name in the middle of the status line; set before door_init.
  void set_title(const char *title);
  // The application's DOS-shell routine for the sysop's Alt-D key.
  void set_shell_hook(std::function<void()> hook) { chat_.set_shell_hook(std::move(hook)); }
  // How the kit runs COMMAND.COM when the application set no shell hook.
  void set_spawn_hook(SpawnHook hook) { chat_.set_spawn_hook(std::move(hook)); }

  // ---- start-up -----------------------------------------------------------
  // Reads the door config file and the drop file (or runs the local logon),
  // opens the line, registers the exit clean-up, clears the local screen and
  // draws the status line. Errors end the program with code 1.
  void door_init(int argc, const char *const *argv);

  // ---- output -------------------------------------------------------------
  void door_putc(int c) { out_.door_putc(c); }
  void door_puts(const char *text) { out_.door_puts(text); }
  int door_printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void door_set_color(int fg, int bg) { out_.door_set_color(fg, bg); }
  [[nodiscard]] std::int16_t door_get_fg() const { return out_.door_get_fg(); }
  [[nodiscard]] std::int16_t door_get_bg() const { return out_.door_get_bg(); }
  void door_clear_screen() { out_.door_clear_screen(); }

  // ---- input and time -----------------------------------------------------
  int door_getkey() { return in_.door_getkey(); }
  int door_kbhit() { return in_.door_kbhit(); }
  [[nodiscard]] std::int16_t door_time_on() const { return in_.door_time_on(); }
  [[nodiscard]] std::int16_t door_time_left() const { return in_.door_time_left(); }

  // ---- the line, text files -----------------------------------------------
  void door_hangup() { line_.door_hangup(); }
  void door_show_file(const char *path) { show_file(path, false); }
  void door_show_file_breakable(const char *path) { show_file(path, true); }

  // ---- the parts ----------------------------------------------------------
  ComLine &com_line() { return line_; }
  Output &output() { return out_; }
  Input &input() { return in_; }
  StatusLine &status() { return status_; }
  ChatShell &chat() { return chat_; }
  Multitasker &multitasker() { return mt_; }
  platform::Machine &machine() { return m_; }
  screen::Screen &screen() { return screen_; }

 private:
  void door_exit_handler();
  void show_file(const char *path, bool breakable);

  platform::Machine &m_;
  screen::Screen &screen_;
  DoorInfo info_;
  Multitasker mt_;
  ComLine line_;
  StatusLine status_;
  Output out_;
  Input in_;
  ChatShell chat_;
  DropFiles drop_;
};

}  // namespace satchel::doorkit
