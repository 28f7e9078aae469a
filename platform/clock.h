// The machine's clock: time of day and date as DOS reports them, the BIOS
// tick counter (18.2 Hz), the run-time library's processor clock and delays.
// RealClock reads the host; VirtualClock is advanced by tests, and its delays
// advance it instantly, so a three-minute time-out runs in microseconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <utility>

namespace satchel::platform {

// A moment as DOS gives it: local date and time of day.
struct DosDateTime {
  int year = 1980;     // four digits
  int month = 1;       // 1-12
  int day = 1;         // 1-31
  int hour = 0;        // 0-23
  int minute = 0;      // 0-59
  int second = 0;      // 0-59
  int hundredths = 0;  // 0-99
  int weekday = 2;     // 0 = Sunday

  // Seconds since midnight (hour * 3600 + minute * 60 + second).
  [[nodiscard]] std::int32_t seconds_of_day() const { return hour * 3600 + minute * 60 + second; }
};

// The local date and time of a host moment, as DOS reports it (hundredths 0).
DosDateTime local_date_time(std::time_t t);

// The BIOS timer runs at 1193180 / 65536 = 18.2065 ticks per second and
// wraps at midnight after 0x1800B0 ticks.
inline constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;

class Clock {
 public:
  virtual ~Clock() = default;

  // Local date and time of day.
  virtual DosDateTime now() = 0;
  // BIOS tick counter at 0040:006C: ticks since midnight.
  virtual std::uint32_t bios_ticks() = 0;
  // The run-time library's processor clock: ticks at 18.2 Hz since the
  // program started (clock() with CLK_TCK 18.2).
  virtual std::int32_t processor_clock() = 0;
  // Milliseconds on a monotonic scale, for measuring spans: elapsed time
  // (time on, time left, inactivity) is measured here, never on the time of
  // day, which may jump.
  virtual std::int64_t monotonic_ms() = 0;
  // Wait the given number of milliseconds, or as much of them as the pause
  // limit allows; a wait the machine is woken from ends early: a pause
  // never outlives a signal to end.
  virtual void delay_ms(std::uint32_t ms) = 0;

  // What a delay asks before it waits (with the length it wants) and after
  // (with 0): how long it may wait. The machine ends the door there when it
  // was asked to end (so the limit need not return), and keeps the pauses
  // of an ending short.
  void set_pause_limit(std::function<std::uint32_t(std::uint32_t)> limit) { pause_limit_ = std::move(limit); }

 protected:
  [[nodiscard]] std::uint32_t limit_pause(std::uint32_t ms) const {
    return pause_limit_ ? pause_limit_(ms) : ms;
  }

 private:
  std::function<std::uint32_t(std::uint32_t)> pause_limit_;
};

class RealClock final : public Clock {
 public:
  // A delay ends early once `wake_fd` (when not -1) is readable.
  explicit RealClock(int wake_fd = -1);
  DosDateTime now() override;
  std::uint32_t bios_ticks() override;
  std::int32_t processor_clock() override;
  std::int64_t monotonic_ms() override;
  void delay_ms(std::uint32_t ms) override;

 private:
  std::int64_t start_ms_;
  int wake_fd_;
};

// A clock that moves only when told to. It starts at the given local moment;
// delays advance it by exactly the delay. Its time of day can also be stepped
// on its own, as a host's clock is set.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(const DosDateTime &start = DosDateTime{2026, 12, 16, 9, 0, 0, 0, 3});

  DosDateTime now() override;
  std::uint32_t bios_ticks() override;
  std::int32_t processor_clock() override;
  std::int64_t monotonic_ms() override;
  void delay_ms(std::uint32_t ms) override;

  // Time passes: both the time of day and the monotonic side move.
  void advance_ms(std::int64_t ms);
  // The time of day is set forward or back (a daylight-saving change, a
  // correction by the time service) while no time passes: only the time of
  // day moves.
  void step_time_of_day_ms(std::int64_t ms) { wall_step_ms_ += ms; }
  // Total of all delays asked for so far (each delay_ms adds its length).
  [[nodiscard]] std::int64_t slept_ms() const { return slept_ms_; }
  [[nodiscard]] int delay_calls() const { return delay_calls_; }

 private:
  std::int64_t epoch_ms_;  // local wall time at construction, ms since 1970 (as if UTC)
  std::int64_t elapsed_ms_ = 0;
  std::int64_t wall_step_ms_ = 0;  // steps of the time of day so far
  std::int64_t slept_ms_ = 0;
  int delay_calls_ = 0;
};

}  // namespace satchel::platform
