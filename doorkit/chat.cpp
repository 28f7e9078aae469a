// The sysop's DOS shell and the chat between the sysop and the caller, with
// the repaint that gives the caller back his screen afterwards.
#include "doorkit/chat.h"
#include "doorkit/colours.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace satchel::doorkit {
namespace {

constexpr int kEsc = 27;
constexpr int kSysopColor = kWhite;
constexpr int kCallerColor = kLightCyan;

}  // namespace

// Rows 1-23 of a saved screen to the caller and the local screen; row 23
// stops after column 78 so that nothing scrolls. With `colours` each change
// of attribute is sent first. A stop cell (row, column) ends the repaint
// right after that cell with "\b \b"; 0 repaints everything.
void ChatShell::repaint(const std::uint8_t *saved, bool colours, int stop_row, int stop_col) {
  int last = 0;
  char sequence[16];
  for (int row = 1; row <= 23; ++row) {
    const int last_col = row == 23 ? 78 : 80;
    for (int col = 1; col <= last_col; ++col) {
      const std::size_t at = static_cast<std::size_t>((row - 1) * 80 + (col - 1)) * 2;
      const int attr = saved[at + 1];
      if (colours && attr != last) {
        out_.door_puts(attr_to_ansi(attr, sequence));
        last = attr;
      }
      out_.door_putc(saved[at]);
      if (row == stop_row && col == stop_col) {
        out_.door_printf("\b \b");
        return;
      }
    }
  }
}

// The caller's screen as it was saved, in colour when he takes ANSI, then
// his colour and cursor back.
void ChatShell::give_screen_back(const std::uint8_t *saved, int fg, int bg, int row, int col) {
  out_.door_clear_screen();
  repaint(saved, info_.ansi != 0, 0, 0);
  out_.door_set_color(fg, bg);
  out_.door_printf(" \b");
  out_.door_gotoxy(col, row);
}

// ---- the DOS shell ----------------------------------------------------------

int ChatShell::door_dos_shell() {
  const int fg = out_.door_get_fg();
  const int bg = out_.door_get_bg();
  const int row = screen_.scr_row();
  const int col = screen_.scr_col();
  screen_.scr_save(1, 1, 25, 80, shell_save_);

  out_.door_set_color(kYellow, kBlack);
  out_.door_printf("\nYour sysop has dropped to DOS.....\n");

  // The whole directory is kept, however long: a cut name would bring the
  // door back to the wrong place.
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);

  screen_.scr_fill(1, 1, 25, 80, ' ', 7);
  screen_.scr_gotorc(1, 1);
  m_.console("Type EXIT to return to the door.....\n");

  if (shell_hook_) {
    shell_hook_();
  } else if (spawn_hook_) {
    const char *const argv[] = {"COMMAND.COM", nullptr};
    spawn_hook_(0, "COMMAND.COM", argv);
  }

  if (!ec) {
    std::filesystem::current_path(cwd, ec);
  }
  screen_.scr_restore(1, 1, 25, 80, shell_save_);
  screen_.scr_gotorc(row, col);

  give_screen_back(shell_save_, fg, bg, row, col);
  return 0;
}

// ---- chat -------------------------------------------------------------------

void ChatShell::door_chat() {
  chat_active_ = true;
  const int row = screen_.scr_row();
  const int col = screen_.scr_col();
  const int fg = out_.door_get_fg();
  const int bg = out_.door_get_bg();
  screen_.scr_save(1, 1, 25, 80, chat_save_);

  const std::int16_t ansi = info_.ansi;
  if (ansi == 0) {
    if (line_.door_detect_ansi() == 0) {
      chat_line_mode();
      return;
    }
    // The terminal answered the cursor probe: it takes ANSI. The split
    // screen needs cursor positioning and colour, so the chat uses them
    // while it runs, its end sequence included (the remembered colour goes
    // back on both screens); the caller's own setting is back afterwards.
    info_.ansi = 1;
  }
  chat_split_screen();

  chat_active_ = false;
  out_.door_set_color(fg, bg);
  give_screen_back(chat_save_, fg, bg, row, col);
  info_.ansi = ansi;
}

void ChatShell::chat_split_screen() {
  out_.door_putc(12);
  out_.door_gotoxy(1, 11);
  out_.door_set_color(kYellow, kBlack);
  for (int i = 0; i < 80; ++i) {
    out_.door_putc(0xCD);
  }
  out_.door_gotoxy(33, 11);
  out_.door_putc('[');
  out_.door_set_color(kLightGreen, kBlack);
  out_.door_puts(" Chat Mode ");
  out_.door_set_color(kYellow, kBlack);
  out_.door_putc(']');
  out_.door_gotoxy(1, 1);
  out_.door_set_color(kSysopColor, kBlack);

  ChatCursor sysop{1, 1};
  ChatCursor caller{1, 12};
  ChatSide last = ChatSide::none;
  for (;;) {
    if (screen_.kbd_hit() != 0) {
      const int k = in_.door_getkey();
      // Extended keys (arrows, function keys) are not text; 0 and 12 are
      // ignored as the caller's 12 is.
      if (k == 0 || k == 12 || k > 255) {
        continue;
      }
      if (last != ChatSide::sysop) {
        out_.door_set_color(kSysopColor, kBlack);
        out_.door_gotoxy(sysop.col, sysop.row);
        last = ChatSide::sysop;
      }
      if (k == kEsc) {
        return;
      }
      chat_side_key(ChatSide::sysop, sysop, k);
    } else if (line_.remote() && line_.com_char_ready() != 0) {
      const int k = in_.door_getkey();
      if (k == 12) {
        continue;
      }
      if (last != ChatSide::caller) {
        out_.door_set_color(kCallerColor, kBlack);
        out_.door_gotoxy(caller.col, caller.row);
        last = ChatSide::caller;
      }
      chat_side_key(ChatSide::caller, caller, k);
    } else {
      // Nothing typed on either side: give the time away.
      line_.line_idle();
      if (line_.remote() && line_.com_carrier() == 0) {
        m_.exits.exit_program(0);
      }
    }
  }
}

