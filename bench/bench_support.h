// What the whole-process benchmarks share: the clocks they read, how the
// bench caller of a large sample BBS is set up, and how they print a figure
// (one "key value" line each, which scripts/bench.sh gathers into its table).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "store/records.h"

namespace satchel::bench {

// Seconds on a clock: CLOCK_PROCESS_CPUTIME_ID is the process's own CPU
// time, which other programs on a busy machine disturb far less than the
// time on the wall (CLOCK_MONOTONIC).
inline double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A span measured on both clocks.
struct Span {
  double cpu = 0;
  double wall = 0;
};

class Stopwatch {
 public:
  Stopwatch() : cpu0_(seconds(CLOCK_PROCESS_CPUTIME_ID)), wall0_(seconds(CLOCK_MONOTONIC)) {}
  [[nodiscard]] Span elapsed() const {
    return {seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0_, seconds(CLOCK_MONOTONIC) - wall0_};
  }

 private:
  double cpu0_;
  double wall0_;
};

// The best of several rounds, on each clock separately.
inline Span best(const std::vector<Span> &rounds) {
  Span b{1e30, 1e30};
  for (const Span &s : rounds) {
    b.cpu = s.cpu < b.cpu ? s.cpu : b.cpu;
    b.wall = s.wall < b.wall ? s.wall : b.wall;
  }
  return b;
}

// Runs `round` once to warm up and then `rounds` times (just once when
// `rounds` is 0); the best of the rounds after the warm-up.
template <typename Round>
Span best_of_rounds(int rounds, Round &&round) {
  std::vector<Span> spans;
  for (int r = 0; r <= rounds; ++r) {
    const Stopwatch watch;
    round();
    if (r > 0 || rounds == 0) {
      spans.push_back(watch.elapsed());
    }
  }
  return best(spans);
}

inline void figure(const char *key, double value) { std::printf("%s %.6f\n", key, value); }
inline void figure(const char *key, std::int64_t value) {
  std::printf("%s %lld\n", key, static_cast<long long>(value));
}
// A span as the figures "<prefix>.cpu" and "<prefix>.wall".
inline void figures(const std::string &prefix, const Span &span) {
  figure((prefix + ".cpu").c_str(), span.cpu);
  figure((prefix + ".wall").c_str(), span.wall);
}

// Peak resident memory of this process so far, in KiB.
inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The bench caller's download: every fourth conference queued (50 of a BBS
// of 200), each with this many messages left after the caller's last-read
// pointer, so that a packet limit of 30,000 is reached in the last of them.
inline constexpr int kQueueEvery = 4;
inline constexpr int kNewPerConference = 640;
inline constexpr int kPacketLimit = 30000;

[[noreturn]] inline void die(const std::string &what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(2);
}

inline std::vector<std::uint8_t> read_whole(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    die("cannot open " + path);
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace satchel::bench
