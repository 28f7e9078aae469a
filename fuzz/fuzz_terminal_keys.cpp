// Arbitrary bytes from the sysop's terminal: whatever arrives (escape
// sequences of any length, broken UTF-8), the key decoder gives at most one
// key per byte and one more for a lone Escape at the pause, each a plain
// character 1-255 or an extended key with a scan code, and it is back at
// rest after the pause. The same bytes typed as code-page-437 text (the
// bytes from 128 up sent as the UTF-8 of their glyphs, as a terminal sends
// them) come back as exactly those bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/keyboard.h"

using namespace satchel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  {
    KeyDecoder decoder;
    std::vector<std::uint16_t> keys;
    for (std::size_t i = 0; i < size; ++i) {
      decoder.feed(data[i], keys);
    }
    decoder.timeout(keys);
    if (decoder.pending() || keys.size() > size + 1) {
      std::abort();
    }
    for (const std::uint16_t word : keys) {
      if ((word & 0xFF) == 0 && (word >> 8) == 0) {
        std::abort();
      }
    }
  }

  std::string typed;
  std::vector<std::uint16_t> expected;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b == 0 || b == 27 || b == 127) {
      continue;  // no text: nothing, the Escape key, the Backspace key
    }
    if (b < 0x80) {
      typed += static_cast<char>(b);
    } else {
      append_utf8(typed, cp437_glyph(b));
    }
    expected.push_back(b);
  }
  KeyDecoder decoder;
  std::vector<std::uint16_t> keys;
  for (const char c : typed) {
    decoder.feed(static_cast<std::uint8_t>(c), keys);
  }
  decoder.timeout(keys);
  if (keys.size() != expected.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (key_code(keys[i]) != expected[i]) {
      std::abort();
    }
  }
  return 0;
}