void ChatShell::chat_side_key(ChatSide side, ChatCursor &cur, int k) {
  if (k == 13 || (k == ' ' && cur.col == 79)) {
    chat_new_line(side, cur);
  } else if (k == 8) {
    if (cur.col > 1) {
      out_.door_printf("\b \b");
      --cur.col;
    }
  } else if (cur.col < 80) {
    out_.door_putc(k);
    ++cur.col;
  } else {
    // Column 80: the last word moves down with the new character.
    std::uint8_t cells[160];
    screen_.scr_save(cur.row, 1, cur.row, 80, cells);
    char line[81];
    for (int i = 0; i < 79; ++i) {
      line[i] = static_cast<char>(cells[i * 2]);
    }
    line[79] = '\0';
    char carry[82];
    chat_split_wrap(line, carry, k);
    chat_new_line(side, cur);
    out_.door_gotoxy(1, cur.row);
    out_.door_puts(carry);
    cur.col = static_cast<int>(std::strlen(carry)) + 1;
  }
}

void ChatShell::chat_new_line(ChatSide side, ChatCursor &cur) {
  ++cur.row;
  cur.col = 1;
  if (side == ChatSide::sysop && cur.row == 11) {
    chat_scroll_half(kSysopColor);
    cur.row = 5;
  } else if (side == ChatSide::caller && cur.row == 22) {
    chat_scroll_half(kCallerColor);
    cur.row = 16;
  }
  out_.door_gotoxy(cur.col, cur.row);
}

void ChatShell::chat_split_wrap(char *line, char *carry, int c) {
  carry[0] = '\0';
  if (c == ' ') {
    return;  // the blank only starts the new line
  }
  int blank = 0;  // 1-based position of the last blank, 0 for none
  for (int p = 79; p >= 1; --p) {
    if (line[p - 1] == ' ') {
      blank = p;
      break;
    }
  }
  if (blank == 0) {
    out_.door_printf("\n");
  } else {
    for (int i = 0; i < 80 - blank; ++i) {
      out_.door_printf("\b \b");
    }
    std::strcpy(carry, line + blank);
    line[blank - 1] = '\0';
  }
  const std::size_t n = std::strlen(carry);
  carry[n] = static_cast<char>(c);
  carry[n + 1] = '\0';
}

void ChatShell::chat_scroll_half(int color) {
  const bool sysop = color == kSysopColor;
  const int first = sysop ? 1 : 12;
  const int saved_top = sysop ? 7 : 18;
  screen_.scr_save(saved_top, 1, saved_top + 3, 80, four_rows_);
  out_.door_gotoxy(1, first);
  for (int i = 0; i < 10; ++i) {
    out_.door_printf("\x1b[K\n");
  }
  out_.door_gotoxy(1, first);
  out_.door_set_color(color, kBlack);
  for (std::size_t i = 0; i < kFourRowBytes; i += 2) {
    out_.door_putc(four_rows_[i]);
  }
}

void ChatShell::chat_line_mode() {
  const int row = screen_.scr_row();
  const int col = screen_.scr_col();
  out_.door_set_color(kLightMagenta, kBlack);
  out_.door_printf("\nChat mode entered..........\n");
  for (bool done = false; !done;) {
    if (line_.remote() && line_.com_carrier() == 0) {
      m_.exits.exit_program(0);
    }
    bool any = false;
    if (screen_.kbd_hit() != 0) {
      any = true;
      out_.door_set_color(kSysopColor, kBlack);
      const int k = in_.door_getkey();
      if (k == 0 || k > 255) {
        // not text
      } else if (k == 8) {
        out_.door_printf("\b \b");
      } else if (k == 13) {
        out_.door_printf("\n\n");
      } else if (k == kEsc) {
        done = true;
        continue;
      } else if (k == ' ') {
        out_.door_putc(' ');
      } else {
        chat_wrap_putc(k);
      }
    }
    if (line_.remote() && line_.com_char_ready() != 0) {
      any = true;
      out_.door_set_color(kCallerColor, kBlack);
      const int k = in_.door_getkey();
      if (k == 8) {
        out_.door_printf("\b \b");
      } else if (k == 13) {
        out_.door_printf("\n\n");
      } else if (k == ' ') {
        out_.door_putc(' ');
      } else {
        chat_wrap_putc(k);
      }
    }
    if (!any) {
      line_.line_idle();
    }
  }
  chat_active_ = false;
  out_.door_printf("\nChat mode ended..........\n");
  m_.clock->delay_ms(1000);
  out_.door_clear_screen();
  repaint(chat_save_, false, row, col);
}

void ChatShell::chat_wrap_putc(int c) {
  if (screen_.scr_col() == 80) {
    const int row = screen_.scr_row();
    std::uint8_t cells[160];
    screen_.scr_save(row, 1, row, 80, cells);
    int blank = 0;
    for (int p = 79; p >= 2; --p) {
      if (cells[(p - 1) * 2] == ' ') {
        blank = p;
        break;
      }
    }
    if (blank != 0) {
      for (int i = 0; i < 79 - blank; ++i) {
        out_.door_printf("\b \b");
      }
      out_.door_printf(" \n");
      for (int p = blank + 1; p <= 79; ++p) {
        out_.door_putc(cells[(p - 1) * 2]);
      }
    }
  }
  out_.door_putc(c);
}

}  // namespace satchel::doorkit
