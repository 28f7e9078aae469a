// Two nodes of the BBS as two real processes on the same files, for the
// store's cross-process tests: each forked node has its own machine and
// store (nothing open is shared with the test), loads the store, and starts
// its work when both are ready, so the two really run at the same time.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "platform/machine.h"
#include "store/data_store.h"
#include "store/file_access.h"

namespace satchel::store::testing {

// The two nodes' shared state, in memory both processes map: a generation
// counter bumped at every event (a node starts a pause, finishes a step of
// its work, or ends), and whether each node is pausing or done.
struct RaceBoard {
  std::atomic<std::uint32_t> generation{0};
  std::atomic<int> pausing[3]{};
  std::atomic<int> done[3]{};

  // Bumps the generation and wakes every waiter; the new generation.
  std::uint32_t bump() {
    const std::uint32_t now = generation.fetch_add(1) + 1;
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&generation), FUTEX_WAKE, INT32_MAX, nullptr,
              nullptr, 0);
    return now;
  }
  // Blocks until the generation is no longer `seen`. A wait is given up
  // after a fifth of a second all the same: on a machine so busy that the
  // other node is not scheduled for that long, or in an order of events
  // the board does not foresee, the nodes go on instead of hanging; the
  // verdict of a race never depends on this bound, only its speed.
  void wait_past(std::uint32_t seen) {
    timespec limit{};
    ::clock_gettime(CLOCK_MONOTONIC, &limit);
    limit.tv_nsec += 200'000'000;
    if (limit.tv_nsec >= 1'000'000'000) {
      limit.tv_nsec -= 1'000'000'000;
      limit.tv_sec += 1;
    }
    while (generation.load() == seen) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec > limit.tv_sec || (now.tv_sec == limit.tv_sec && now.tv_nsec >= limit.tv_nsec)) {
        return;
      }
      timespec left{limit.tv_sec - now.tv_sec, limit.tv_nsec - now.tv_nsec};
      if (left.tv_nsec < 0) {
        left.tv_nsec += 1'000'000'000;
        left.tv_sec -= 1;
      }
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&generation), FUTEX_WAIT, seen, &left, nullptr,
                0);
    }
  }
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// The nodes' clock: virtual, and a pause never sleeps. A pausing node waits
// for the other node to do something that could free what it waits for (end
// a step of its work, pause too, or end; at most a fifth of a second of
// real time) and then its second has passed. So
// the store's budget of attempts counts the other node's steps, not real
// time: a node held up for good gives up after its attempts however slow or
// busy the machine is, and one merely behind another never does.
class RaceClock final : public platform::Clock {
 public:
  RaceClock(RaceBoard &board, int node) : board_(board), node_(node) {}
  platform::DosDateTime now() override { return inner_.now(); }
  std::uint32_t bios_ticks() override { return inner_.bios_ticks(); }
  std::int32_t processor_clock() override { return inner_.processor_clock(); }
  std::int64_t monotonic_ms() override { return inner_.monotonic_ms(); }
  void delay_ms(std::uint32_t ms) override {
    inner_.delay_ms(ms);
    const int other = 3 - node_;
    board_.pausing[node_].store(1);
    // Any event after our own announcement ends the pause; the other
    // node's events before it were seen by the attempt that failed.
    const std::uint32_t mine = board_.bump();
    if (board_.done[other].load() == 0 && board_.pausing[other].load() == 0) {
      board_.wait_past(mine);
    }
    board_.pausing[node_].store(0);
  }

 private:
  RaceBoard &board_;
  int node_;
  platform::VirtualClock inner_;
};

// This node's board and number, in a forked node.
inline RaceBoard *&race_board() {
  static RaceBoard *board = nullptr;
  return board;
}
inline int &race_node() {
  static int node = 0;
  return node;
}

// Called by a node's work between its operations (it holds nothing then):
// the other node, if it is pausing, gets its turn before this one goes on.
inline void node_step() {
  RaceBoard *board = race_board();
  if (board == nullptr) {
    return;
  }
  const int other = 3 - race_node();
  const bool other_waits = board->pausing[other].load() != 0;
  const std::uint32_t mine = board->bump();
  if (other_waits && board->done[other].load() == 0) {
    board->wait_past(mine);
  }
}

// What a node does once released; `node` is 1 or 2. Its result is the
// node's exit code (0 = all went as expected).
using NodeWork = std::function<int(DataStore &store, int node)>;

// Forks a node. It loads the store and opens the conference file, reports
// on `ready_fd`, waits for a byte on `start_fd` and then runs `work`; its
// exit code is what `work` returns (10 when the program ended through the
// store).
inline pid_t start_node(const std::string &main_dir, int ready_fd, int start_fd, int node,
                        const NodeWork &work, RaceBoard &board) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  int code = 10;
  race_board() = &board;
  race_node() = node;
  {
    auto machine = platform::Machine::virtual_machine();
    machine->clock = std::make_unique<RaceClock>(board, node);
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
  board.done[node].store(1);
  board.bump();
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
  void *shared =
      ::mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  RaceBoard *board = new (shared) RaceBoard;
  const pid_t a = start_node(main_dir, ready[1], start_a[0], 1, work, *board);
  const pid_t b = start_node(main_dir, ready[1], start_b[0], 2, work, *board);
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
  ::munmap(shared, sizeof(RaceBoard));
}

}  // namespace satchel::store::testing
