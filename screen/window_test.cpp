/*
 * Checks that opening a window saves the cells and cursor beneath it and that closing puts both
 * back. Each test starts from a screen filled with a known letter pattern and the cursor at 12,34,
 * then opens, draws and closes through the screen object. Results are read straight from video
 * memory, so they don't depend on the screen's own reading.
 */
#include <gtest/gtest.h>

#include "screen/screen.h"

namespace satchel::screen {
namespace {

using platform::Machine;

struct Rig {
  Rig() : m(Machine::virtual_machine()), screen(*m) {
    screen.scr_init();
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        // The letter depends on the column alone: column 10 gives 'j', column 20 't', and column
        // 80 'b' (79 % 26 = 1).
        screen.scr_put_cell(row, col, 'a' + (col - 1) % 26, 0x07);
      }
    }
    screen.scr_gotorc(12, 34);
  }
  std::uint8_t ch(int row, int col) const {
    // Rows and columns count from 1, with two bytes a cell: row 5, column 10 is at 4 * 160 + 18 =
    // 658, its attribute at 659.
    return m->video->peek(0xB800, static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2));
  }
  std::uint8_t attr(int row, int col) const {
    return m->video->peek(0xB800, static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2 + 1));
  }
  // Must stay declared before screen, which is built from *m and destroyed first.
  std::unique_ptr<Machine> m;
  Screen screen;
};

TEST(ScrWindow, AttributeZeroSavesAndMovesTheCursorButDrawsNothing) {
  Rig rig;
  auto w = rig.screen.scr_win_open(5, 10, 8, 20, 0);
  ASSERT_NE(w, nullptr);
  // Both corners are inclusive: rows 5 to 8 and columns 10 to 20, 88 bytes.
  EXPECT_EQ(w->saved.size(), 4u * 11 * 2);
  EXPECT_EQ(rig.ch(5, 10), 'j');
  EXPECT_EQ(rig.screen.scr_row(), 5);
  EXPECT_EQ(rig.screen.scr_col(), 10);
  EXPECT_EQ(rig.screen.scr_cursor_visible(), 0);
  // Without this the cell checks after closing would pass even if nothing were restored.
  rig.screen.scr_fill(5, 10, 8, 20, '#', 0x4F);  // something draws in it
  EXPECT_EQ(rig.screen.scr_win_close(std::move(w)), 0);
  EXPECT_EQ(rig.ch(5, 10), 'j');
  EXPECT_EQ(rig.ch(8, 20), 't');
  EXPECT_EQ(rig.attr(8, 20), 0x07);
  EXPECT_EQ(rig.screen.scr_row(), 12);
  EXPECT_EQ(rig.screen.scr_col(), 34);
  EXPECT_EQ(rig.screen.scr_cursor_visible(), 1);
}

TEST(ScrWindow, BorderStyles) {
  struct Case {
    int border;
    std::uint8_t corner;  // top-left
  };
  for (const Case &c :
       {Case{0, 0xC9}, Case{1, 0xDA}, Case{2, ' '}, Case{3, 0xDA}, Case{4, 0xC9}, Case{6, ' '}}) {
    Rig rig;
    auto w = rig.screen.scr_win_open(2, 2, 6, 30, 0x1F, c.border);
    EXPECT_EQ(rig.ch(2, 2), c.corner) << c.border;
    EXPECT_EQ(rig.ch(4, 10), ' ');
    EXPECT_EQ(rig.attr(4, 10), 0x1F);
    EXPECT_EQ(rig.attr(2, 2), 0x1F);
    rig.screen.scr_win_close(std::move(w));
    EXPECT_EQ(rig.ch(2, 2), 'b');
    EXPECT_EQ(rig.attr(4, 10), 0x07);
  }
}

TEST(ScrWindow, NestedWindowsCloseInReverseOrder) {
  Rig rig;
  auto outer = rig.screen.scr_win_open(1, 1, 25, 80, 7, 2);  // full screen, no frame
  EXPECT_EQ(rig.ch(1, 1), ' ');
  rig.screen.scr_cursor_on();
  // Differs from 12,34, so each close must bring back the position its own window saved.
  rig.screen.scr_gotorc(3, 3);
  auto inner = rig.screen.scr_win_open(10, 10, 12, 40, 0x70, 1);
  EXPECT_EQ(rig.ch(10, 10), 0xDA);
  rig.screen.scr_win_close(std::move(inner));
  // The blank belongs to the outer window; the pattern's 'j' returns only when that closes too.
  EXPECT_EQ(rig.ch(10, 10), ' ');
  EXPECT_EQ(rig.screen.scr_row(), 3);
  rig.screen.scr_win_close(std::move(outer));
  EXPECT_EQ(rig.ch(10, 10), 'j');
  EXPECT_EQ(rig.ch(25, 80), 'b');
  EXPECT_EQ(rig.screen.scr_row(), 12);
  EXPECT_EQ(rig.screen.scr_col(), 34);
}

TEST(ScrWindow, ClosingNothingIsFine) {
  Rig rig;
  EXPECT_EQ(rig.screen.scr_win_close(nullptr), 0);
}

}  // namespace
}  // namespace satchel::screen
