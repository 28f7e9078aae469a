// Two nodes of the BBS as two real processes on the same files, for the
// store's cross-process tests: each forked node has its own machine and
// store (nothing open is shared with the test), loads the store, and starts
// its work when both are ready, so the two really run at the same time.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "store/data_store.h"
#include "store/file_access.h"

namespace satchel::store::testing {

// The waiting policy's pauses (a second each) pass for real but a thousand
// times faster: two processes do wait for each other's locks and opens,
// without the test taking minutes, and the policy's attempt counts stay.
class QuickClock final : public platform::Clock {
public:
  platform::DosDateTime now() override { return inner_.now(); }
  std::uint32_t bios_ticks() override { return inner_.bios_ticks(); }
  std::int32_t processor_clock() override { return inner_.processor_clock(); }
  std::int64_t monotonic_ms() override { return inner_.monotonic_ms(); }
  void delay_ms(std::uint32_t ms) override {
    inner_.delay_ms(ms);
    std::this_thread::sleep_for(std::chrono::microseconds(ms));
  }

private:
  platform::VirtualClock inner_;
};

// What a node does once released; `node` is 1 or 2. Its result is the
// node's exit code (0 = all went as expected).
using NodeWork = std::function<int(DataStore &store, int node)>;

// Forks a node. It loads the store and opens the conference file, reports
// on `ready_fd`, waits for a byte on `start_fd` and then runs `work`; its
// exit code is what `work` returns (10 when the program ended through the
// store).
inline pid_t start_node(const std::string &main_dir, int ready_fd, int start_fd, int node,
                        const NodeWork &work) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  int code = 10;
  {
    auto machine = platform::Machine::virtual_machine();
    machine->clock = std::make_unique<QuickClock>();
    FileAccess files(*machine);
    DataStore store(files, main_dir);
    try {
      store.store_load();
      store.mconf_open();
      char go = 'r';
      if (::write(ready_fd, &go, 1) == 1 && ::read(start_fd, &go, 1) == 1) {
        code = work(store, node);
      }
    } catch (const platform::ProgramExit &) {
      // Say so on the ready pipe too, or the parent would wait for ever.
      const char failed = 'f';
      (void)!::write(ready_fd, &failed, 1);
      std::fprintf(stderr, "node stopped: %s\n", machine->console_log.c_str());
      code = 10;
    }
  }
  ::_exit(code);
}

// Runs two nodes on the BBS in `main_dir`, released at the same instant
// once both are ready (each on a pipe of its own, so neither waits for the
// other to be woken); both must end with 0.
inline void race_two_nodes(const std::string &main_dir, const NodeWork &work) {
  int ready[2];
  int start_a[2];
  int start_b[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(start_a), 0);
  ASSERT_EQ(::pipe(start_b), 0);
  const pid_t a = start_node(main_dir, ready[1], start_a[0], 1, work);
  const pid_t b = start_node(main_dir, ready[1], start_b[0], 2, work);
  ::close(ready[1]);
  char both[2] = {0, 0};
  const ssize_t got = ::read(ready[0], both, 1) + ::read(ready[0], both + 1, 1);
  ::close(ready[0]);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(both[0], 'r');
  EXPECT_EQ(both[1], 'r');
  const char go = 'g';
  EXPECT_EQ(::write(start_a[1], &go, 1) + ::write(start_b[1], &go, 1), 2);
  for (int fd : {start_a[0], start_a[1], start_b[0], start_b[1]}) {
    ::close(fd);
  }
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace satchel::store::testing
