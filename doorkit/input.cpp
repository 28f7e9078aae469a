// Input and time limits: door_getkey merges the caller's bytes with the
// sysop's keys and is where carrier loss, the time limit and the inactivity
// time-out end the door.
#include "doorkit/input.h"
#include "doorkit/colours.h"

#include <cstring>

#include "doorkit/status_line.h"
#include "platform/decimal.h"

namespace satchel::doorkit {
namespace {

constexpr std::int64_t kInactivityStep = 60;
constexpr int kStrikes = 3;

}  // namespace

std::int16_t Input::door_time_on() const {
  // Whole seconds since start_time on the monotonic clock (so a start at
  // 23:59:30 is one minute on at 00:00:35), in whole minutes.
  const std::int64_t elapsed = (m_.clock->monotonic_ms() - start_ms_) / 1000;
  return static_cast<std::int16_t>(elapsed / 60);
}

void Input::door_start_clock() {
  const platform::DosDateTime now = m_.clock->now();
  info_.start_time.hour = static_cast<std::int16_t>(now.hour);
  info_.start_time.minute = static_cast<std::int16_t>(now.minute);
  info_.start_time.second = static_cast<std::int16_t>(now.second);
  start_ms_ = m_.clock->monotonic_ms();
}

std::int16_t Input::door_time_left() const { return platform::clamp16(info_.time_limit - door_time_on()); }

void Input::timed_out(const char *message) {
  // The last words go out if the line takes them; they never wait for it.
  send_given_up_ = true;
  out_.door_set_color(kYellow, kBlack);
  out_.door_printf("%s", message);
  m_.clock->delay_ms(1000);
  m_.exits.exit_program(0);
}

bool Input::door_send_wait(std::int64_t stuck_ms) {
  if (send_given_up_) {
    return false;  // the door is ending: nothing more waits for the line
  }
  // Output the caller does not take counts as input that does not come: a
  // caller who stops reading must not hold the node past his limits. Three
  // strikes of more than a minute each, as for an idle caller.
  if (stuck_ms / 1000 >= kStrikes * (kInactivityStep + 1)) {
    timed_out("\nKeyboard input time has expired!\n");
  }
  if (door_time_left() < 1) {
    timed_out("\nSorry, your time has expired!\n");
  }
  return true;
}

int Input::door_getkey() {
  for (;;) {
    // Inactivity in whole seconds on the monotonic clock.
    const auto seconds_now = [this] { return m_.clock->monotonic_ms() / 1000; };
    std::int64_t last = seconds_now();
    status_.door_status_line();
    if (line_.remote() && line_.com_carrier() == 0) {
      m_.exits.exit_program(0);
    }
    int strikes = 0;
    while (screen_.kbd_hit() == 0 && !(line_.remote() && line_.com_char_ready() != 0)) {
      if (line_.remote() && line_.com_carrier() == 0) {
        m_.exits.exit_program(0);
      }
      if (seconds_now() - last > kInactivityStep) {
        status_.door_status_line();
        last = seconds_now();
        if (++strikes >= kStrikes) {
          timed_out("\nKeyboard input time has expired!\n");
        }
      }
      if (door_time_left() < 1) {
        timed_out("\nSorry, your time has expired!\n");
      }
      mt_.mt_release();
    }
    if (screen_.kbd_hit() != 0) {
      const int key = status_.door_local_key();
      if (key != 0) {
        return key;
      }
      continue;  // a sysop key was served: start afresh
    }
    return line_.com_getc();
  }
}

int Input::door_kbhit() {
  if (screen_.kbd_hit() != 0) {
    return 1;
  }
  return line_.remote() && line_.com_char_ready() != 0 ? 1 : 0;
}

char *Input::door_gets(char *buffer, int size) {
  if (size < 1) {
    return buffer;  // no room even for the terminating NUL
  }
  buffer[0] = '\0';
  int len = 0;
  for (;;) {
    const int key = door_getkey();
    if (key == 8) {
      if (len > 0) {
        buffer[--len] = '\0';
        out_.door_printf("\b \b");
      }
    } else if (key == 13) {
      out_.door_putc('\n');
      return buffer;
    } else if (len < size - 1) {
      buffer[len++] = static_cast<char>(key & 0xFF);
      buffer[len] = '\0';
      out_.door_putc(key & 0xFF);
    }
  }
}

}  // namespace satchel::doorkit
