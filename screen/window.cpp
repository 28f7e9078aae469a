/*
 * Opens and closes windows over part of the screen, saving the covered cells before drawing and
 * putting them back on close. The ScrWindow carries those cells and the cursor's state between the
 * two calls, so overlapping windows must close in reverse order.
 */
#include <cstdint>
#include <new>

#include "screen/screen.h"

namespace satchel::screen {

namespace {

[[noreturn]] void out_of_memory(platform::Machine &m) {
  m.console_stop("Not enough memory to open window\n");
}

}  // namespace

std::unique_ptr<ScrWindow> Screen::scr_win_open(int top, int left, int bottom, int right, int attr,
                                                int border) {
  std::unique_ptr<ScrWindow> w;
  try {
    w = std::make_unique<ScrWindow>();
    w->top = static_cast<std::int16_t>(top);
    w->left = static_cast<std::int16_t>(left);
    w->bottom = static_cast<std::int16_t>(bottom);
    w->right = static_cast<std::int16_t>(right);
    w->attr = static_cast<std::int16_t>(attr);
    if (attr != 0) {
      w->border = static_cast<std::int16_t>(border);
    }
    // Two bytes per cell: rows 4-5, columns 10-12 need 2 * 3 * 2 = 12. An inverted rectangle gets
    // an empty buffer.
    const std::int64_t rows = static_cast<std::int64_t>(bottom) - top + 1;
    const std::int64_t cols = static_cast<std::int64_t>(right) - left + 1;
    w->saved.resize(rows > 0 && cols > 0 ? static_cast<std::size_t>(rows * cols * 2) : 0);
  } catch (const std::bad_alloc &) {
    out_of_memory(m_);
  }
  scr_save(top, left, bottom, right, w->saved);
  if (attr != 0) {
    scr_fill(top, left, bottom, right, ' ', attr);
    // The low two bits pick the frame: 0 double, 1 or 3 single, 2 none.
    if ((border & 3) != 2) {
      const int style = border & 3;
      scr_box(top, left, bottom, right, style == 1 || style == 3 ? 1 : 0, attr);
    }
  }
  // Read before scr_gotorc below moves the cursor, or closing would return it to the window's
  // corner.
  w->cursor_row = static_cast<std::int16_t>(scr_row());
  w->cursor_col = static_cast<std::int16_t>(scr_col());
  w->cursor_was_visible = static_cast<std::int16_t>(scr_cursor_visible());
  if (w->cursor_was_visible != 0) {
    scr_cursor_off();
  }
  scr_gotorc(top, left);
  return w;
}

int Screen::scr_win_close(std::unique_ptr<ScrWindow> window) {
  if (!window) {
    return 0;
  }
  scr_restore(window->top, window->left, window->bottom, window->right, window->saved);
  scr_gotorc(window->cursor_row, window->cursor_col);
  // A cursor already hidden at opening stays hidden, so closing an inner window doesn't reveal it
  // in the outer one.
  if (window->cursor_was_visible != 0) {
    scr_cursor_on();
  }
  return 0;
}

}  // namespace satchel::screen
