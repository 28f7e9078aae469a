// The sysop's status line in rows 24-25 and the sysop's keys.
#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"

namespace satchel::doorkit {

void DoorKit::door_status_line() {
  screen_.scr_cursor_off();
  const int row = screen_.scr_row();
  const int col = screen_.scr_col();
  screen_.scr_fill(24, 1, 25, 80, ' ', 0x70);
  char text[64];
  if (help_flag == 0) {
    const int time_on = door_time_on();
    screen_.scr_write(24, 2, door_info.user_name);
    screen_.scr_write(24, 40 - static_cast<int>(std::strlen(door_info.title) / 2), door_info.title);
    std::snprintf(text, sizeof text, "Time On  : %3d", time_on);
    screen_.scr_write(24, 66, text);
    std::snprintf(text, sizeof text, "Security Level: %d", door_info.security);
    screen_.scr_write(25, 2, text);
    screen_.scr_write(25, 33, "[HOME] For Help");
    if (door_info.baud != 0) {
      std::snprintf(text, sizeof text, "(%ld)", static_cast<long>(door_info.baud));
    } else {
      std::snprintf(text, sizeof text, "(LOCAL)");
    }
    screen_.scr_write(25, 55 - static_cast<int>(std::strlen(text) / 2), text);
    std::snprintf(text, sizeof text, "Time Left: %3d", door_info.time_limit - time_on);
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

int DoorKit::door_local_key() {
  const int key = screen_.kbd_get();
  if (key < 256) {
    return key;
  }
  switch (key) {
    case kKeyAltD:
      if (dos_shell_key) {
        dos_shell_key();
      }
      return 0;
    case kKeyF6:
      door_info.time_limit = static_cast<std::int16_t>(door_info.time_limit - 5);
      door_status_line();
      return 0;
    case kKeyF7:
      door_info.time_limit = static_cast<std::int16_t>(door_info.time_limit + 5);
      door_status_line();
      return 0;
    case kKeyF9: m_.exits.exit_program(0);
    case kKeyF10:
      if (chat_active == 0 && chat_key) {
        chat_key();
      }
      return 0;
    case kKeyHome:
      help_flag = help_flag == 0 ? 1 : 0;
      door_status_line();
      return 0;
    default: return key;
  }
}

}  // namespace satchel::doorkit
