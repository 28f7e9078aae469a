/*
 * Checks that the virtual clock's readings move together when time passes and part when only the
 * time of day is set. Those cases can expect exact values, since nothing but the calls made here
 * moves that clock; the host's clock can only be held to ranges.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace satchel::platform {
namespace {

TEST(VirtualClock, DelaysAdvanceTimeAndCrossMidnight) {
  VirtualClock clock(DosDateTime{2026, 12, 31, 23, 59, 58, 0, 4});
  EXPECT_EQ(clock.now().seconds_of_day(), 23 * 3600 + 59 * 60 + 58);
  clock.delay_ms(3000);
  const DosDateTime t = clock.now();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.seconds_of_day(), 1);
  EXPECT_EQ(t.weekday, 5);  // 2027-01-01 is a Friday
  EXPECT_EQ(clock.slept_ms(), 3000);
  EXPECT_EQ(clock.delay_calls(), 1);
}

TEST(VirtualClock, TicksRunAtEighteenPointTwoHertz) {
  VirtualClock clock(DosDateTime{2026, 12, 16, 0, 0, 0, 0, 3});
  EXPECT_EQ(clock.bios_ticks(), 0u);
  EXPECT_EQ(clock.processor_clock(), 0);
  clock.advance_ms(10000);
  EXPECT_EQ(clock.processor_clock(), 182);  // 10 s * 18.2065
  EXPECT_EQ(clock.bios_ticks(), 182u);
  EXPECT_EQ(clock.monotonic_ms(), 10000);
  EXPECT_EQ(clock.slept_ms(), 0);  // advancing is not sleeping
}

TEST(VirtualClock, BiosTicksWrapAtMidnight) {
  VirtualClock clock(DosDateTime{2026, 12, 16, 23, 59, 59, 99, 3});
  EXPECT_LT(clock.bios_ticks(), kTicksPerDay);
  clock.advance_ms(20);
  // 23:59:59.99 plus 20 ms is 00:00:00.01, about 0.18 of a tick, which truncates to 0.
  EXPECT_LT(clock.bios_ticks(), 2u);
}

TEST(VirtualClock, SteppingTheTimeOfDayLeavesTheMonotonicSideAlone) {
  VirtualClock clock(DosDateTime{2026, 10, 25, 2, 30, 0, 0, 0});
  clock.advance_ms(1000);
  clock.step_time_of_day_ms(-3600 * 1000);  // clocks go back an hour
  EXPECT_EQ(clock.now().seconds_of_day(), 3600 + 30 * 60 + 1);
  EXPECT_EQ(clock.monotonic_ms(), 1000);
  // One second is 18.2 ticks, truncated to 18; the step back of an hour adds nothing here.
  EXPECT_EQ(clock.processor_clock(), 18);
  clock.step_time_of_day_ms(2 * 3600 * 1000);
  // Steps add up: -1 h and +2 h leave +1 h, so 02:30:01 reads as 03:30:01.
  EXPECT_EQ(clock.now().seconds_of_day(), 3 * 3600 + 30 * 60 + 1);
  EXPECT_EQ(clock.monotonic_ms(), 1000);
}

TEST(RealClock, GivesAPlausibleDate) {
  RealClock clock;
  const DosDateTime t = clock.now();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_LT(clock.bios_ticks(), kTicksPerDay);
}

}  // namespace
}  // namespace satchel::platform
