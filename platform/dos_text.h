// Text as DOS programs see it. Letter case: only A-Z and a-z change; code
// page 437 letters above 127 stay as they are, whatever the host's locale.
// Blanks: the space alone (fixed-width fields are padded with it).
#pragma once

#include <string>
#include <string_view>

namespace satchel::platform {

constexpr char dos_toupper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr char dos_tolower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Upper-cases a NUL-terminated text in place and returns it.
inline char *dos_strupr(char *text) {
  for (char *p = text; *p != '\0'; ++p) {
    *p = dos_toupper(*p);
  }
  return text;
}

// Two names that differ at most in the case of A-Z.
constexpr bool dos_same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (dos_toupper(a[i]) != dos_toupper(b[i])) {
      return false;
    }
  }
  return true;
}

// The text without the blanks at either end.
constexpr std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

// A header field a caller wrote (To, From, Subject), fit for the base, the
// packets and every screen: each control byte (0x00-0x1F and DEL) becomes a
// blank. A blank, not nothing: what stood on either side of a tab or an
// escape stays apart, and the field keeps its width. Bytes 0x80-0x9F are
// code page 437 letters (ü, é, Ä, £, ...) in names and subjects and stay;
// only a host log, which is not read as code page 437, escapes them.
inline std::string blank_controls(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = ' ';
    }
  }
  return out;
}

}  // namespace satchel::platform
