// Input and time limits: door_getkey merges the caller's bytes with the
// sysop's keys and is where carrier loss, the time limit and the inactivity
// time-out end the door; the elapsed-time clock they are measured on.
#pragma once

#include <cstdint>

#include "doorkit/door_info.h"
#include "doorkit/line.h"
#include "doorkit/multitasker.h"
#include "doorkit/output.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace satchel::doorkit {

class StatusLine;

class Input {
 public:
  Input(platform::Machine &machine, screen::Screen &screen, DoorInfo &info, ComLine &line, Output &output,
        StatusLine &status, Multitasker &multitasker)
      : m_(machine),
        screen_(screen),
        info_(info),
        line_(line),
        out_(output),
        status_(status),
        mt_(multitasker) {}

  int door_getkey();
  int door_kbhit();
  char *door_gets(char *buffer, int size);
  // A pass of a wait to send to the caller, `stuck_ms` after his line
  // stopped taking output: ends the door as door_getkey does when his time
  // or the inactivity limit runs out meanwhile; false once the door is
  // ending, so its last words never wait for a line that takes nothing.
  bool door_send_wait(std::int64_t stuck_ms);
  [[nodiscard]] std::int16_t door_time_on() const;
  [[nodiscard]] std::int16_t door_time_left() const;
  // Sets start_time to the time of day now and starts the elapsed-time
  // count from this moment on the machine's monotonic clock: time on, time
  // left and inactivity are measured there, so a clock set forward or back
  // (daylight saving, a time correction) changes none of them.
  void door_start_clock();

 private:
  [[noreturn]] void timed_out(const char *message);

  platform::Machine &m_;
  screen::Screen &screen_;
  // start_time is set here; the time limit is read.
  DoorInfo &info_;
  ComLine &line_;
  Output &out_;
  StatusLine &status_;
  Multitasker &mt_;
  // The monotonic clock's reading at start_time.
  std::int64_t start_ms_ = 0;
  // Set when a limit ends the door: output no longer waits for the line.
  bool send_given_up_ = false;
};

}  // namespace satchel::doorkit
