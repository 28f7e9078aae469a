// The sysop's status line in rows 24-25 and the sysop's keys.
#include "doorkit/status_line.h"

#include <cstdio>
#include <cstring>

#include "doorkit/chat.h"
#include "doorkit/input.h"
#include "platform/decimal.h"

namespace satchel::doorkit {

// Redraws both rows from the current state, then puts the cursor back where it was. The cursor
// ends up shown even if it was off before the call.
void StatusLine::door_status_line() {
  screen_.scr_cursor_off();
  const int row = screen_.scr_row();
  const int col = screen_.scr_col();
  // Blanking both rows first removes the other layout and any longer text, since the writes below
  // cover only part of each row.
  screen_.scr_fill(24, 1, 25, 80, ' ', 0x70);
  char text[64];
  if (!help_shown_) {
    const int time_on = input_.door_time_on();
    screen_.scr_write(24, 2, info_.user_name);
    // Centres the title on column 40: 11 characters start at 40 - 5 = 35.
    screen_.scr_write(24, 40 - static_cast<int>(std::strlen(info_.title) / 2), info_.title);
    std::snprintf(text, sizeof text, "Time On  : %3d", time_on);
    screen_.scr_write(24, 66, text);
    std::snprintf(text, sizeof text, "Security Level: %d", info_.security);
    screen_.scr_write(25, 2, text);
    screen_.scr_write(25, 33, "[HOME] For Help");
    if (info_.baud != 0) {
      std::snprintf(text, sizeof text, "(%ld)", static_cast<long>(info_.baud));
    } else {
      std::snprintf(text, sizeof text, "(LOCAL)");
    }
    screen_.scr_write(25, 55 - static_cast<int>(std::strlen(text) / 2), text);
    // The difference may be negative: a limit of -2 with no time used shows -2.
    std::snprintf(text, sizeof text, "Time Left: %3d", info_.time_limit - time_on);
    screen_.scr_write(25, 66, text);
  } else {
    screen_.scr_write(24, 2, "[F6] Take 5 Minutes");
    screen_.scr_write(24, 30, "[ALT]+[D] Drop To DOS");
    screen_.scr_write(24, 65, "[F9] Quit Door");
    screen_.scr_write(25, 2, "[F7] Give 5 Minutes");
    screen_.scr_write(25, 30, "[F10] Chat Mode");
  }
  screen_.scr_gotorc(row, col);
  screen_.scr_cursor_on();
}

int StatusLine::door_local_key() {
  const int key = screen_.kbd_get();
  // Plain characters lie below 256 and go straight back; only extended codes reach the switch.
  if (key < 256) {
    return key;
  }
  switch (key) {
    case kKeyAltD:
      if (dos_shell_key_) {
        dos_shell_key_();
      }
      return 0;
    case kKeyF6:
      // The limit may pass below zero: 8 becomes 3, then -2. The redraw shows the new minutes at
      // once.
      info_.time_limit = platform::clamp16(info_.time_limit - 5);
      door_status_line();
      return 0;
    case kKeyF7:
      info_.time_limit = platform::clamp16(info_.time_limit + 5);
      door_status_line();
      return 0;
    // There is no return here because exit_program does not come back; if it did, control would
    // run on into the F10 case.
    case kKeyF9: m_.exits.exit_program(0);
    case kKeyF10:
      if (!chat_.chat_active() && chat_key_) {
        chat_key_();
      }
      return 0;
    case kKeyHome:
      help_shown_ = !help_shown_;
      door_status_line();
      return 0;
    default: return key;
  }
}

}  // namespace satchel::doorkit
