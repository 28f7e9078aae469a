/*
 * Gives the door kit its number parsing, bounded copying and upper-casing of C strings, leaving
 * the parsing and case rules to the platform helpers.
 */
#include "doorkit/text.h"

#include <cstring>

#include "platform/decimal.h"
#include "platform/dos_text.h"

namespace satchel::doorkit {

std::int32_t dos_atol(const char *text) {
  return static_cast<std::int32_t>(platform::parse_decimal(text, platform::kDecimalWrap32));
}

std::int16_t dos_atoi16(const char *text) { return platform::low16(dos_atol(text)); }

// Copies the least of the source length, max_chars and cap - 1; a cap of 0 returns first, as cap -
// 1 would wrap.
void copy_text(char *dst, std::size_t cap, const char *src, std::size_t max_chars) {
  if (cap == 0) {
    return;
  }
  std::size_t n = std::strlen(src);
  if (n > max_chars) {
    n = max_chars;
  }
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
