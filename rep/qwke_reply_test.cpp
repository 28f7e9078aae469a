/*
 * Table-driven checks of the two parsers, called directly on strings built in memory. The kludge
 * cases compare the three header values and the text that remains after the reported length. The
 * command cases feed a whole file at once and compare the resulting list in file order together
 * with the ignored count, then push past the command limit and the line length limit.
 */
#include "rep/qwke_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace satchel::rep {
namespace {

using namespace std::string_literals;

// Lines in the base's stored form: each ended by a NUL.
std::string stored(std::initializer_list<std::string> lines) {
  std::string out;
  // The NUL is added as a char; appending the string literal "\0" would add nothing.
  for (const std::string &line : lines) out += line + '\0';
  return out;
}

// Each case is one stored text with the values expected from it; {} stands for a field that must
// be absent, which is not equal to an empty string.
TEST(ReplyKludges, KludgeLinesAndTheEmptyLineAfterThemAreTakenOffTheText) {
  const std::string name30 = "Bartholomew Featherstonehaughe";  // 30 characters
  const std::string subject40(40, 's');
  struct Case {
    const char *what;
    std::string text;
    std::optional<std::string> to, from, subject;
    std::string rest;  // the text to store
  };
  // Where a hex escape is followed by a character that is itself a hex digit, the literal is
  // split: "\x9b" and "5Dhi" written as one would read 9b5D as a single escape. In that case the
  // leading escape byte turns into a blank and is trimmed, so the value starts at "[2J".
  const Case cases[] = {
      {"no kludges", stored({"Hello", "there"}), {}, {}, {}, stored({"Hello", "there"})},
      {"To and Subject, then the empty line",
       stored({"To: " + name30, "Subject: " + subject40, " ", "Hi"}),
       name30,
       {},
       subject40,
       stored({"Hi"})},
      {"without the empty line", stored({"Subject: " + subject40, "Hi"}), {}, {}, subject40, stored({"Hi"})},
      {"any case, blanks around the value",
       stored({"to:   Jane Doe  ", "FROM:\tJohn", " ", "x"}),
       "Jane Doe",
       "John",
       {},
       stored({"x"})},
      {"only the first empty line goes", stored({"To: A", " ", " ", "x"}), "A", {}, {}, stored({" ", "x"})},
      {"an empty value is no value", stored({"To:", " ", "x"}), {}, {}, {}, stored({"x"})},
      {"control bytes are blanks",
       stored({"Subject: \x1b[2J\x9b"
               "5Dhi\x07",
               "To:\x1b", "x"}),
       {},
       {},
       "[2J\x9b"
       "5Dhi",
       stored({"x"})},
      {"kludges only", stored({"Subject: s"}), {}, {}, "s", ""},
      {"a kludge later in the text stays text",
       stored({"Hi", "To: Someone"}),
       {},
       {},
       {},
       stored({"Hi", "To: Someone"})},
      {"an empty line first is text", stored({" ", "To: A"}), {}, {}, {}, stored({" ", "To: A"})},
      {"a word that only starts like one",
       stored({"Tomorrow: rain"}),
       {},
       {},
       {},
       stored({"Tomorrow: rain"})},
      {"a line without its NUL is not read", "To: A"s, {}, {}, {}, "To: A"s},
  };
  for (const Case &c : cases) {
    const ReplyKludges k = reply_kludges(c.text);
    EXPECT_EQ(k.to, c.to) << c.what;
    EXPECT_EQ(k.from, c.from) << c.what;
    EXPECT_EQ(k.subject, c.subject) << c.what;
    // A length equal to the text's size gives an empty rest, as in "kludges only"; a greater one
    // would make substr throw.
    EXPECT_EQ(c.text.substr(k.length), c.rest) << c.what;
  }
}

TEST(ToDoor, CommandsAreReadAndEverythingElseIsCountedAsIgnored) {
  // Five conferences (0-4).
  const std::string file =
      "AREA 1 D\r\n"
      "AREA 2 a\r\n"
      "AREA 3 pw\r\n"
      "area 4 g\r\n"
      "AREA 0 aD\r\n"  // a drop wins over an add
      "RESET 2\r\n"
      "RESET 3 25\r\n"
      "ATTACH FOO.ZIP 1\r\n"
      "twit Somebody\r\n"
      "\r\n"                     // blank lines are nothing
      "AREA 5 a\r\n"             // no such conference
      "AREA -1 a\r\n"            // not a plain number
      "AREA 1 w\r\n"             // no selection, no drop
      "AREA 1\r\n"               // no flags
      "RESET 2 99999999999\r\n"  // past 32 bits
      "RESET 2 1 2\r\n"          // a word too many
      "AREA 0x1 a\r\n"
      "FROBNICATE 1\r\n"
      "AREA 1 \x01"
      "a\r\n"     // a control byte
      "RESET 4";  // the last line needs no line end
  // The limit of 100 is far above the ten commands in the file, so what is ignored here is ignored
  // for its content alone.
  const DoorCommands got = parse_todoor(file, 5, 100);
  using K = DoorCommand::Kind;
  constexpr auto N = store::QueueMode::none;
  constexpr auto A = store::QueueMode::all;
  constexpr auto Y = store::QueueMode::yours;
  constexpr auto G = store::QueueMode::all_and_yours;
  struct Want {
    K kind;
    std::int32_t conference;
    store::QueueMode mode;
    std::optional<std::int32_t> count;
    const char *keyword;
  };
  // Unsupported entries expect conference 0 because the field keeps its default, even for "ATTACH
  // FOO.ZIP 1". "twit" is expected in upper case, the form in which the parser stores the keyword.
  const Want want[] = {
      {K::drop, 1, N, {}, ""},
      {K::add, 2, A, {}, ""},
      {K::add, 3, Y, {}, ""},
      {K::add, 4, G, {}, ""},
      {K::drop, 0, N, {}, ""},
      {K::reset, 2, N, {}, ""},
      {K::reset, 3, N, 25, ""},
      {K::unsupported, 0, N, {}, "ATTACH"},
      {K::unsupported, 0, N, {}, "TWIT"},
      {K::reset, 4, N, {}, ""},
  };
  // Fatal on purpose: the loop below indexes `got.commands` by the size of `want` and would run
  // past its end if commands were missing.
  ASSERT_EQ(got.commands.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const DoorCommand &c = got.commands[i];
    EXPECT_EQ(c.kind, want[i].kind) << i;
    EXPECT_EQ(c.conference, want[i].conference) << i;
    EXPECT_EQ(c.queue_mode, want[i].mode) << i;
    EXPECT_EQ(c.count, want[i].count) << i;
    EXPECT_EQ(c.keyword, want[i].keyword) << i;
  }
  // The nine lines from "AREA 5 a" to the one with the control byte; the blank line is not
  // counted.
  EXPECT_EQ(got.ignored, 9u);
}

TEST(ToDoor, AHugeFileGivesAtMostTheCommandsAllowedAndAnOverlongLineIsNotRead) {
  std::string file;
  // Every line is valid by itself, as conference 1 is the last of two, so only the limit can cause
  // ignored lines: 5000 less 64 is 4936.
  for (int i = 0; i < 5000; ++i) file += "AREA 1 a\n";
  const DoorCommands got = parse_todoor(file, 2, 64);
  EXPECT_EQ(got.commands.size(), 64u);
  EXPECT_EQ(got.ignored, 5000u - 64u);

  // 8 characters and 300 blanks make 308, above the limit of 255. Split into words it would be a
  // good add command, so only the length check can refuse it.
  const std::string longline = "AREA 1 a" + std::string(300, ' ') + "\n";
  EXPECT_TRUE(parse_todoor(longline, 2, 64).commands.empty());
  EXPECT_TRUE(parse_todoor(std::string(1000, '\0'), 2, 64).commands.empty());
}

}  // namespace
}  // namespace satchel::rep
