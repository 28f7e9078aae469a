/*
 * Converts decimal text to wrapping 32-bit and 16-bit integers, copies strings into bounded
 * buffers and upper-cases them. The 16-bit conversion cuts down the 32-bit one, so both accept the
 * same text.
 */
#include "doorkit/text.h"

#include <cstring>

#include "platform/dos_text.h"

namespace satchel::doorkit {

std::int32_t dos_atol(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
    ++p;
  }
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined; 4294967297
  // ends as 1.
  std::uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10U + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  if (negative) {
    value = 0U - value;
  }
  return static_cast<std::int32_t>(value);
}

std::int16_t dos_atoi16(const char *text) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(dos_atol(text) & 0xFFFF));
}

void copy_text(char *dst, std::size_t cap, const char *src, std::size_t max_chars) {
  if (cap == 0) {
    return;
  }
  std::size_t n = std::strlen(src);
  if (n > max_chars) {
    n = max_chars;
  }
  // One byte of the buffer is reserved for the NUL, so a full copy still ends properly.
  if (n > cap - 1) {
    n = cap - 1;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void upper_in_place(char *text) { platform::dos_strupr(text); }

std::string upper(std::string text) {
  upper_in_place(text.data());
  return text;
}

}  // namespace satchel::doorkit
