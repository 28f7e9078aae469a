// The made-up content of a sample BBS: a small deterministic random number
// generator, user names and aliases, subjects, message texts in the message
// base's line form, and calendar dates as the BBS writes them.
#pragma once

#include <cstdint>
#include <string>

namespace satchel::mkbbs {

// splitmix64: the same seed gives the same BBS on every host and compiler
// (the standard library's distributions are not portable).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0).
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // lo .. hi inclusive.
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  // True with the given chance in percent.
  bool percent(int chance) { return below(100) < chance; }

 private:
  std::uint64_t state_;
};

// The i-th user's name (i from 0), upper case as the BBS keeps names, at
// most 25 characters; distinct for distinct i.
std::string user_name(int i);
// The i-th user's alias, mixed case, at most 25 characters; distinct for
// distinct i.
std::string user_alias(int i);
// A subject of at most 25 characters.
std::string subject_line(Rng &rng);

// A message text in the stored form: lines of at most 127 characters, each
// followed by a NUL, a blank line stored as one blank. About `length` bytes
// (between half and one and a half times), never more than `limit`.
std::string message_text(Rng &rng, int length, int limit);

// Calendar dates: day numbers counted from 1970-01-01.
struct Date {
  int year;
  int month;
  int day;
};
Date date_of_day(std::int64_t days);
std::int64_t day_of_date(Date d);
// "MM-DD-YY".
std::string mm_dd_yy(Date d);

}  // namespace satchel::mkbbs
