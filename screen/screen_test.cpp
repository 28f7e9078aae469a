#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace satchel::screen {
namespace {

using platform::Adapter;
using platform::Machine;
using platform::Regs;

struct Rig {
  explicit Rig(Adapter adapter = Adapter::vga)
      : m(Machine::virtual_machine(adapter)), screen(*m) {}
  std::unique_ptr<Machine> m;
  Screen screen;

  // The cell at 1-based (row, col) of the buffer the screen draws into.
  std::uint8_t ch(int row, int col) const {
    return m->video->peek(screen.segment(), static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2));
  }
  std::uint8_t attr(int row, int col) const {
    return m->video->peek(screen.segment(),
                          static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2 + 1));
  }
  std::string text(int row, int col, int count) const {
    std::string s;
    for (int i = 0; i < count; ++i) {
      s += static_cast<char>(ch(row, col + i));
    }
    return s;
  }
  void set_mode(std::uint8_t mode) {
    Regs r;
    r.ax = mode;
    m->video->int10(r);
  }
  // Writes a distinct letter pattern into every row of the text area.
  void label_rows() {
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        screen.scr_put_cell(row, col, 'A' + (row - 1), row);
      }
    }
  }
};

// A spy on the CGA mode-control port that passes writes on to the adapter.
struct ModeControlSpy final : platform::PortDevice {
  explicit ModeControlSpy(platform::VideoAdapter &v) : video(v) {}
  std::uint8_t in(std::uint16_t port) override { return video.in(port); }
  void out(std::uint16_t port, std::uint8_t value) override {
    writes.push_back(value);
    video.out(port, value);
  }
  platform::VideoAdapter &video;
  std::vector<std::uint8_t> writes;
};

TEST(ScrInit, AdapterAndModeChooseSegmentAndSnow) {
  struct Case {
    Adapter adapter;
    std::uint8_t mode_before;
    std::uint8_t mode_after;
    std::uint16_t segment;
    bool snow;
  };
  const Case cases[] = {
      {Adapter::vga, 3, 3, 0xB800, false}, {Adapter::vga, 1, 3, 0xB800, false},
      {Adapter::vga, 2, 2, 0xB800, false}, {Adapter::ega, 0, 3, 0xB800, false},
      {Adapter::cga, 3, 3, 0xB800, true},  {Adapter::cga, 1, 3, 0xB800, true},
      {Adapter::mda, 7, 7, 0xB000, false},
      {Adapter::vga, 7, 7, 0xB000, false},  // EGA/VGA mono mode: its buffer is at B000h too
  };
  for (const Case &c : cases) {
    Rig rig(c.adapter);
    rig.set_mode(c.mode_before);
    rig.screen.scr_init();
    Regs r;
    r.ax = 0x0F00;
    rig.m->video->int10(r);
    EXPECT_EQ(r.al(), c.mode_after);
    EXPECT_EQ(r.bh(), 0);  // page 0
    EXPECT_EQ(rig.screen.segment(), c.segment);
    EXPECT_EQ(rig.screen.snow(), c.snow);
    // What the screen draws is what the monitor shows.
    rig.screen.scr_put_cell(3, 4, 'Z', 0x1F);
    EXPECT_EQ(rig.m->video->shown(2, 3), (platform::Cell{'Z', 0x1F}));
  }
}

TEST(Snow, BlockCopiesSwitchTheDisplayOffInTheVerticalRetrace) {
  Rig rig(Adapter::cga);
  rig.screen.scr_init();
  ModeControlSpy spy(*rig.m->video);
  rig.m->ports->attach(platform::kCgaModeControl, 1, &spy);
  const auto reads_before = rig.m->video->status_reads();
  rig.screen.scr_fill(1, 1, 2, 80, ' ', 7);
  ASSERT_EQ(spy.writes.size(), 2u);
  EXPECT_EQ(spy.writes[0], 0x25);
  EXPECT_EQ(spy.writes[1], rig.m->bios_data->peek(platform::kBdaModeControl));
  EXPECT_GT(rig.m->video->status_reads(), reads_before);
  EXPECT_TRUE(rig.m->video->display_enabled());
  rig.m->ports->detach(&spy);
}

TEST(Snow, SingleWritesWaitForHorizontalRetraceWithInterruptsOff) {
  Rig rig(Adapter::cga);
  rig.screen.scr_init();
  const auto reads_before = rig.m->video->status_reads();
  rig.screen.scr_write(5, 1, "abc");
  EXPECT_GE(rig.m->video->status_reads() - reads_before, 6u);  // two waits per character
  EXPECT_TRUE(rig.m->ports->interrupts_enabled());
  EXPECT_EQ(rig.text(5, 1, 3), "abc");

  Rig vga;  // no snow handling: the status port is never read
  vga.screen.scr_init();
  const auto vga_reads = vga.m->video->status_reads();
  vga.screen.scr_write(5, 1, "abc");
  vga.screen.scr_fill(1, 1, 25, 80, ' ', 7);
  EXPECT_EQ(vga.m->video->status_reads(), vga_reads);
}

