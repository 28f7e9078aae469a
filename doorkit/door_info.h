// The caller and the line: one record, owned by the door kit, filled at
// start-up from the door config file and the BBS's drop file (or a local
// logon) and read by the whole application afterwards (DoorKit::info).
#pragma once

#include <cstddef>
#include <cstdint>

namespace satchel::doorkit {

// Text fields hold at most this many characters (plus the NUL).
inline constexpr std::size_t kTextMax = 80;

struct DoorTime {
  std::int16_t hour = 0;
  std::int16_t minute = 0;
  std::int16_t second = 0;
};

struct DoorInfo {
  char user_name[kTextMax + 1] = {};
  char first_name[kTextMax + 1] = {};
  char title[kTextMax + 1] = {};  // set by the application before door_init
  char city[kTextMax + 1] = {};
  char phone[kTextMax + 1] = {};
  char cfg_text3[kTextMax + 1] = {};
  char cfg_text4[kTextMax + 1] = {};
  char alias[kTextMax + 1] = {};
  std::int16_t ansi = 1;
  std::int16_t security = 0;
  std::int16_t time_limit = 60;  // minutes from start_time
  std::int16_t node = 1;
  std::int16_t reliable = 0;
  std::int32_t baud = 0;  // 0: local use, no serial I/O
  std::int32_t locked_baud = 0;
  std::int16_t irq = 0;
  // Upper-cased, always ending in a backslash: 80 characters of the config
  // line and the backslash appended to it.
  char dropfile_dir[kTextMax + 2] = {};
  std::int16_t com_port = 0;
  DoorTime start_time;
};

// The drop-file kind, from line 1 of the door config file.
enum class BbsType { gap, pcb, sf, rbbs, wc, harbor, wwiv, door32 };

}  // namespace satchel::doorkit
