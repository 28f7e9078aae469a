/*
 * Two independent scanners read text that came with a caller's reply packet. Each walks its input
 * once, line by line, cutting string views out of the caller's buffer and copying only what goes
 * into the result. One peels header lines off a stored reply and reports how many bytes they took;
 * the other turns each command line into a DoorCommand or counts it as ignored. Neither keeps
 * state between calls, and bad input shows up in the result as an absent value or a higher count.
 */
#include "rep/qwke_reply.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "platform/dos_text.h"

namespace satchel::rep {

namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only and independent of the locale: bytes above 0x7f come back unchanged, so a negative
// char is never handed to a library function.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `line` starts with `keyword` (upper case) in any case.
bool starts_with_word(std::string_view line, std::string_view keyword) {
  // Without this check the loop would index past the end of a line shorter than the keyword.
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (upper(line[i]) != keyword[i]) return false;
  }
  return true;
}

// A kludge line's field, or nullptr when the line is none.
std::optional<std::string> *kludge_field(ReplyKludges &k, std::string_view line, std::string_view &value) {
  // The colon is part of the keyword, so "Tomorrow: rain" fails at its third character. The member
  // pointer lets one loop serve the three fields; the result points into `k`, and `value` is a
  // view into `line`, left untouched when nothing matches.
  struct Kind {
    std::string_view keyword;
    std::optional<std::string> ReplyKludges::*field;
  };
  static constexpr std::array<Kind, 3> kinds{{
      {"TO:", &ReplyKludges::to},
      {"FROM:", &ReplyKludges::from},
      {"SUBJECT:", &ReplyKludges::subject},
  }};
  for (const Kind &kind : kinds) {
    if (starts_with_word(line, kind.keyword)) {
      value = trimmed(line.substr(kind.keyword.size()));
      return &(k.*kind.field);
    }
  }
  return nullptr;
}

