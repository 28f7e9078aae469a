// Bounded waits for tests that drive real processes: every wait has a limit,
// and between looks it blocks (a poll of the program's output, or a pause),
// so no wait spins.
#pragma once

#include <chrono>
#include <functional>

namespace satchel::testkit {

using WaitClock = std::chrono::steady_clock;
// How long a test waits for a real program before it gives up.
inline constexpr std::chrono::seconds kWaitLimit{20};

// Runs `step` until `done` holds or `limit` has passed. `step` blocks for a
// short while (reading the program's output with a timeout, say) and
// returns false when nothing more can come. Whether `done` holds at the end.
bool wait_until(const std::function<bool()> &done, const std::function<bool()> &step,
                WaitClock::duration limit = kWaitLimit);

// The same with nothing to read: looks again after each `pause`.
bool wait_until(const std::function<bool()> &done, WaitClock::duration limit = kWaitLimit,
                std::chrono::milliseconds pause = std::chrono::milliseconds(20));

}  // namespace satchel::testkit
