// Small text conversions the door kit shares, with the 16-bit C library's
// semantics the drop files and config lines depend on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace satchel::doorkit {

// Decimal conversion: leading white space skipped, an optional sign, digits
// up to the first non-digit; no digits give 0. The value wraps at 32 bits.
std::int32_t dos_atol(const char *text);
// The low 16 bits of dos_atol, as a 16-bit field keeps it.
std::int16_t dos_atoi16(const char *text);

// Copies at most max_chars characters and the NUL into dst[cap].
void copy_text(char *dst, std::size_t cap, const char *src, std::size_t max_chars);
template <std::size_t N>
void copy_text(char (&dst)[N], const char *src) {
  copy_text(dst, N, src, N - 1 < 80 ? N - 1 : 80);
}

// Upper-cases a-z only; every other byte, CP437 letters included, stays.
void upper_in_place(char *text);
std::string upper(std::string text);

}  // namespace satchel::doorkit
