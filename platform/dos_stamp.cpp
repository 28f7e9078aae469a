// DOS date and time stamps: local time packed in two 16-bit words, with a
// resolution of two seconds and a range of 1980 to 2107.
#include <ctime>

#include "platform/dos_file.h"

namespace satchel::platform {
namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 1980 + 127;

// Day of the week (0 = Sunday) of a civil date.
int weekday_of(int year, int month, int day) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 1 || month > 12) {
    return 0;
  }
  if (month < 3) {
    --year;
  }
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

}  // namespace

DosStamp to_dos_stamp(const DosDateTime &t) {
  if (t.year < kFirstYear) {
    return DosStamp{static_cast<std::uint16_t>((1 << 5) | 1), 0};
  }
  if (t.year > kLastYear) {
    return DosStamp{static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
                    static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
  }
  DosStamp s;
  s.date =
      static_cast<std::uint16_t>(((t.year - kFirstYear) << 9) | ((t.month & 0x0F) << 5) | (t.day & 0x1F));
  s.time = static_cast<std::uint16_t>(((t.hour & 0x1F) << 11) | ((t.minute & 0x3F) << 5) |
                                      ((t.second / 2) & 0x1F));
  return s;
}

DosDateTime from_dos_stamp(DosStamp stamp) {
  DosDateTime t;
  t.year = kFirstYear + (stamp.date >> 9);
  t.month = (stamp.date >> 5) & 0x0F;
  t.day = stamp.date & 0x1F;
  t.hour = stamp.time >> 11;
  t.minute = (stamp.time >> 5) & 0x3F;
  t.second = (stamp.time & 0x1F) * 2;
  t.hundredths = 0;
  t.weekday = weekday_of(t.year, t.month, t.day);
  return t;
}

DosStamp dos_stamp_from_time(std::time_t t) { return to_dos_stamp(local_date_time(t)); }

std::time_t dos_stamp_to_time(DosStamp stamp) {
  const DosDateTime d = from_dos_stamp(stamp);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  tm.tm_isdst = -1;  // local time as the host's rules have it on that day
  return std::mktime(&tm);
}

}  // namespace satchel::platform
