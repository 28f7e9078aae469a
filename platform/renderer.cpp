/*
 * Compares the adapter's cells with a copy of what the terminal was last sent and writes the
 * differences as one string per picture. flush() does nothing until start() has run; it checks the
 * change and bell counters first and walks the cells only if one of them moved. The term_ fields
 * track the terminal's own cursor and attribute, so an escape sequence is added only where they
 * differ. All output passes through send(), which falls silent for good after a failed write.
 */
#include "platform/renderer.h"

#include "platform/cp437.h"

namespace satchel::platform {
namespace {

// ANSI colour digit of PC colours 0-7 (blue and red, cyan and brown swap).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string &out, int n) { out += std::to_string(n); }

}  // namespace

std::string sgr_for_attribute(std::uint8_t attr) {
  std::string s = "0";
  if ((attr & 0x80) != 0) {
    s += ";5";
  }
  const int fg = attr & 0x0F;
  s += ';';
  // For 1Eh the foreground is 14, so 90 + kAnsiOfPc[6] = 93, and the background is 1, so 40 +
  // kAnsiOfPc[1] = 44.
  append_number(s, (fg >= 8 ? 90 : 30) + kAnsiOfPc[fg & 7]);
  s += ';';
  append_number(s, 40 + kAnsiOfPc[(attr >> 4) & 7]);
  return s;
}

Renderer::Renderer(const VideoAdapter &video, std::function<bool(std::string_view)> write)
    : video_(video), write_(std::move(write)) {}

void Renderer::send(std::string_view bytes) {
  if (alive_ && !bytes.empty() && !write_(bytes)) {
    alive_ = false;
  }
}

std::string_view Renderer::stop_sequence() { return "\x1b[0m\x1b[?25h\x1b[?1049l"; }

void Renderer::start() {
  started_ = true;
  known_.fill(false);
  seen_changes_ = ~0ULL;
  // Beeps counted before the terminal was taken over are not sounded later.
  seen_bells_ = video_.bells();
  term_row_ = term_col_ = term_attr_ = cursor_shown_ = -1;
  send("\x1b[?1049h\x1b[0m\x1b[2J");
}

void Renderer::invalidate() {
  known_.fill(false);
  seen_changes_ = ~0ULL;
  term_row_ = term_col_ = term_attr_ = cursor_shown_ = -1;
}

void Renderer::stop() {
  if (!started_) {
    return;
  }
  started_ = false;
  send(stop_sequence());
}

void Renderer::flush() {
  // Returning before the counters are noted keeps the changes pending, so they are drawn by the
  // first flush after the signal is back.
  if (!started_ || !alive_ || !video_.display_enabled()) {
    return;
  }
  if (video_.changes() == seen_changes_ && video_.bells() == seen_bells_) {
    return;
  }
  seen_changes_ = video_.changes();
  std::string out;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int col = 0; col < kScreenColumns; ++col) {
      const auto at = static_cast<std::size_t>(row) * kScreenColumns + static_cast<std::size_t>(col);
      const Cell cell = video_.shown(row, col);
      if (known_[at] && shown_[at] == cell) {
        continue;
      }
      known_[at] = true;
      shown_[at] = cell;
      // Writing a glyph moves the terminal's cursor one column on, so a run of changed neighbours
      // needs only one move at its start.
      if (row != term_row_ || col != term_col_) {
        out += "\x1b[";
        append_number(out, row + 1);
        out += ';';
        append_number(out, col + 1);
        out += 'H';
      }
      if (cell.attr != term_attr_) {
        out += "\x1b[";
        out += sgr_for_attribute(cell.attr);
        out += 'm';
        term_attr_ = cell.attr;
      }
      append_utf8(out, cp437_glyph(cell.ch));
      term_row_ = row;
      // After the last column the terminal's position is its own business.
      term_col_ = col + 1 < kScreenColumns ? col + 1 : -1;
    }
  }
  if (video_.bells() != seen_bells_) {
    seen_bells_ = video_.bells();
    out += '\a';
  }
  const int row = video_.cursor_row();
  const int col = video_.cursor_column();
  const bool visible = video_.cursor_visible() && row < kScreenRows && col < kScreenColumns;
  // Drawing cells drags the terminal's cursor along, so it is put back here; a column of -1 after
  // a row's last cell also forces the move.
  if (visible && (row != term_row_ || col != term_col_)) {
    out += "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, col + 1);
    out += 'H';
    term_row_ = row;
    term_col_ = col;
  }
  if ((visible ? 1 : 0) != cursor_shown_) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = visible ? 1 : 0;
  }
  if (!out.empty()) {
    ++pictures_;
    send(out);
  }
}

}  // namespace satchel::platform
