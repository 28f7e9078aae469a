// Terminal output and the local ANSI interpreter.
#include "doorkit/output.h"

#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"
#include "doorkit/status_line.h"
#include "platform/decimal.h"

namespace satchel::doorkit {
namespace {

// ANSI colour digit of PC colours 0-7.
constexpr char kAnsiDigits[] = "04261537";
// PC colour of ANSI foreground 0-7, and the attribute bits of ANSI
// background 0-7.
constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int kBackgroundBits[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

constexpr int kTextRows = 23;
constexpr int kColumns = 80;
// esc_buf_ holds 256 bytes, so stopping at 255 leaves the last one for the terminating NUL.
constexpr std::size_t kSequenceMax = 255;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- colour -----------------------------------------------------------------

char *attr_to_ansi(int attr, char *buffer) {
  // The leading 0 resets the terminal, so the result doesn't depend on earlier colours. The
  // longest form, with blink and bright, is 14 characters plus the NUL, which fits the 16 bytes
  // promised.
  char *p = buffer;
  *p++ = '\x1b';
  *p++ = '[';
  *p++ = '0';
  if ((attr & 0x80) != 0) {
    *p++ = ';';
    *p++ = '5';
  }
  if ((attr & 0x08) != 0) {
    *p++ = ';';
    *p++ = '1';
  }
  *p++ = ';';
  *p++ = '3';
  *p++ = kAnsiDigits[attr & 7];
  *p++ = ';';
  *p++ = '4';
  *p++ = kAnsiDigits[(attr / 16) & 7];
  *p++ = 'm';
  *p = '\0';
  return buffer;
}

int Output::ansi_apply_sgr(int attr, int code) {
  if (code == 0) {
    return 7;
  }
  if (code == 1) {
    return attr | 0x08;
  }
  if (code == 5) {
    return attr | 0x80;
  }
  if (code >= 30 && code <= 37) {
    // The mask keeps blink, background and the bright bit: 8Fh with code 31 gives 88h + 4 = 8Ch.
    return (attr & 0xF8) + kPcOfAnsi[code - 30];
  }
  if (code >= 40 && code <= 47) {
    // The mask keeps blink and the whole foreground: 8Eh with code 44 gives 8Eh + 10h = 9Eh.
    return (attr & 0x8F) + kBackgroundBits[code - 40];
  }
  return attr;
}

const char *Output::ansi_parse_int(const char *p, int *value) {
  // A parameter longer than any sensible number is held at 999999 instead
  // of overflowing; every use clamps it anyway.
  constexpr platform::DecimalPolicy kParameter{.overflow = platform::DecimalOverflow::clamp,
                                               .skip = platform::DecimalSkip::nothing,
                                               .sign = false,
                                               .low = 0,
                                               .high = 999999};
  const platform::DecimalRead read = platform::read_decimal(p, kParameter);
  *value = static_cast<int>(read.value);
  // With no digit at p the length is 0, so the caller gets p back unchanged and a value of 0.
  return p + read.length;
}

void Output::door_set_color(int fg, int bg) {
  if (info_.ansi == 0) {
    return;
  }
  char sequence[16];
  // Foreground 14 on background 1 becomes 1Eh. A background of 8 or more sets the top bit, which
  // is sent as blink.
  attr_to_ansi(fg + 16 * bg, sequence);
  // The local interpreter reads the same sequence the caller is sent, and that is what updates
  // screen_.fg and screen_.bg.
  ansi_local_puts(sequence);
  if (line_.remote()) {
    line_.com_send(sequence);
  }
}

int DoorKit::door_printf(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = out_.door_vprintf(format, args);
  va_end(args);
  return written;
}

// ---- characters -------------------------------------------------------------

void Output::door_putc(int c) {
  // Keeps the low eight bits, so a negative char value arrives as its byte.
  c &= 0xFF;
  ansi_local_putc(c);
  if (line_.remote()) {
    line_.com_putc(c);
    // The line feed goes out first and the carriage return after it, the same pair local_control
    // draws on the screen.
    if (c == '\n') {
      line_.com_putc('\r');
    }
  }
}

void Output::door_puts(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    door_putc(static_cast<unsigned char>(*p));
  }
}

int Output::door_printf(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = door_vprintf(format, args);
  va_end(args);
  return written;
}

int Output::door_vprintf(const char *format, std::va_list args) {
  // A fixed buffer: the text is cut at 1023 characters.
  char buffer[1024];
  const int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (wanted < 0) {
    return 0;
  }
  door_puts(buffer);
  // vsnprintf reports the length it wanted, not what fitted: a 2000-character text returns 1023
  // here, the number really sent.
  return wanted < static_cast<int>(sizeof buffer) ? wanted : static_cast<int>(sizeof buffer) - 1;
}

void Output::door_clear_screen() {
  if (info_.ansi != 0) {
    door_printf("\x1b[2J");
  } else {
    // Without ANSI a form feed does the clearing, both on the line and in local_control.
    door_putc(12);
  }
  status_.door_status_line();
}

void Output::door_gotoxy(int col, int row) {
  if (info_.ansi != 0) {
    // ANSI wants the row first, so the arguments swap places. Going through door_printf moves the
    // local cursor as well as the caller's.
    door_printf("\x1b[%d;%dH", row, col);
  }
}

// ---- the local interpreter --------------------------------------------------

void Output::ansi_local_puts(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    ansi_local_putc(static_cast<unsigned char>(*p));
  }
}

// Every cursor sequence ends here, and the clamping keeps it off status rows 24-25: ESC[99;99H
// lands on row 23, column 80.
void Output::move_cursor(int row, int col) {
  if (row < 1) {
    row = 1;
  }
  if (row > kTextRows) {
    row = kTextRows;
  }
  if (col < 1) {
    col = 1;
  }
  if (col > kColumns) {
    col = kColumns;
  }
  screen_.scr_gotorc(row, col);
}

void Output::local_control(int c) {
  switch (c) {
    case 7: m_.console("\a"); break;
    case 8:
    case 127: screen_.scr_putc(8); break;
    // Draws at least one space and stops at columns 1, 9, 17 and so on. From column 8 one space is
    // enough; from 73 the eighth space wraps to column 1.
    case 9: do { screen_.scr_putc(' ');
      } while (screen_.scr_col() % 8 != 1);
      break;
    case 10:
      screen_.scr_putc(10);
      screen_.scr_putc(13);
      break;
    case 12:
      screen_.scr_fill(1, 1, kTextRows, kColumns, ' ', 7);
      screen_.scr_gotorc(1, 1);
      break;
    case 13: screen_.scr_putc(13); break;
    default: screen_.scr_putc(c); break;
  }
}

// A state machine fed one byte at a time. esc_n_ counts the bytes held in esc_buf_: 0 is plain
// text, 1 after ESC, 2 after ESC[, more while parameters collect. The state outlives the call, so
// a sequence may be split over several writes.
void Output::ansi_local_putc(int c) {
  c &= 0xFF;
  // The cursor was left below the text area (by a window, a child program
  // or the BIOS teletype): scroll the text area, put the status line back and
  // carry on at the start of row 23.
  if (screen_.scr_row() > kTextRows) {
    // Rows 2-23 move up to row 1, which frees row 23. The status rows are blanked before the
    // status line is drawn over them.
    screen_.scr_move(2, 1, kTextRows, kColumns, 1, 1);
    screen_.scr_fill(kTextRows, 1, kTextRows, kColumns, ' ', 7);
    screen_.scr_fill(24, 1, 25, kColumns, ' ', 0x70);
    screen_.scr_gotorc(kTextRows, 1);
    status_.door_status_line();
  }

  if (esc_n_ == 0) {
    if (c == 27) {
      esc_buf_[0] = '\x1b';
      esc_n_ = 1;
    } else {
      local_control(c);
    }
    return;
  }

  if (esc_n_ == 1) {
    if (c == '[') {
      esc_buf_[1] = '[';
      esc_n_ = 2;
    } else if (c == 27) {
      // esc_n_ stays 1, so the second ESC is still waiting for its '['.
      screen_.scr_putc(27);  // the first ESC was text; the new one starts afresh
    } else {
      screen_.scr_putc(27);
      screen_.scr_putc(c);
      esc_n_ = 0;
    }
    return;
  }

  const int row = screen_.scr_row();
  const int col = screen_.scr_col();
  // A final straight after ESC[ has no number, and the cursor moves then mean one step.
  // escape_final would read the missing number as 0 and not move.
  if (esc_n_ == 2) {
    switch (c) {
      case 'A': move_cursor(row - 1, col); break;
      case 'B': move_cursor(row + 1, col); break;
      case 'C': move_cursor(row, col + 1); break;
      case 'D': move_cursor(row, col - 1); break;
      case 'H':
      case 'F': move_cursor(1, 1); break;
      case 'K': screen_.scr_fill(row, col, row, kColumns, ' ', 7); break;
      case 's':
        saved_row_ = row;
        saved_col_ = col;
        break;
      case 'u': move_cursor(saved_row_, saved_col_); break;
      default:
        if (is_digit(c)) {
          esc_buf_[esc_n_++] = static_cast<char>(c);
          return;
        }
        break;  // anything else, ';' included: dropped
    }
    esc_n_ = 0;
    return;
  }

  // Parameters.
  if (is_digit(c) || c == ';') {
    // Digits and semicolons fill indexes 2 to 254. The next one resets the state, and whatever
    // follows is drawn as text.
    if (static_cast<std::size_t>(esc_n_) >= kSequenceMax) {
      esc_n_ = 0;  // too long: dropped
      return;
    }
    esc_buf_[esc_n_++] = static_cast<char>(c);
    return;
  }
  esc_buf_[esc_n_] = '\0';
  escape_final(c);
  esc_n_ = 0;
}

void Output::escape_final(int c) {
  const int row = screen_.scr_row();
  const int col = screen_.scr_col();
  int n = 0;
  // p is left on the character after the first number, where the cases below look for a ';'.
  const char *p = ansi_parse_int(esc_buf_ + 2, &n);
  switch (c) {
    case 'A': move_cursor(row - n, col); break;
    case 'B': move_cursor(row + n, col); break;
    case 'C': move_cursor(row, col + n); break;
    case 'D': move_cursor(row, col - n); break;
    case 'H':
    case 'F': {
      // With no second number the column is 1, so ESC[7H goes to row 7, column 1.
      int new_col = 1;
      if (*p == ';') {
        if (!is_digit(static_cast<unsigned char>(p[1]))) {
          return;  // a row and an empty column: dropped without a move
        }
        ansi_parse_int(p + 1, &new_col);
      }
      move_cursor(n, new_col);
      break;
    }
    case 'J':
      if (n == 2) {
        screen_.scr_fill(1, 1, kTextRows, kColumns, ' ', 7);
        screen_.scr_gotorc(1, 1);
      }
      break;
    case 'm': {
      int attr = screen_.bg * 16 + screen_.fg;
      // Applies the parameters from left to right, each to the result of the one before. From 07h,
      // "1;33;44" gives 0Fh, 0Eh, then 1Eh. An empty parameter reads as 0 and resets, so "1;" ends
      // at 07h.
      for (;;) {
        attr = ansi_apply_sgr(attr, n);
        screen_.fg = static_cast<std::int16_t>(attr & 0x0F);
        screen_.bg = static_cast<std::int16_t>(attr / 16);
        if (*p != ';') {
          break;
        }
        p = ansi_parse_int(p + 1, &n);
      }
      break;
    }
    case 'n':
      if (n == 6) {
        move_cursor(saved_row_, saved_col_);
      }
      break;
    default: break;  // a final we do not draw: dropped
  }
}

}  // namespace satchel::doorkit
