/*
 * Turns a stream of terminal output into a grid of character cells that can be read back as text.
 * feed() takes each byte through a small state machine: text goes to put(), while an escape
 * sequence gathers parameters until its final byte hands them to csi(). The state, the parameters
 * and a half-read UTF-8 character are members, so a sequence may be split between feed() calls at
 * any byte. Positions are zero-based inside, but row() and the cursor sequences count from 1.
 */
#include "tests/e2e/tiny_terminal.h"

#include <cstdlib>

namespace satchel::e2e {
namespace {

void append_utf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An empty field counts as 0 and the last field is always pushed, so the result is never empty: ""
// gives {0} and ";5" gives {0, 5}.
std::vector<int> numbers(const std::string &params) {
  std::vector<int> out;
  std::string current;
  for (const char c : params) {
    if (c == ';') {
      out.push_back(current.empty() ? 0 : std::atoi(current.c_str()));
      current.clear();
    } else if (c >= '0' && c <= '9') {
      current += c;
    }
  }
  out.push_back(current.empty() ? 0 : std::atoi(current.c_str()));
  return out;
}

}  // namespace

TinyTerminal::TinyTerminal(int rows, int columns)
    : rows_(rows),
      cols_(columns),
      cells_(static_cast<std::size_t>(rows), std::u32string(static_cast<std::size_t>(columns), U' ')) {}

void TinyTerminal::clear(int from_row, int to_row) {
  for (int r = from_row; r <= to_row; ++r) {
    cells_[static_cast<std::size_t>(r)].assign(static_cast<std::size_t>(cols_), U' ');
  }
}

// On the bottom row the top row is dropped and a blank one added, so the grid keeps its height.
// The column stays; only a carriage return resets it.
void TinyTerminal::line_feed() {
  if (row_ + 1 < rows_) {
    ++row_;
  } else {
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<std::size_t>(cols_), U' ');
  }
}

// A character in the last column leaves the cursor there and only marks a wrap, which the next
// character carries out. A full line followed by CR LF therefore moves down one row, not two.
void TinyTerminal::put(char32_t cp) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 0;
    line_feed();
  }
  cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(col_)] = cp;
  if (col_ + 1 < cols_) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

void TinyTerminal::csi(char final_byte) {
  const bool private_mode = !params_.empty() && params_[0] == '?';
  const std::vector<int> n = numbers(private_mode ? params_.substr(1) : params_);
  const int first = n.empty() ? 0 : n[0];
  const int count = first == 0 ? 1 : first;
  if (final_byte != 'm') {
    wrap_pending_ = false;  // colours leave a pending wrap alone, as an xterm does
  }
  switch (final_byte) {
    case 'H':
    case 'f':
      // Clamps before converting to zero-based: with 24 rows, "99;0" gives row_ 23 and col_ 0.
      row_ = std::max(1, std::min(rows_, first)) - 1;
      col_ = std::max(1, std::min(cols_, n.size() > 1 ? n[1] : 1)) - 1;
      break;
    case 'A': row_ = std::max(0, row_ - count); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + count); break;
    case 'C': col_ = std::min(cols_ - 1, col_ + count); break;
    case 'D': col_ = std::max(0, col_ - count); break;
    case 'J':
      if (first == 2) {
        clear(0, rows_ - 1);
        if (erase_display_homes) {
          row_ = 0;
          col_ = 0;
          wrap_pending_ = false;
        }
      }
      break;
    case 'K':
      for (int c = col_; c < cols_; ++c) {
        cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(c)] = U' ';
      }
      break;
    case 'h':
    case 'l':
      // Both screens share one grid, so switching either way blanks it.
      if (private_mode && first == 1049) {
        alternate_ = final_byte == 'h';
        clear(0, rows_ - 1);
      }
      break;
    default: break;  // colours and the rest change nothing we read back
  }
}

void TinyTerminal::feed(std::string_view bytes) {
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::esc:
        if (b == '[') {
          params_.clear();
          state_ = State::csi;
        } else {
          state_ = State::text;
        }
        continue;
      case State::csi:
        if (b >= 0x40 && b <= 0x7E) {
          csi(static_cast<char>(b));
          state_ = State::text;
        } else {
          params_ += static_cast<char>(b);
        }
        continue;
      case State::text: break;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xE9.
    if (utf8_left_ > 0 && (b & 0xC0) == 0x80) {
      utf8_ = utf8_ << 6 | (b & 0x3F);
      if (--utf8_left_ == 0) {
        put(utf8_);
      }
      continue;
    }
    // Any other byte abandons an unfinished character, so a later continuation byte cannot
    // complete it.
    utf8_left_ = 0;
    if (b == 0x1B) {
      state_ = State::esc;
    } else if (b == '\r') {
      col_ = 0;
      wrap_pending_ = false;
    } else if (b == '\n') {
      line_feed();
    } else if (b == '\b') {
      col_ = std::max(0, col_ - 1);
      wrap_pending_ = false;
    } else if (b < 0x20) {
      // BEL and other controls draw nothing
    } else if (b < 0x80) {
      put(b);
    } else if ((b & 0xE0) == 0xC0) {
      utf8_ = b & 0x1F;
      utf8_left_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      utf8_ = b & 0x0F;
      utf8_left_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
      utf8_ = b & 0x07;
      utf8_left_ = 3;
    }
  }
}

std::string TinyTerminal::row(int r) const {
  std::string out;
  for (const char32_t cp : cells_[static_cast<std::size_t>(r - 1)]) {
    append_utf8(out, cp);
  }
  return out;
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
bool TinyTerminal::shows(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (row(r).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string TinyTerminal::dump() const {
  std::string out;
  for (int r = 1; r <= rows_; ++r) {
    out += row(r) + "|\n";
  }
  return out;
}

}  // namespace satchel::e2e
