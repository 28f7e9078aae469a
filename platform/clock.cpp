/*
 * Two clocks produce DOS time: one reads the host's system and steady clocks, the other does
 * calendar arithmetic on its own millisecond counters. In both, the BIOS ticks come from now() and
 * so follow a changed time of day, while the processor clock and monotonic time do not. Both
 * delays consult the pause limit before waiting and again afterwards.
 */
#include "platform/clock.h"

#include <poll.h>

#include <chrono>
#include <ctime>

namespace satchel::platform {
namespace {

std::int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
  // January and February count as the end of the year before, so the leap day comes last:
  // 1970-01-01 becomes day 306 of year 1969 and gives 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

DosDateTime civil_from_ms(std::int64_t ms) {
  std::int64_t days = ms / 86400000;
  std::int64_t rem = ms % 86400000;
  // Division truncates towards zero, so a moment before 1970 leaves a negative remainder: -1
  // becomes day -1 and 86399999 ms.
  if (rem < 0) {
    rem += 86400000;
    --days;
  }
  DosDateTime t;
  // days % 7 lies in -6 to 6, and adding 11 keeps it positive: day 0 gives 4, day -1 gives 3.
  t.weekday = static_cast<int>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
  t.hour = static_cast<int>(rem / 3600000);
  t.minute = static_cast<int>(rem / 60000 % 60);
  t.second = static_cast<int>(rem / 1000 % 60);
  t.hundredths = static_cast<int>(rem / 10 % 100);
  return t;
}

std::uint32_t ticks_of(const DosDateTime &t) {
  const double seconds = t.seconds_of_day() + t.hundredths / 100.0;
  // 23:59:59.99 gives 1573039, the last tick of the day; a leap second's 23:59:60 would give
  // 1573040, which the remainder turns into 0.
  return static_cast<std::uint32_t>(seconds * kTicksPerSecond) % kTicksPerDay;
}

}  // namespace

RealClock::RealClock(int wake_fd) : start_ms_(steady_ms()), wake_fd_(wake_fd) {}

DosDateTime local_date_time(std::time_t t) {
  std::tm tm{};
  DosDateTime d;
  // A moment that cannot be converted gives the default date, 1980-01-01.
  if (::localtime_r(&t, &tm) == nullptr) {
    return d;
  }
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  d.weekday = tm.tm_wday;
  return d;
}

DosDateTime RealClock::now() {
  using namespace std::chrono;
  // One reading serves both parts, so the hundredths belong to the second they are shown with.
  const auto now = system_clock::now();
  DosDateTime t = local_date_time(system_clock::to_time_t(now));
  t.hundredths = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000 / 10);
  return t;
}

std::uint32_t RealClock::bios_ticks() { return ticks_of(now()); }

std::int32_t RealClock::processor_clock() {
  return static_cast<std::int32_t>(static_cast<double>(steady_ms() - start_ms_) / 1000.0 * kTicksPerSecond);
}

std::int64_t RealClock::monotonic_ms() { return steady_ms(); }

void RealClock::delay_ms(std::uint32_t wanted) {
  const std::uint32_t ms = limit_pause(wanted);
  // A signal that interrupts the sleep only shortens it when it woke the
  // machine; any other goes on sleeping until the deadline.
  const std::int64_t deadline = steady_ms() + ms;
  for (std::int64_t left = ms; left > 0; left = deadline - steady_ms()) {
    pollfd p{wake_fd_, POLLIN, 0};
    // Without a wake descriptor poll gets no entries and only sleeps; after 0 or -1 the loop works
    // out the time left again.
    if (::poll(&p, wake_fd_ >= 0 ? 1 : 0, static_cast<int>(left)) > 0) {
      break;
    }
  }
  (void)limit_pause(0);
}

VirtualClock::VirtualClock(const DosDateTime &start)
    : epoch_ms_(days_from_civil(start.year, start.month, start.day) * 86400000 +
                static_cast<std::int64_t>(start.seconds_of_day()) * 1000 + start.hundredths * 10) {}

DosDateTime VirtualClock::now() { return civil_from_ms(epoch_ms_ + elapsed_ms_ + wall_step_ms_); }

std::uint32_t VirtualClock::bios_ticks() { return ticks_of(now()); }

std::int32_t VirtualClock::processor_clock() {
  return static_cast<std::int32_t>(static_cast<double>(elapsed_ms_) / 1000.0 * kTicksPerSecond);
}

std::int64_t VirtualClock::monotonic_ms() { return elapsed_ms_; }

void VirtualClock::delay_ms(std::uint32_t wanted) {
  const std::uint32_t ms = limit_pause(wanted);
  // The limited length is what passes and is counted, not the wanted one; advance_ms leaves both
  // delay counters alone.
  elapsed_ms_ += ms;
  slept_ms_ += ms;
  ++delay_calls_;
  (void)limit_pause(0);
}

void VirtualClock::advance_ms(std::int64_t ms) { elapsed_ms_ += ms; }

}  // namespace satchel::platform
