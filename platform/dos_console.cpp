/*
 * Builds the line one key at a time; the order of the tests decides whether a key is dropped, ends
 * the line, erases or is stored.
 */
#include "platform/dos_console.h"

namespace satchel::platform {

std::string console_read_line(Machine &machine, std::size_t max_chars) {
  std::string line;
  for (;;) {
    const std::uint16_t word = machine.keyboard->read_key();
    const auto ch = static_cast<std::uint8_t>(word & 0xFF);
    if (ch == 0) {
      continue;  // extended key
    }
    if (ch == 13) {
      machine.console("\n");
      return line;
    }
    if (ch == 8) {
      if (!line.empty()) {
        line.pop_back();
        // Backspace alone only moves the cursor, so a blank overwrites the character first.
        machine.console("\b \b");
      }
      continue;
    }
    if (ch < 32) {
      continue;
    }
    if (line.size() >= max_chars) {
      machine.console("\a");
      continue;
    }
    line += static_cast<char>(ch);
    machine.console(std::string_view(&line.back(), 1));
  }
}

}  // namespace satchel::platform
