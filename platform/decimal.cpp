/*
 * One forward scan reads blanks, a sign and digits, and the policy decides what each step accepts.
 * The magnitude is built without its sign, which is applied at the end together with the policy's
 * overflow rule.
 */
#include "platform/decimal.h"

namespace satchel::platform {

namespace {

bool skipped(char c, DecimalSkip skip) {
  switch (skip) {
    case DecimalSkip::white_space: return c == ' ' || (c >= '\t' && c <= '\r');
    case DecimalSkip::blanks_and_tabs: return c == ' ' || c == '\t';
    case DecimalSkip::blanks: return c == ' ';
    case DecimalSkip::nothing: return false;
  }
  return false;
}

}  // namespace

DecimalRead read_decimal(const char *text, const DecimalPolicy &policy) {
  const std::size_t width = policy.width;
  std::size_t i = 0;
  // The width is tested before the character is read, because a string view need not have a NUL
  // after it.
  while (i < width && skipped(text[i], policy.skip)) {
    ++i;
  }
  bool negative = false;
  if (policy.sign && i < width && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  // The magnitude is kept unsigned: wrapping is arithmetic modulo 2^32, and
  // saturating stops at the largest 64-bit value.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t magnitude = 0;
  for (; i < width && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (policy.overflow == DecimalOverflow::wrap32) {
      magnitude = (magnitude * 10U + digit) & 0xFFFFFFFFU;
    } else if (magnitude > (kMax - digit) / 10U) {
      // The test above avoids overflow by dividing: 922337203685477580 still takes a 7 but not an
      // 8. Later digits leave the limit in place and still count in the length.
      magnitude = kMax;
    } else {
      magnitude = magnitude * 10U + digit;
    }
  }
  DecimalRead read;
  read.length = i;
  if (policy.overflow == DecimalOverflow::wrap32) {
    const auto bits = static_cast<std::uint32_t>(negative ? 0U - magnitude : magnitude);
    read.value = static_cast<std::int32_t>(bits);
    return read;
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  read.value = negative ? -value : value;
  if (policy.overflow == DecimalOverflow::clamp) {
    // Clamping comes last, so a text without digits is clamped too: its 0 becomes 5 in the range 5
    // to 100.
    read.value = read.value < policy.low ? policy.low : (policy.high < read.value ? policy.high : read.value);
  }
  return read;
}

}  // namespace satchel::platform
