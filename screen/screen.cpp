#include "screen/screen.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace satchel::screen {

using platform::Regs;

namespace {

constexpr std::uint16_t kStatusPort = 0x3DA;
constexpr std::uint16_t kModeControlPort = 0x3D8;
constexpr std::uint8_t kRetraceHorizontal = 0x01;
constexpr std::uint8_t kRetraceVertical = 0x08;
constexpr std::uint8_t kDisplayOff = 0x25;

std::uint8_t byte(int v) { return static_cast<std::uint8_t>(v); }

}  // namespace

Regs Screen::int10(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  m_.video->int10(r);
  return r;
}

void Screen::scr_init() {
  const std::uint8_t mode = int10(0x0F00).al();
  if (mode != 2 && mode != 3 && mode != 7) {
    int10(0x0003);
  }
  int10(0x0500);
  const Regs ega = int10(0x1200, 0x0010);
  if (ega.bl() == 0x10) {
    // Neither EGA nor VGA: a monochrome card or a CGA, which snows.
    if (int10(0x0F00).al() == 7) {
      segment_ = 0xB000;
    } else {
      snow_ = true;
    }
  } else if (int10(0x0F00).al() == 7) {
    // An EGA or VGA in mode 7 keeps its text buffer at B000h too.
    segment_ = 0xB000;
  }
}

std::uint16_t Screen::offset(int row, int col) const {
  return static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2 + page_offset_);
}

std::size_t Screen::row_cells(int left, int right, std::size_t room) {
  if (right < left) {
    return 0;
  }
  return std::min(static_cast<std::size_t>(right) - static_cast<std::size_t>(left) + 1, room / 2);
}

void Screen::block_begin() {
  if (!snow_) {
    return;
  }
  // Switch the display off during the vertical retrace, so the copy does
  // not show as snow.
  while ((m_.ports->in(kStatusPort)&kRetraceVertical) == 0) {
  }
  m_.ports->out(kModeControlPort, kDisplayOff);
}

void Screen::block_end() {
  if (snow_) {
    m_.ports->out(kModeControlPort, m_.bios_data->peek(platform::kBdaModeControl));
  }
}

void Screen::poke_cell(std::uint16_t at, int ch, int attr, bool with_attr) {
  if (snow_) {
    // Write only inside a horizontal retrace.
    m_.ports->cli();
    while ((m_.ports->in(kStatusPort)&kRetraceHorizontal) != 0) {
    }
    while ((m_.ports->in(kStatusPort)&kRetraceHorizontal) == 0) {
    }
  }
  m_.video->poke(segment_, at, byte(ch));
  if (with_attr) {
    m_.video->poke(segment_, static_cast<std::uint16_t>(at + 1), byte(attr));
  }
  if (snow_) {
    m_.ports->sti();
  }
}

void Screen::scr_fill(int top, int left, int bottom, int right, int ch, int attr) {
  // A screen row of the cell, written a row (or, for a wider rectangle, a
  // screen row's worth) at a time.
  std::array<std::uint8_t, 160> cells{};
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = byte(ch);
    cells[i + 1] = byte(attr);
  }
  block_begin();
  for (int row = top; row <= bottom; ++row) {
    for (int col = left; col <= right; col += 80) {
      const auto count = static_cast<std::size_t>(std::min(80, right - col + 1));
      m_.video->write(segment_, offset(row, col), std::span(cells).first(2 * count));
    }
  }
  block_end();
}

void Screen::scr_put_cell(int row, int col, int ch, int attr) { poke_cell(offset(row, col), ch, attr, true); }

void Screen::scr_save(int top, int left, int bottom, int right, std::span<std::uint8_t> buffer) {
  block_begin();
  std::size_t i = 0;
  for (int row = top; row <= bottom; ++row) {
    const std::size_t bytes = 2 * row_cells(left, right, buffer.size() - i);
    m_.video->read(segment_, offset(row, left), buffer.subspan(i, bytes));
    i += bytes;
  }
  block_end();
}

void Screen::scr_restore(int top, int left, int bottom, int right, std::span<const std::uint8_t> buffer) {
  block_begin();
  std::size_t i = 0;
  for (int row = top; row <= bottom; ++row) {
    const std::size_t bytes = 2 * row_cells(left, right, buffer.size() - i);
    m_.video->write(segment_, offset(row, left), buffer.subspan(i, bytes));
    i += bytes;
  }
  block_end();
}

void Screen::scr_move(int top, int left, int bottom, int right, int dest_row, int dest_col) {
  const int height = bottom - top + 1;
  const int width = right - left + 1;
  if (height <= 0 || width <= 0) {
    return;
  }
  auto copy_cell = [this](std::uint16_t from, std::uint16_t to) {
    m_.video->poke(segment_, to, m_.video->peek(segment_, from));
    m_.video->poke(segment_, static_cast<std::uint16_t>(to + 1),
                   m_.video->peek(segment_, static_cast<std::uint16_t>(from + 1)));
  };
  block_begin();
  const int src = (top - 1) * 160 + (left - 1) * 2;
  const int dst = (dest_row - 1) * 160 + (dest_col - 1) * 2;
  // Rows go one after another in the order below, each copied whole as if
  // read before it is written. Copied cell by cell in that direction, a row
  // comes out the same unless its target lies within the row ahead of its
  // source, which only a row that runs round the end of the segment onto
  // itself can do; such a move goes cell by cell.
  const auto bytes = static_cast<std::size_t>(width) * 2;
  const auto ahead = static_cast<std::uint16_t>(dst > src ? src - dst : dst - src);
  if (bytes <= 0x10000 && (ahead == 0 || ahead >= bytes)) {
    for (int i = 0; i < height; ++i) {
      const int r = dst > src ? height - 1 - i : i;
      m_.video->move(segment_, offset(top + r, left), offset(dest_row + r, dest_col), bytes);
    }
  } else if (dst > src) {
    // Backwards from the bottom-right cell, one row up at a time.
    for (int r = height - 1; r >= 0; --r) {
      for (int c = width - 1; c >= 0; --c) {
        copy_cell(offset(top + r, left + c), offset(dest_row + r, dest_col + c));
      }
    }
  } else {
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        copy_cell(offset(top + r, left + c), offset(dest_row + r, dest_col + c));
      }
    }
  }
  block_end();
}