// A whole word of decimal digits that fits an int32; nothing else.
std::optional<std::int32_t> plain_number(std::string_view word) {
  // Ten digits hold the largest int32, 2147483647, and fit easily in the int64 below. So
  // 2147483648 is parsed without overflow and then refused by the range check, while 99999999999
  // is refused here by its length.
  if (word.empty() || word.size() > 10) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // from_chars stops at the first character it cannot use: for "0x1" it reads 0 and stops at the
  // x, so `end` falls short of the word's end and the word is refused.
  if (error != std::errc{} || end != word.data() + word.size() || value < 0 ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Trailing blanks leave `start` at the end of the line; the test keeps an empty word out of
    // the list, since callers decide by the number of words. The words are views and live only as
    // long as the buffer behind `line`.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool printable(std::string_view line) {
  for (const char c : line) {
    // Where char is signed, a byte from 0x80 up is negative and would count as below 0x20 without
    // this cast; with it such bytes pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t') return false;
  }
  return true;
}

std::string upper_word(std::string_view word) {
  std::string out(word);
  for (char &c : out) c = upper(c);
  return out;
}

// The conference a command names: the second word, a plain number the BBS
// has a conference for.
std::optional<std::int32_t> conference_word(const std::vector<std::string_view> &words,
                                            std::int32_t conference_count) {
  if (words.size() < 2) return std::nullopt;
  const auto conference = plain_number(words[1]);
  // Numbers are 0-based, so a count of 5 admits 0 to 4.
  if (!conference || *conference >= conference_count) return std::nullopt;
  return conference;
}

// The selection an AREA line's flags ask for: all (a), yours (p), all
// and yours (g), the first that stands there; none when there is none.
store::QueueMode selection_of(std::string_view flags) {
  // Flags are case-sensitive and unknown ones are skipped: "pw" gives yours, and "ga" gives all
  // and yours because g comes first.
  for (const char flag : flags) {
    switch (flag) {
      case 'a': return store::QueueMode::all;
      case 'p': return store::QueueMode::yours;
      case 'g': return store::QueueMode::all_and_yours;
      default: break;
    }
  }
  return store::QueueMode::none;
}

// AREA n flags: a drop wins over an add; flags with neither are nothing.
std::optional<DoorCommand> area_command(const std::vector<std::string_view> &words, std::int32_t conference) {
  // The flags must be one word: "AREA 1 a D" has four and is refused.
  if (words.size() != 3) return std::nullopt;
  DoorCommand command;
  command.conference = conference;
  if (words[2].find('D') != std::string_view::npos) {
    command.kind = DoorCommand::Kind::drop;
    return command;
  }
  command.queue_mode = selection_of(words[2]);
  if (command.queue_mode == store::QueueMode::none) return std::nullopt;
  command.kind = DoorCommand::Kind::add;
  return command;
}

// RESET n [count].
std::optional<DoorCommand> reset_command(const std::vector<std::string_view> &words,
                                         std::int32_t conference) {
  if (words.size() > 3) return std::nullopt;
  DoorCommand command;
  command.kind = DoorCommand::Kind::reset;
  command.conference = conference;
  // With two words `count` stays empty, which differs from an explicit 0.
  if (words.size() == 3) {
    command.count = plain_number(words[2]);
    if (!command.count) return std::nullopt;
  }
  return command;
}

// A feature the door does not offer, named for the sysop's log.
std::optional<DoorCommand> unsupported_command(const std::string &keyword) {
  static constexpr std::array<std::string_view, 6> kNotOffered{"ATTACH",  "FILE",   "REQUEST",
                                                               "KEYWORD", "FILTER", "TWIT"};
  // The comparison is exact, so the keyword must already be in upper case. The rest of the line is
  // not looked at, and `conference` keeps its default 0, which names no conference here.
  if (std::find(kNotOffered.begin(), kNotOffered.end(), keyword) == kNotOffered.end()) return std::nullopt;
  DoorCommand command;
  command.kind = DoorCommand::Kind::unsupported;
  command.keyword = keyword;
  return command;
}

// One line of TODOOR.EXT, or nothing when the door cannot read it.
std::optional<DoorCommand> command_of(std::string_view line, std::int32_t conference_count) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.empty()) return std::nullopt;
  const std::string keyword = upper_word(words[0]);
  // This comes before the conference check because a line such as "ATTACH FOO.ZIP 1" has no
  // conference number as its second word.
  if (keyword != "AREA" && keyword != "RESET") return unsupported_command(keyword);
  const auto conference = conference_word(words, conference_count);
  if (!conference) return std::nullopt;
  return keyword == "AREA" ? area_command(words, *conference) : reset_command(words, *conference);
}

}  // namespace

ReplyKludges reply_kludges(std::string_view text) {
  ReplyKludges kludges;
  std::size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    const std::size_t end = text.find('\0', at);
    // A last piece without its NUL is not parsed; `at` still points to its start, so it remains
    // part of the text to store.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(at, end - at);
    std::string_view value;
    std::optional<std::string> *field = kludge_field(kludges, line, value);
    if (field == nullptr) {
      // Only an empty line directly after a kludge is taken, and just one, since the loop ends
      // here either way. An empty line at the very start is the writer's text.
      if (any && trimmed(line).empty()) at = end + 1;
      break;
    }
    any = true;
    const std::string clean = platform::blank_controls(value);
    // Trimmed again because a control byte at either edge has only now become a blank. A value
    // with nothing left does not touch the field, though its line is still consumed; of two filled
    // lines of the same kind, the later wins.
    if (!trimmed(clean).empty()) *field = std::string(trimmed(clean));
    at = end + 1;
  }
  kludges.length = any ? at : 0;
  return kludges;
}

DoorCommands parse_todoor(std::string_view text, std::int32_t conference_count, std::size_t max_commands) {
  // A line longer than any command could be is not read.
  constexpr std::size_t kLongestLine = 255;
  DoorCommands result;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The CR has to go before the printable check, which would otherwise refuse every line that
    // ends in CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trimmed(line).empty()) continue;
    std::optional<DoorCommand> command;
    if (line.size() <= kLongestLine && printable(line)) command = command_of(line, conference_count);
    // Reading goes on after the limit is reached, so `ignored` also counts the good commands that
    // no longer fit.
    if (command && result.commands.size() < max_commands) {
      result.commands.push_back(std::move(*command));
    } else {
      ++result.ignored;
    }
  }
  return result;
}

}  // namespace satchel::rep
