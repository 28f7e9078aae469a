/*
 * Checks the generated content against the limits its users rely on: distinct names that fit 25
 * characters, texts made of NUL-ended lines, repeatable output and correct dates. The tests use
 * fixed seeds, so a failure repeats on each run.
 */
#include "tools/mkbbs/sample_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace satchel::mkbbs {
namespace {

TEST(SampleText, NamesAndAliasesAreDistinctAndFitTheirFields) {
  std::set<std::string> names;
  std::set<std::string> aliases;
  // Covers as many users as mkbbs accepts for --users, well past 1024 and 1600, where the number
  // suffixes begin.
  for (int i = 0; i < 32767; ++i) {
    const std::string name = user_name(i);
    const std::string alias = user_alias(i);
    ASSERT_LE(name.size(), 25u) << i;
    ASSERT_LE(alias.size(), 25u) << i;
    ASSERT_TRUE(names.insert(name).second) << name;
    ASSERT_TRUE(aliases.insert(alias).second) << alias;
  }
  EXPECT_EQ(user_name(0), "JOHN SMITH");
  EXPECT_EQ(user_name(1600), "JOHN SMITH 2");
}

TEST(SampleText, MessageTextsAreInTheStoredLineForm) {
  Rng rng(7);
  // One Rng serves all lengths, so each text starts from a different state. The limit of 30000
  // lies above 16000 + 8000, the largest target, and so does not cut these texts.
  for (int length : {1, 40, 400, 4000, 16000}) {
    SCOPED_TRACE(length);
    const std::string text = message_text(rng, length, 30000);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 30000u);
    EXPECT_GE(static_cast<int>(text.size()), length / 2);
    ASSERT_EQ(text.back(), '\0');
    std::size_t start = 0;
    // Walks from NUL to NUL; the check above that the text ends in a NUL guarantees that find
    // succeeds.
    while (start < text.size()) {
      const std::size_t end = text.find('\0', start);
      const std::size_t line = end - start;
      EXPECT_GE(line, 1u) << "an empty line would end the text early";
      EXPECT_LE(line, 127u);
      start = end + 1;
    }
  }
  // A limit below the wanted length cuts at a line end.
  const std::string cut = message_text(rng, 16000, 500);
  EXPECT_LE(cut.size(), 500u);
  EXPECT_EQ(cut.back(), '\0');
}

TEST(SampleText, TheSameSeedGivesTheSameText) {
  Rng a(42);
  Rng b(42);
  Rng c(43);
  const std::string ta = message_text(a, 300, 30000);
  EXPECT_EQ(ta, message_text(b, 300, 30000));
  EXPECT_NE(ta, message_text(c, 300, 30000));
  EXPECT_EQ(Rng(1).next(), Rng(1).next());
}

TEST(SampleText, CalendarDates) {
  struct Case {
    std::int64_t day;
    Date date;
    const char *text;
  };
  // 2000 is a leap year although it is divisible by 100, so the two days around the end of its
  // February test the century rule.
  const Case cases[] = {
      {0, {1970, 1, 1}, "01-01-70"},
      {9115, {1994, 12, 16}, "12-16-94"},
      {11016, {2000, 2, 29}, "02-29-00"},
      {11017, {2000, 3, 1}, "03-01-00"},
  };
  for (const Case &c : cases) {
    const Date d = date_of_day(c.day);
    EXPECT_EQ(d.year, c.date.year);
    EXPECT_EQ(d.month, c.date.month);
    EXPECT_EQ(d.day, c.date.day);
    EXPECT_EQ(day_of_date(c.date), c.day);
    EXPECT_EQ(mm_dd_yy(c.date), c.text);
  }
}

}  // namespace
}  // namespace satchel::mkbbs
