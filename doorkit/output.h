// Terminal output: every character goes to the caller (when remote) and is
// drawn on the sysop's local screen by a small ANSI interpreter, so rows
// 1-23 show what the caller sees while rows 24-25 keep the status line.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "doorkit/door_info.h"
#include "doorkit/line.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace satchel::doorkit {

class StatusLine;

// The ANSI sequence that sets PC attribute `attr` ("\x1b[0;...m"), written
// into `buffer` (16 bytes are enough); returns `buffer`.
char *attr_to_ansi(int attr, char *buffer);

class Output {
 public:
  Output(platform::Machine &machine, screen::Screen &screen, const DoorInfo &info, ComLine &line,
         StatusLine &status)
      : m_(machine), screen_(screen), info_(info), line_(line), status_(status) {}

  void door_putc(int c);
  void door_puts(const char *text);
  int door_printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  int door_vprintf(const char *format, std::va_list args) __attribute__((format(printf, 2, 0)));
  void door_set_color(int fg, int bg);
  [[nodiscard]] std::int16_t door_get_fg() const { return screen_.fg; }
  [[nodiscard]] std::int16_t door_get_bg() const { return screen_.bg; }
  void door_clear_screen();
  void door_gotoxy(int col, int row);

  // The local interpreter alone: draws on the sysop's screen only.
  void ansi_local_putc(int c);
  void ansi_local_puts(const char *text);
  // The attribute after SGR parameter `code`.
  static int ansi_apply_sgr(int attr, int code);
  // A decimal parameter at p (none gives 0); returns where it ends.
  static const char *ansi_parse_int(const char *p, int *value);

 private:
  void move_cursor(int row, int col);
  void local_control(int c);
  void escape_final(int c);

  platform::Machine &m_;
  screen::Screen &screen_;
  const DoorInfo &info_;
  ComLine &line_;
  StatusLine &status_;

  // The escape sequence being read, and the cursor ESC[s saved.
  int esc_n_ = 0;
  char esc_buf_[256] = {};
  int saved_row_ = 1;
  int saved_col_ = 1;
};

}  // namespace satchel::doorkit
