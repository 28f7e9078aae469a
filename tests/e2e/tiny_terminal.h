// A small terminal emulator for end-to-end tests: enough of an xterm to
// follow what the door draws on the sysop's terminal (cursor positioning,
// erasing, colours ignored, UTF-8 text) and to read the screen back as rows
// of text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace satchel::e2e {

class TinyTerminal {
 public:
  TinyTerminal(int rows, int columns);

  void feed(std::string_view bytes);

  // A BBS caller's terminal (ANSI-BBS, as the DOS ANSI driver does it):
  // erasing the display also puts the cursor home. An xterm leaves it.
  bool erase_display_homes = false;

  // A row (1-based) as UTF-8 text, trailing blanks kept.
  [[nodiscard]] std::string row(int r) const;
  // True when any row contains the text.
  [[nodiscard]] bool shows(std::string_view text) const;
  [[nodiscard]] int cursor_row() const { return row_ + 1; }
  [[nodiscard]] int cursor_col() const { return col_ + 1; }
  [[nodiscard]] bool alternate_screen() const { return alternate_; }
  [[nodiscard]] std::string dump() const;

 private:
  void put(char32_t cp);
  void line_feed();
  void csi(char final_byte);
  void clear(int from_row, int to_row);

  int rows_;
  int cols_;
  std::vector<std::u32string> cells_;
  int row_ = 0;
  int col_ = 0;
  bool wrap_pending_ = false;
  bool alternate_ = false;
  enum class State { text, esc, csi } state_ = State::text;
  std::string params_;
  char32_t utf8_ = 0;
  int utf8_left_ = 0;
};

}  // namespace satchel::e2e
