/*
 * Checks the text conversions at their edges: where number parsing stops and wraps, where a copy
 * is cut, and which bytes change case.
 */
#include "doorkit/text.h"

#include <gtest/gtest.h>

namespace satchel::doorkit {
namespace {

TEST(DosAtol, StopsAtTheFirstNonDigit) {
  struct Case {
    const char *text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"2400", 2400},    {"  38400", 38400}, {"2400 BAUD,N,8,1", 2400},
      {"-5", -5},        {"+7", 7},          {"", 0},
      {"Local", 0},      {"3600.000", 3600}, {"\t12", 12},
      {"4294967297", 1},  // wraps at 32 bits
      {"- 5", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dos_atol(c.text), c.value) << c.text;
  }
  EXPECT_EQ(dos_atoi16("70000"), 4464);  // the low 16 bits
  // 40000 does not fit a signed 16-bit value and becomes 40000 - 65536 = -25536.
  EXPECT_EQ(dos_atoi16("40000"), -25536);
}

TEST(CopyText, CutsAtEightyAndAtTheBuffer) {
  char field[81];
  const std::string long_text(100, 'x');
  // An 81-byte field holds 80 characters and the NUL, so both limits meet here.
  copy_text(field, long_text.c_str());
  EXPECT_EQ(std::string(field), std::string(80, 'x'));
  char small[4];
  // Four bytes leave room for three characters, so the buffer is the limit.
  copy_text(small, "abcdef");
  EXPECT_STREQ(small, "abc");
}

TEST(Upper, OnlyAsciiLetters) {
  EXPECT_EQ(upper("c:\\bbs\\node1"), "C:\\BBS\\NODE1");
  EXPECT_EQ(upper("\x82t\x82"), "\x82T\x82");  // CP437 é stays
}

}  // namespace
}  // namespace satchel::doorkit