TEST(ScrMove, UpwardsAndDownwardsOverlapWithoutSmearing) {
  Rig rig;
  rig.label_rows();
  rig.screen.scr_move(2, 1, 23, 80, 1, 1);
  for (int row = 1; row <= 22; ++row) {
    EXPECT_EQ(rig.ch(row, 1), 'A' + row) << row;
    EXPECT_EQ(rig.ch(row, 80), 'A' + row) << row;
    EXPECT_EQ(rig.attr(row, 40), row + 1) << row;
  }
  EXPECT_EQ(rig.ch(23, 1), 'A' + 22);  // the source's last row stays

  rig.label_rows();
  rig.screen.scr_move(1, 1, 22, 80, 2, 1);
  for (int row = 2; row <= 23; ++row) {
    EXPECT_EQ(rig.ch(row, 1), 'A' + row - 2) << row;
    EXPECT_EQ(rig.ch(row, 80), 'A' + row - 2) << row;
  }
  EXPECT_EQ(rig.ch(24, 1), 'A' + 23);  // untouched below

  // Sideways within a row, overlapping to the right.
  rig.screen.scr_write(25, 1, "0123456789");
  rig.screen.scr_move(25, 1, 25, 8, 25, 3);
  EXPECT_EQ(rig.text(25, 1, 10), "0101234567");
}

TEST(ScrSaveRestore, RoundTripAndABufferBoundsTheCopy) {
  Rig rig;
  rig.label_rows();
  std::vector<std::uint8_t> saved(2 * 3 * 2);
  rig.screen.scr_save(4, 10, 5, 12, saved);
  EXPECT_EQ(saved[0], 'D');
  EXPECT_EQ(saved[1], 4);
  EXPECT_EQ(saved[6], 'E');
  rig.screen.scr_fill(1, 1, 25, 80, '.', 7);
  rig.screen.scr_restore(4, 10, 5, 12, saved);
  EXPECT_EQ(rig.text(4, 9, 5), ".DDD.");
  EXPECT_EQ(rig.text(5, 9, 5), ".EEE.");
  EXPECT_EQ(rig.attr(5, 12), 5);

  std::vector<std::uint8_t> small(4, 0xEE);
  rig.screen.scr_save(1, 1, 25, 80, std::span<std::uint8_t>(small).first(2));
  EXPECT_EQ(small[2], 0xEE);  // nothing written past the buffer given
  rig.screen.scr_restore(1, 1, 25, 80, std::span<const std::uint8_t>(small).first(3));
  EXPECT_EQ(rig.ch(1, 2), '.');
}

TEST(ScrPutc, TeletypeInTheTextArea) {
  Rig rig;
  rig.screen.fg = 14;
  rig.screen.bg = 1;
  rig.screen.scr_gotorc(1, 1);
  rig.screen.scr_putc('H');
  rig.screen.scr_putc('i');
  EXPECT_EQ(rig.text(1, 1, 2), "Hi");
  EXPECT_EQ(rig.attr(1, 1), 0x1E);
  EXPECT_EQ(rig.screen.scr_col(), 3);

  // Backspace: left, up to column 80 of the row above, never past the top.
  rig.screen.scr_gotorc(1, 1);
  rig.screen.scr_putc(8);
  EXPECT_EQ(rig.screen.scr_row(), 1);
  EXPECT_EQ(rig.screen.scr_col(), 1);
  rig.screen.scr_gotorc(5, 1);
  rig.screen.scr_putc(8);
  EXPECT_EQ(rig.screen.scr_row(), 4);
  EXPECT_EQ(rig.screen.scr_col(), 80);
  EXPECT_EQ(rig.ch(1, 1), 'H');  // nothing erased

  // Line feed keeps the column; carriage return goes to column 1.
  rig.screen.scr_gotorc(7, 12);
  rig.screen.scr_putc(10);
  EXPECT_EQ(rig.screen.scr_row(), 8);
  EXPECT_EQ(rig.screen.scr_col(), 12);
  rig.screen.scr_putc(13);
  EXPECT_EQ(rig.screen.scr_col(), 1);
}

TEST(ScrPutc, ColumnEightyOfRowTwentyThreeScrollsTheTextAreaOnly) {
  Rig rig;
  rig.label_rows();
  rig.screen.fg = 7;
  rig.screen.bg = 0;
  rig.screen.scr_gotorc(23, 80);
  rig.screen.scr_putc('!');
  EXPECT_EQ(rig.screen.scr_row(), 23);
  EXPECT_EQ(rig.screen.scr_col(), 1);
  EXPECT_EQ(rig.ch(22, 80), '!');          // the A moved up with its row
  EXPECT_EQ(rig.ch(1, 1), 'B');            // row 2 is now row 1
  EXPECT_EQ(rig.text(23, 1, 3), "   ");    // a blank row 23
  EXPECT_EQ(rig.attr(23, 1), 7);
  EXPECT_EQ(rig.ch(24, 1), 'A' + 23);      // the status rows stay
  EXPECT_EQ(rig.ch(25, 1), 'A' + 24);
}

