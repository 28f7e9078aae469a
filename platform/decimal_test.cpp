/*
 * These tests pin down decimal reading at its edges. A table runs read_decimal under different
 * policies and checks both the value and the number of characters read. Separate tests cover
 * string views, whose end has to act as a width, and the cut to 16 bits.
 */
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace satchel::platform {
namespace {

// The saturated negative value is expected as -kInt64Max, one above the smallest 64-bit integer,
// since the sign is applied to a magnitude that stops here.
constexpr std::int64_t kInt64Max = INT64_MAX;

// Fields not named in these policies keep their defaults, so this one still reads a sign.
constexpr DecimalPolicy kBlanksOnly{.overflow = DecimalOverflow::saturate, .skip = DecimalSkip::blanks};
constexpr DecimalPolicy kBlanksAndTabs{.overflow = DecimalOverflow::saturate,
                                       .skip = DecimalSkip::blanks_and_tabs};
// White space is still skipped here, but a sign ends the reading: "-5" gives value 0 and length 0.
constexpr DecimalPolicy kUnsigned{.overflow = DecimalOverflow::saturate, .sign = false};
// The text has to start with a digit to give anything: "12;5H" reads 12, while " 7" reads nothing.
constexpr DecimalPolicy kDigitsOnly{
    .overflow = DecimalOverflow::saturate, .skip = DecimalSkip::nothing, .sign = false};

struct Case {
  const char *name;
  DecimalPolicy policy;
  // A std::string built with an explicit length can hold characters after a NUL. Such literals are
  // written in two pieces because "\034" would be a single octal escape.
  std::string text;
  std::int64_t value;
  // Blanks and a sign count even when no digit follows: "- 5" has length 1 and "  \t" has length
  // 3, both with value 0.
  std::size_t length;
};

// To trace a wrapping row: 6442450945 leaves 2147483649 modulo 2^32, and negating that modulo 2^32
// gives 2147483647, so the negative text reads as a positive value.
TEST(ReadDecimal, EachPolicyAtItsEdges) {
  const Case cases[] = {
      // Shared by every policy: the digits up to the first other character.
      {"empty", kDecimalWrap32, "", 0, 0},
      {"no digits", kDecimalWrap32, "Local", 0, 0},
      {"sign only", kDecimalWrap32, "-", 0, 1},
      {"sign then blank", kDecimalWrap32, "- 5", 0, 1},
      {"two signs", kDecimalWrap32, "+-5", 0, 1},
      {"plus", kDecimalWrap32, "+7", 7, 2},
      {"trailing garbage", kDecimalWrap32, "2400 BAUD", 2400, 4},
      {"decimal point", kDecimalWrap32, "3600.000", 3600, 4},
      {"leading zeros", kDecimalWrap32, "007", 7, 3},
      {"NUL ends the text", kDecimalWrap32,
       std::string("12\0"
                   "34",
                   5),
       12, 2},
      // White space: the six characters of the C library.
      {"blanks and tabs", kDecimalWrap32, " \t-5", -5, 4},
      {"line end and form feed", kDecimalWrap32, "\r\n\v\f9", 9, 5},
      {"white space only", kDecimalWrap32, "  \t", 0, 3},
      // Wrapping at 32 bits: 2^32 + 1, 2^31, -(2^32 + 2^31 + 1).
      {"wraps past 2^32", kDecimalWrap32, "4294967297", 1, 10},
      {"2^31 wraps negative", kDecimalWrap32, "2147483648", INT32_MIN, 10},
      {"largest long", kDecimalWrap32, "2147483647", INT32_MAX, 10},
      {"negative wraps", kDecimalWrap32, "-6442450945", 2147483647, 11},
      {"many digits wrap", kDecimalWrap32, "99999999999999999999", 1661992959, 20},
      // Saturating: the value stops at the 64-bit limit, with its sign.
      {"saturate in range", kDecimalSaturate, "9223372036854775807", kInt64Max, 19},
      {"saturate over", kDecimalSaturate, "9223372036854775808", kInt64Max, 19},
      {"saturate far over", kDecimalSaturate, "99999999999999999999999999", kInt64Max, 26},
      {"saturate negative", kDecimalSaturate, "-99999999999999999999999999", -kInt64Max, 27},
      {"saturate no wrap at 32 bits", kDecimalSaturate, "4294967297", 4294967297, 10},
      // Clamping to a range.
      {"clamp inside", decimal_clamp(0, 100), "42", 42, 2},
      {"clamp high", decimal_clamp(0, 100), "101", 100, 3},
      {"clamp low", decimal_clamp(0, 100), "-1", 0, 2},
      {"clamp no digits below range", decimal_clamp(5, 100), "x", 5, 0},
      {"clamp int32 high", decimal_clamp(INT32_MIN, INT32_MAX), "99999999999999999999", INT32_MAX, 20},
      {"clamp int32 low", decimal_clamp(INT32_MIN, INT32_MAX), "-99999999999999999999", INT32_MIN, 21},
      // Which blanks are skipped.
      {"blanks: blank skipped", kBlanksOnly, "   42x1", 42, 5},
      {"blanks: tab stops", kBlanksOnly, "\t42", 0, 0},
      {"blanks and tabs: tab skipped", kBlanksAndTabs, " \t7", 7, 3},
      {"blanks and tabs: line feed stops", kBlanksAndTabs, "\n7", 0, 0},
      {"nothing: blank stops", kDigitsOnly, " 7", 0, 0},
      {"nothing: digits", kDigitsOnly, "12;5H", 12, 2},
      // No sign.
      {"unsigned: minus stops", kUnsigned, "-5", 0, 0},
      {"unsigned: plus stops", kUnsigned, "+5", 0, 0},
      // A width stops the reading wherever it falls.
      {"width stops digits", decimal_width(kDecimalSaturate, 2), "123", 12, 2},
      {"width in the blanks", decimal_width(kDecimalSaturate, 2), "  7", 0, 2},
      {"width after the sign", decimal_width(kDecimalSaturate, 1), "-5", 0, 1},
      {"width zero", decimal_width(kDecimalSaturate, 0), "5", 0, 0},
      {"width past the NUL", decimal_width(kDecimalSaturate, 6),
       std::string("3\0"
                   "4",
                   3),
       3, 1},
  };
  for (const Case &c : cases) {
    // c_str() supplies the closing NUL, which is what stops the rows whose policy sets no width.
    const DecimalRead read = read_decimal(c.text.c_str(), c.policy);
    // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which row it was.
    EXPECT_EQ(read.value, c.value) << c.name;
    EXPECT_EQ(read.length, c.length) << c.name;
  }
}

TEST(ParseDecimal, AViewIsReadNoFurtherThanItsEnd) {
  const std::string text = "123456";
  // The character after this view is '4', not a NUL, so only the width taken from the view's size
  // keeps the result at 123.
  EXPECT_EQ(parse_decimal(std::string_view(text).substr(0, 3), kDecimalWrap32), 123);
  // The smaller of the view's size and the policy's width applies: 2 against 3 gives 12.
  EXPECT_EQ(parse_decimal(std::string_view(text).substr(0, 3), decimal_width(kDecimalWrap32, 2)), 12);
  EXPECT_EQ(parse_decimal(std::string_view(text).substr(3), kDecimalWrap32), 456);
}

TEST(Low16, KeepsTheLowSixteenBits) {
  EXPECT_EQ(low16(70000), 70000 - 65536);
  // 40000 fits in 16 bits but has the top one set, so it reads as -25536; 70000 above loses its
  // 17th bit and gives 4464.
  EXPECT_EQ(low16(40000), 40000 - 65536);
  EXPECT_EQ(low16(-1), -1);
  EXPECT_EQ(low16(65536), 0);
  // The low 16 bits of the largest 64-bit value are all ones, which a signed field reads as -1.
  EXPECT_EQ(low16(kInt64Max), -1);
}

}  // namespace
}  // namespace satchel::platform
