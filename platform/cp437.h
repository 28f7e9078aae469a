// Code page 437, the PC's character set: the glyph of every byte as a
// Unicode code point, for drawing on the sysop's terminal and for turning the
// terminal's UTF-8 input back into bytes. Host text stays CP437 everywhere
// else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace satchel::platform {

// The glyph the PC shows for a byte (0 shows as a blank, 1-31 and 127 as
// their symbols).
char32_t cp437_glyph(std::uint8_t byte);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string &out, char32_t code_point);

// The byte whose glyph is the code point, or -1 when CP437 has none.
// Code points below 128 map to themselves.
int cp437_from_unicode(char32_t code_point);

// Host text for a log or standard error: printable bytes as UTF-8 glyphs,
// line feeds and tabs kept, carriage returns, BELs and other controls left
// out.
std::string cp437_to_host_text(std::string_view text);

}  // namespace satchel::platform
