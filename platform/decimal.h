// Decimal conversion as the run-time library does it, with the few ways the
// door's fields differ spelled out as a policy: leading blanks skipped, an
// optional sign, digits up to the first other character; no digits give 0.
// What differs from field to field is which blanks are skipped, whether a
// sign is read, how far the text may be read, and what a number too large
// for its field becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace satchel::platform {

// What a number too large for its field becomes.
enum class DecimalOverflow : std::uint8_t {
  wrap32,    // wraps at 32 bits, as a long does on the 16-bit machine
  saturate,  // stops at the largest 64-bit magnitude (far beyond any field)
  clamp,     // held to [low, high] of the policy
};

// The characters skipped before the sign and the digits.
enum class DecimalSkip : std::uint8_t {
  white_space,      // blank, tab, line feed, vertical tab, form feed, carriage return
  blanks_and_tabs,  // blank and tab
  blanks,           // blank only
  nothing,          // the number starts at once
};

struct DecimalPolicy {
  DecimalOverflow overflow = DecimalOverflow::wrap32;
  DecimalSkip skip = DecimalSkip::white_space;
  bool sign = true;                                             // a leading '-' or '+' is read
  std::int64_t low = std::numeric_limits<std::int64_t>::min();  // clamp only
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
  std::size_t width = std::numeric_limits<std::size_t>::max();  // characters read at most
};

// atol of the 16-bit machine's library: white space, a sign, the value
// wrapping at 32 bits. A 16-bit field keeps the low 16 bits (low16).
inline constexpr DecimalPolicy kDecimalWrap32{};
// The same reading, the value saturating instead of wrapping, for numbers
// that are checked against a range afterwards.
inline constexpr DecimalPolicy kDecimalSaturate{.overflow = DecimalOverflow::saturate};
// The same reading, held to [low, high].
constexpr DecimalPolicy decimal_clamp(std::int64_t low, std::int64_t high) {
  return {.overflow = DecimalOverflow::clamp, .low = low, .high = high};
}
// A policy read from a field of `width` characters.
constexpr DecimalPolicy decimal_width(DecimalPolicy policy, std::size_t width) {
  policy.width = width;
  return policy;
}

struct DecimalRead {
  std::int64_t value = 0;
  std::size_t length = 0;  // characters read: blanks, sign and digits
};

// Reads at most policy.width characters of `text`; a NUL ends the text.
DecimalRead read_decimal(const char *text, const DecimalPolicy &policy);

inline std::int64_t parse_decimal(const char *text, const DecimalPolicy &policy) {
  return read_decimal(text, policy).value;
}
inline std::int64_t parse_decimal(std::string_view text, DecimalPolicy policy) {
  policy.width = text.size() < policy.width ? text.size() : policy.width;
  return read_decimal(text.data(), policy).value;
}

// The low 16 bits of a value, as a 16-bit field keeps it.
constexpr std::int16_t low16(std::int64_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFFU));
}

// A value held to the 16-bit range, for a 16-bit field whose value must not
// turn into another (a time limit of 99999 minutes is as much as the field
// holds, not -31073).
constexpr std::int16_t clamp16(std::int64_t value) {
  return static_cast<std::int16_t>(value < INT16_MIN ? INT16_MIN : value > INT16_MAX ? INT16_MAX : value);
}

}  // namespace satchel::platform
