/*
 * Alternates looking and stepping until done or out of time; the pausing form supplies a sleep as
 * its step.
 */
#include "testkit/wait.h"

#include <poll.h>

namespace satchel::testkit {

bool wait_until(const std::function<bool()> &done, const std::function<bool()> &step,
                WaitClock::duration limit) {
  const auto end = WaitClock::now() + limit;
  while (!done()) {
    if (WaitClock::now() >= end || !step()) {
      // The last step may have brought the result even as it returned false, so look once more.
      return done();
    }
  }
  return true;
}

bool wait_until(const std::function<bool()> &done, WaitClock::duration limit,
                std::chrono::milliseconds pause) {
  const int ms = static_cast<int>(pause.count());
  return wait_until(
      done,
      [ms] {
        ::poll(nullptr, 0, ms);
        return true;
      },
      limit);
}

}  // namespace satchel::testkit
