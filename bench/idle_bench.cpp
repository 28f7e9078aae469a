// How much CPU the door uses while it waits for a key: a real machine with
// its console on a pseudo-terminal, door_getkey waiting for 10 seconds of
// real time until a key arrives. Prints the process's CPU time over that
// span as a share of one core.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace {

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace satchel;
  const double wait_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

  int master = -1;
  int slave = -1;
  char name[256] = {};
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (::openpty(&master, &slave, name, nullptr, &size) != 0) {
    std::perror("openpty");
    return 1;
  }
  ::setenv("SATCHEL_CONSOLE", name, 1);

  auto machine = platform::Machine::real();
  if (!machine->host_console) {
    std::fprintf(stderr, "no console on %s\n", name);
    return 1;
  }
  screen::Screen screen(*machine);
  doorkit::DoorKit kit(*machine, screen);
  kit.set_title("Satchel 8.1");
  doorkit::DoorInfo info = kit.info();
  std::strcpy(info.user_name, "IDLE CALLER");
  // The time on is counted from door_init, which this bench does not run,
  // so it counts from the machine's start: the limit is set past any uptime
  // so that the wait ends with the key, not with "your time has expired".
  info.time_limit = 32767;
  kit.multitasker().mt_detect();
  screen.scr_init();
  const platform::DosDateTime now = machine->clock->now();
  info.start_time = {static_cast<std::int16_t>(now.hour), static_cast<std::int16_t>(now.minute),
                     static_cast<std::int16_t>(now.second)};
  kit.set_info(info);
  kit.status().door_status_line();

  // The sysop's side of the terminal: takes whatever the door draws and
  // presses a key when the time is up.
  std::atomic<bool> done{false};
  std::thread sysop([&] {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait_seconds * 1000));
    char buf[4096];
    bool pressed = false;
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        [[maybe_unused]] const ssize_t n = ::read(master, buf, sizeof buf);
      }
      if (!pressed && std::chrono::steady_clock::now() >= end) {
        [[maybe_unused]] const ssize_t n = ::write(master, "x", 1);
        pressed = true;
      }
    }
  });

  const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double real0 = seconds(CLOCK_MONOTONIC);
  const int key = kit.door_getkey();
  const double real = seconds(CLOCK_MONOTONIC) - real0;
  const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  done = true;
  sysop.join();

  std::printf("door_getkey waited %.2f s of real time for key '%c'\n", real, key);
  std::printf("CPU used: %.1f ms = %.3f%% of one core (budget 1%%)\n", cpu * 1000.0, 100.0 * cpu / real);
  machine->host_console->restore();
  ::close(slave);
  ::close(master);
  return 0;
}
