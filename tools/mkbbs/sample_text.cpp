/*
 * Makes up the names, subjects, texts and dates that fill a sample BBS. Names and aliases depend
 * only on the index, while subjects and texts draw from the caller's Rng. The number and order of
 * those draws are therefore part of the result: one draw more or less changes everything generated
 * after it from the same Rng. Texts are built from random words joined into sentences, which are
 * then wrapped into NUL-ended lines. The date functions are pure arithmetic and use neither the
 * tables nor the Rng.
 */
#include "tools/mkbbs/sample_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "platform/dos_text.h"

namespace satchel::mkbbs {

namespace {

// The longest entry has 7 letters and the longest in kLast 8, so with the blank a name takes at
// most 16 of its 25 characters and leaves room for a number. user_name has the table size 40
// written into its arithmetic, so resizing either table means changing it there too.
constexpr std::array<std::string_view, 40> kFirst = {
    "JOHN",    "MARY",  "DAVID",   "SUSAN",  "ROBERT",  "LINDA",  "JAMES",   "KAREN", "MICHAEL", "NANCY",
    "WILLIAM", "BETTY", "RICHARD", "HELEN",  "THOMAS",  "SANDRA", "CHARLES", "DONNA", "PAUL",    "CAROL",
    "MARK",    "RUTH",  "GEORGE",  "SHARON", "KENNETH", "LAURA",  "STEVEN",  "SARAH", "EDWARD",  "ANNA",
    "BRIAN",   "JOYCE", "RONALD",  "DIANE",  "KEVIN",   "ALICE",  "JASON",   "JULIE", "FRANK",   "EMMA"};
constexpr std::array<std::string_view, 40> kLast = {
    "SMITH",    "JOHNSON", "WILLIAMS", "BROWN",    "JONES",  "MILLER",  "DAVIS",    "WILSON",
    "ANDERSON", "TAYLOR",  "THOMAS",   "MOORE",    "MARTIN", "JACKSON", "THOMPSON", "WHITE",
    "HARRIS",   "CLARK",   "LEWIS",    "ROBINSON", "WALKER", "YOUNG",   "ALLEN",    "KING",
    "WRIGHT",   "SCOTT",   "GREEN",    "BAKER",    "ADAMS",  "NELSON",  "HILL",     "CAMPBELL",
    "MITCHELL", "ROBERTS", "CARTER",   "PHILLIPS", "EVANS",  "TURNER",  "TORRES",   "PARKER"};
// Each entry here and in kNoun has just one capital, at its start, so an adjective and a noun
// joined without a blank cannot read like another pair.
constexpr std::array<std::string_view, 32> kAdjective = {
    "Silent", "Rusty",  "Lucky",  "Night", "Iron", "Blue",  "Quick",  "Salty", "Wild",   "Gray",  "Lonely",
    "Stormy", "Golden", "Dark",   "Happy", "Sly",  "Red",   "Cosmic", "Old",   "Tidal",  "Misty", "Brave",
    "Cyber",  "Crazy",  "Little", "Big",   "Mad",  "Sunny", "Frosty", "Swift", "Hidden", "Neon"};
constexpr std::array<std::string_view, 32> kNoun = {
    "Wolf",    "Pilot",  "Sailor", "Hacker", "Falcon", "Anchor",  "Ghost", "Rider",
    "Modem",   "Wizard", "Gull",   "Pirate", "Keeper", "Knight",  "Otter", "Comet",
    "Byte",    "Dragon", "Fox",    "Lynx",   "Raven",  "Skipper", "Tiger", "Walrus",
    "Captain", "Heron",  "Badger", "Parrot", "Squid",  "Shark",   "Whale", "Crab"};
constexpr std::array<std::string_view, 24> kTopic = {
    "modems",     "the BBS",    "QWK readers", "the weather", "new files",  "Zmodem",
    "door games", "the sysop",  "netmail",     "old PCs",     "ANSI art",   "fishing",
    "the harbor", "baud rates", "echomail",    "shareware",   "the meetup", "hard disks",
    "music",      "the news",   "programming", "sailing",     "chess",      "pizza"};
constexpr std::array<std::string_view, 8> kSubjectLead = {"About ",     "Question on ", "Re ", "Thoughts on ",
                                                          "Help with ", "News: ",       "",    "More "};
// No word is longer than 8 letters, so even with an end mark it fits the narrowest line
// message_text uses, and wrapping never has to split one.
constexpr std::array<std::string_view, 96> kWord = {
    "the",     "a",       "and",     "to",      "of",       "in",     "is",       "it",      "that",
    "for",     "you",     "was",     "on",      "with",     "as",     "have",     "be",      "at",
    "this",    "but",     "by",      "from",    "they",     "we",     "modem",    "board",   "file",
    "message", "packet",  "reply",   "upload",  "download", "sysop",  "caller",   "night",   "line",
    "door",    "mail",    "program", "disk",    "think",    "know",   "said",     "called",  "found",
    "tried",   "works",   "fast",    "slow",    "new",      "old",    "good",     "great",   "strange",
    "really",  "never",   "always",  "maybe",   "today",    "again",  "still",    "just",    "about",
    "after",   "before",  "while",   "because", "some",     "every",  "other",    "first",   "last",
    "harbor",  "boat",    "tide",    "coffee",  "weekend",  "friend", "computer", "screen",  "keyboard",
    "number",  "error",   "problem", "answer",  "question", "idea",   "story",    "reading", "writing",
    "waiting", "sending", "getting", "running", "looking",  "posting"};

std::string capitalized(std::string_view word) {
  std::string s(word);
  if (!s.empty()) {
    s[0] = platform::dos_toupper(s[0]);
  }
  return s;
}

std::string sentence(Rng &rng) {
  const int words = rng.between(4, 14);
  std::string s;
  for (int w = 0; w < words; ++w) {
    const std::string_view word = kWord[static_cast<std::size_t>(rng.below(kWord.size()))];
    if (w == 0) {
      s += capitalized(word);
    } else {
      s += ' ';
      s += word;
    }
  }
  // Three of the five entries are full stops, so about 60 percent of the sentences end with one.
  static constexpr char kEnd[] = {'.', '.', '.', '?', '!'};
  s += kEnd[rng.below(5)];
  return s;
}

}  // namespace

// Treats i as a number in base 40: the last digit picks the first name, the next one the surname.
// Index 41 gives MARY JOHNSON. After 1600 pairs a number keeps names distinct, so 1600 gives JOHN
// SMITH 2. i must not be negative, or the table index goes out of range.
std::string user_name(int i) {
  std::string name(kFirst[static_cast<std::size_t>(i % 40)]);
  name += ' ';
  name += kLast[static_cast<std::size_t>((i / 40) % 40)];
  if (i >= 1600) {
    name += ' ';
    name += std::to_string(i / 1600 + 1);
  }
  return name;
}

// Same scheme in base 32: index 33 gives RustyPilot, and 1024 starts the pairs over as
// SilentWolf2.
std::string user_alias(int i) {
  std::string alias(kAdjective[static_cast<std::size_t>(i % 32)]);
  alias += kNoun[static_cast<std::size_t>((i / 32) % 32)];
  if (i >= 1024) {
    alias += std::to_string(i / 1024 + 1);
  }
  return alias;
}

std::string subject_line(Rng &rng) {
  std::string s(kSubjectLead[static_cast<std::size_t>(rng.below(kSubjectLead.size()))]);
  s += kTopic[static_cast<std::size_t>(rng.below(kTopic.size()))];
  // The longest lead and topic now make 12 + 11 = 23 characters, so the cut takes effect only if
  // longer entries are added.
  return s.substr(0, 25);
}

std::string message_text(Rng &rng, int length, int limit) {
  // A length of 100 gives a target from 50 to 150. For length 1 the draw can be 0, and the lower
  // bound of 1 still makes the loop below run once.
  const int target = std::max(1, rng.between(length / 2, length + length / 2));
  const int width = rng.between(58, 76);
  std::string text;
  std::string line;
  // A line that does not fit is dropped whole and false returned, so text still ends on a complete
  // line and the callers can return it as it is.
  auto end_line = [&](const std::string &l) {
    if (text.size() + l.size() + 1 > static_cast<std::size_t>(limit)) {
      return false;
    }
    text += l.empty() ? std::string(" ") : l;  // a blank line is one blank
    text += '\0';
    return true;
  };
  // The size is tested only between sentences, so a text can run past its target by part of a
  // sentence.
  while (static_cast<int>(text.size() + line.size()) < target) {
    // Words are wrapped one by one, so no line passes the width.
    const std::string s = sentence(rng);
    std::string_view rest = s;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      const std::string_view word = rest.substr(0, space);
      // The 1 is the blank before the word: at width 60 a line of 55 takes a word of 4 letters,
      // while one of 5 would make 61 and starts a new line.
      if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(width)) {
        if (!end_line(line)) {
          return text;
        }
        line.clear();
      }
      if (!line.empty()) {
        line += ' ';
      }
      line += word;
      // The last word needs its own case: npos + 1 wraps to 0, which would hand back the same rest
      // and loop forever.
      rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    if (rng.percent(12)) {  // end of a paragraph
      if (!end_line(line) || !end_line("")) {
        return text;
      }
      line.clear();
    }
  }
  if (!line.empty()) {
    end_line(line);
  }
  return text;
}

// Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
Date date_of_day(std::int64_t days) {
  // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so it
  // does not shift the months before it.
  days += 719468;
  // Division truncates toward zero, so negative days are lowered first to round down: -1 gives era
  // -1 and day 146096 of that era, not era 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day ending year 3;
  // uncorrected it would give year 4, but (1460 - 1) / 365 is 3.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and (153 * mp + 2) / 5 is the number of days before month mp: 0,
  // 31, 61 and so on. For 1970-01-01 doy is 306, so mp is 10, which becomes day 1 of month 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so their calendar year is one higher.
  const auto year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

// Inverse of date_of_day, with the same March-based years and 400-year eras. 2000-02-29 counts in
// year 1999 as day 365, the last day of its era, and gives 11016. The day is not checked but
// simply added, so day 0 of a month means the last day of the month before.
std::int64_t day_of_date(Date d) {
  const std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = d.month > 2 ? d.month - 3 : d.month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string mm_dd_yy(Date d) {
  char s[16];
  // The remainder drops the century: 7 March 1994 becomes 03-07-94, and 2094 would read the same.
  std::snprintf(s, sizeof s, "%02d-%02d-%02d", d.month % 100, d.day % 100, d.year % 100);
  return s;
}

}  // namespace satchel::mkbbs