void Screen::scr_write(int row, int col, const char *text) {
  std::uint16_t at = offset(row, col);
  for (const char *p = text; *p != '\0'; ++p, at = static_cast<std::uint16_t>(at + 2)) {
    poke_cell(at, static_cast<std::uint8_t>(*p), 0, false);
  }
}

void Screen::scr_center(int row, int col, const char *text) {
  scr_write(row, col - static_cast<int>(std::strlen(text) / 2), text);
}

int Screen::scr_putc(int c) {
  const std::uint16_t cursor = cursor_word();
  const int row = (cursor >> 8) + 1;
  const int col = (cursor & 0xFF) + 1;
  switch (c) {
    case 8:
      if (col > 1) {
        scr_gotorc(row, col - 1);
      } else if (row > 1) {
        scr_gotorc(row - 1, 80);
      }
      break;
    case 10:
      if (row == 23) {
        scr_move(2, 1, 23, 80, 1, 1);
        scr_fill(23, 1, 23, 80, ' ', 7);
      } else {
        scr_gotorc(row + 1, col);
      }
      break;
    case 13: scr_gotorc(row, 1); break;
    default:
      scr_put_cell(row, col, c, bg * 16 + fg);
      if (col == 80) {
        scr_putc(13);
        scr_putc(10);
      } else {
        scr_gotorc(row, col + 1);
      }
      break;
  }
  return c;
}

void Screen::scr_box(int top, int left, int bottom, int right, int single, int attr) {
  const int tl = single != 0 ? 0xDA : 0xC9;
  const int tr = single != 0 ? 0xBF : 0xBB;
  const int bl = single != 0 ? 0xC0 : 0xC8;
  const int br = single != 0 ? 0xD9 : 0xBC;
  const int horizontal = single != 0 ? 0xC4 : 0xCD;
  const int vertical = single != 0 ? 0xB3 : 0xBA;
  scr_put_cell(top, left, tl, attr);
  for (int col = left + 1; col < right; ++col) {
    scr_put_cell(top, col, horizontal, attr);
  }
  scr_put_cell(top, right, tr, attr);
  for (int row = top + 1; row < bottom; ++row) {
    scr_put_cell(row, left, vertical, attr);
    scr_put_cell(row, right, vertical, attr);
  }
  scr_put_cell(bottom, left, bl, attr);
  for (int col = left + 1; col < right; ++col) {
    scr_put_cell(bottom, col, horizontal, attr);
  }
  scr_put_cell(bottom, right, br, attr);
}

int Screen::scr_is_color() {
  const std::uint8_t mode = int10(0x0F00).al();
  return mode == 0 || mode == 2 || mode == 7 ? 0 : 1;
}

void Screen::capture_shape() {
  if (shape_start_ == -1 && shape_end_ == -1) {
    const Regs r = int10(0x0300, 0x0000);
    shape_start_ = r.ch();
    shape_end_ = r.cl();
  }
}

void Screen::scr_cursor_off() {
  capture_shape();
  int10(0x0100, 0, 0x2000);
}

void Screen::scr_cursor_on() {
  capture_shape();
  int10(0x0100, 0, Regs::word(byte(shape_start_), byte(shape_end_)));
}

void Screen::scr_cursor_shape(int start, int end) {
  shape_start_ = static_cast<std::int16_t>(start);
  shape_end_ = static_cast<std::int16_t>(end);
  int10(0x0100, 0, Regs::word(byte(start), byte(end)));
}

void Screen::scr_gotorc(int row, int col) {
  int10(0x0200, 0x0000, 0, Regs::word(byte(row - 1), byte(col - 1)));
}

std::uint16_t Screen::cursor_word() const {
  // What INT 10h function 03h reads for page 0: column, then row.
  return m_.bios_data->peek16(platform::kBdaCursorPos);
}

int Screen::scr_row() { return (cursor_word() >> 8) + 1; }

int Screen::scr_col() { return (cursor_word() & 0xFF) + 1; }

int Screen::scr_cursor_visible() { return int10(0x0300, 0x0000).ch() < 0x20 ? 1 : 0; }

int Screen::kbd_hit() { return m_.keyboard->peek_key(nullptr) ? 1 : 0; }

int Screen::kbd_get() {
  // Poll the status as the BIOS loop does; each empty look gives the rest
  // of the tick away instead of spinning.
  while (kbd_hit() == 0) {
    m_.idle();
  }
  return platform::key_code(m_.keyboard->read_key());
}

}  // namespace satchel::screen
