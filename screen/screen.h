// The sysop's local screen, driven directly: text cells written into video
// memory, the cursor and the keyboard through the BIOS. Coordinates are
// 1-based (row 1-25, column 1-80); a rectangle is top row, left column,
// bottom row, right column, inclusive. Rows 1-23 mirror the caller's screen
// (the teletype scr_putc works there), rows 24-25 hold the status line.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/machine.h"

namespace satchel::screen {

// A window opened over part of the screen, with what was under it.
struct ScrWindow {
  std::int16_t top = 0;
  std::int16_t left = 0;
  std::int16_t bottom = 0;
  std::int16_t right = 0;
  std::int16_t attr = 0;            // 0: the window is not drawn
  std::int16_t border = 0;          // meaningful only when attr is nonzero
  std::vector<std::uint8_t> saved;  // the covered cells, character and attribute
  std::int16_t cursor_row = 0;
  std::int16_t cursor_col = 0;
  std::int16_t cursor_was_visible = 0;
};

class Screen {
 public:
  explicit Screen(platform::Machine &machine) : m_(machine) {}

  // Mode and adapter set-up, once at start-up.
  void scr_init();

  void scr_fill(int top, int left, int bottom, int right, int ch, int attr);
  void scr_put_cell(int row, int col, int ch, int attr);
  // Rows one after another, cells as character and attribute. The buffer
  // bounds the copy: a buffer shorter than the rectangle is filled (or read)
  // only as far as it reaches.
  void scr_save(int top, int left, int bottom, int right, std::span<std::uint8_t> buffer);
  void scr_restore(int top, int left, int bottom, int right, std::span<const std::uint8_t> buffer);
  // Moves the rectangle so that its top-left cell lands on the destination;
  // overlapping moves come out intact in either direction.
  void scr_move(int top, int left, int bottom, int right, int dest_row, int dest_col);
  // Characters into consecutive cells, attributes untouched, no clipping.
  void scr_write(int row, int col, const char *text);
  void scr_center(int row, int col, const char *text);
  // Teletype in rows 1-23 with the local colour.
  int scr_putc(int c);
  void scr_box(int top, int left, int bottom, int right, int single, int attr);
  [[nodiscard]] int scr_is_color();

  void scr_cursor_off();
  void scr_cursor_on();
  void scr_cursor_shape(int start, int end);
  void scr_gotorc(int row, int col);
  [[nodiscard]] int scr_row();
  [[nodiscard]] int scr_col();
  [[nodiscard]] int scr_cursor_visible();

  std::unique_ptr<ScrWindow> scr_win_open(int top, int left, int bottom, int right, int attr, int border = 0);
  int scr_win_close(std::unique_ptr<ScrWindow> window);

  // INT 16h: 1 when a key is waiting; the next key code (plain 1-255, or
  // 256 + scan code for an extended key), waiting for one.
  int kbd_hit();
  int kbd_get();

  // Video state.
  [[nodiscard]] std::uint16_t segment() const { return segment_; }
  [[nodiscard]] bool snow() const { return snow_; }

  // The local teletype colour: foreground and background of the door kit's
  // local ANSI interpreter; scr_putc draws with bg * 16 + fg.
  std::int16_t fg = 7;
  std::int16_t bg = 0;

  platform::Machine &machine() { return m_; }

 private:
  [[nodiscard]] std::uint16_t offset(int row, int col) const;
  // Cells of a row from left to right that fit in room bytes.
  [[nodiscard]] static std::size_t row_cells(int left, int right, std::size_t room);
  // The cursor word of page 0 in the BIOS data area: row high, column low.
  [[nodiscard]] std::uint16_t cursor_word() const;
  void block_begin();
  void block_end();
  void poke_cell(std::uint16_t at, int ch, int attr, bool with_attr);
  platform::Regs int10(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0);
  void capture_shape();

  platform::Machine &m_;
  std::uint16_t segment_ = 0xB800;
  bool snow_ = false;
  std::uint16_t page_offset_ = 0;
  std::int16_t shape_start_ = -1;
  std::int16_t shape_end_ = -1;
};

}  // namespace satchel::screen