TEST(ScrWrite, RunsOnWithoutClippingAndKeepsAttributes) {
  Rig rig;
  rig.screen.scr_fill(1, 1, 2, 80, ' ', 0x70);
  rig.screen.scr_write(1, 79, "ABC");
  EXPECT_EQ(rig.text(1, 79, 2), "AB");
  EXPECT_EQ(rig.ch(2, 1), 'C');
  EXPECT_EQ(rig.attr(2, 1), 0x70);
  rig.screen.scr_center(2, 40, "ABCD");  // at 40 - 2
  EXPECT_EQ(rig.text(2, 38, 4), "ABCD");
  rig.screen.scr_center(2, 10, "XYZ");  // at 10 - 1
  EXPECT_EQ(rig.text(2, 9, 3), "XYZ");
}

TEST(ScrBox, SingleAndDoubleLines) {
  struct Case {
    int single;
    std::uint8_t tl, tr, bl, br, h, v;
  };
  for (const Case &c : {Case{1, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
                        Case{0, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA}}) {
    Rig rig;
    rig.screen.scr_box(3, 5, 6, 10, c.single, 0x1F);
    EXPECT_EQ(rig.ch(3, 5), c.tl);
    EXPECT_EQ(rig.ch(3, 10), c.tr);
    EXPECT_EQ(rig.ch(6, 5), c.bl);
    EXPECT_EQ(rig.ch(6, 10), c.br);
    EXPECT_EQ(rig.ch(3, 7), c.h);
    EXPECT_EQ(rig.ch(6, 9), c.h);
    EXPECT_EQ(rig.ch(4, 5), c.v);
    EXPECT_EQ(rig.ch(5, 10), c.v);
    EXPECT_EQ(rig.ch(4, 7), ' ');  // inside untouched
    EXPECT_EQ(rig.attr(6, 10), 0x1F);
  }
}

TEST(ScrIsColor, ByMode) {
  struct Case {
    Adapter adapter;
    std::uint8_t mode;
    int colour;
  };
  for (const Case &c : {Case{Adapter::vga, 0, 0}, Case{Adapter::vga, 1, 1}, Case{Adapter::vga, 2, 0},
                        Case{Adapter::vga, 3, 1}, Case{Adapter::mda, 7, 0}}) {
    Rig rig(c.adapter);
    rig.set_mode(c.mode);
    EXPECT_EQ(rig.screen.scr_is_color(), c.colour) << int(c.mode);
  }
}

TEST(Cursor, ShapeCapturedOnceThenHiddenAndShown) {
  Rig rig;
  EXPECT_EQ(rig.screen.scr_cursor_visible(), 1);
  rig.screen.scr_cursor_off();
  EXPECT_EQ(rig.screen.scr_cursor_visible(), 0);
  EXPECT_FALSE(rig.m->video->cursor_visible());
  rig.screen.scr_cursor_on();
  Regs r;
  r.ax = 0x0300;
  rig.m->video->int10(r);
  EXPECT_EQ(r.cx, 0x0607);  // the shape captured before hiding
  rig.screen.scr_cursor_shape(0, 7);  // a block
  rig.screen.scr_cursor_off();
  rig.screen.scr_cursor_on();
  rig.m->video->int10(r);
  EXPECT_EQ(r.cx, 0x0007);

  rig.screen.scr_gotorc(24, 66);
  EXPECT_EQ(rig.screen.scr_row(), 24);
  EXPECT_EQ(rig.screen.scr_col(), 66);
}

TEST(Keyboard, ExtendedKeysAndPlainKeys) {
  Rig rig;
  EXPECT_EQ(rig.screen.kbd_hit(), 0);
  rig.m->scripted_keys->push(324);
  rig.m->scripted_keys->push(288);
  rig.m->scripted_keys->push('q');
  EXPECT_EQ(rig.screen.kbd_hit(), 1);
  EXPECT_EQ(rig.screen.kbd_get(), 324);
  EXPECT_EQ(rig.screen.kbd_get(), 288);
  EXPECT_EQ(rig.screen.kbd_get(), 'q');
  // Waiting for a key lets the clock run.
  rig.m->scripted_keys->push_at(rig.m->clock->monotonic_ms() + 2000, 327);
  EXPECT_EQ(rig.screen.kbd_get(), 327);
  EXPECT_GE(rig.m->clock->monotonic_ms(), 2000);
}

}  // namespace
}  // namespace satchel::screen
