#include "screen/screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace satchel::screen {
namespace {

using platform::Adapter;
using platform::Machine;
using platform::Regs;

struct Rig {
  explicit Rig(Adapter adapter = Adapter::vga) : m(Machine::virtual_machine(adapter)), screen(*m) {}
  std::unique_ptr<Machine> m;
  Screen screen;

  // The cell at 1-based (row, col) of the buffer the screen draws into.
  std::uint8_t ch(int row, int col) const {
    return m->video->peek(screen.segment(), static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2));
  }
  std::uint8_t attr(int row, int col) const {
    return m->video->peek(screen.segment(), static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2 + 1));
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
      {Adapter::vga, 3, 3, 0xB800, false},
      {Adapter::vga, 1, 3, 0xB800, false},
      {Adapter::vga, 2, 2, 0xB800, false},
      {Adapter::ega, 0, 3, 0xB800, false},
      {Adapter::cga, 3, 3, 0xB800, true},
      {Adapter::cga, 1, 3, 0xB800, true},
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

// The screen's segment as a table of its 64K offsets, written and read a
// byte at a time the way a far pointer does: offsets past the end of video
// memory read FFh and keep nothing.
struct SegmentModel {
  std::uint16_t segment;
  std::vector<std::uint8_t> bytes;
  bool changed = false;

  explicit SegmentModel(const Rig &rig) : segment(rig.screen.segment()), bytes(0x10000) {
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
      bytes[i] = rig.m->video->peek(segment, static_cast<std::uint16_t>(i));
    }
  }
  bool exists(std::uint32_t at) const { return std::uint32_t{segment} * 16 + (at & 0xFFFF) < 0xC0000; }
  static std::uint32_t offset(int row, int col) {
    return static_cast<std::uint16_t>((row - 1) * 160 + (col - 1) * 2);
  }
  std::uint8_t get(std::uint32_t at) const { return exists(at) ? bytes[at & 0xFFFF] : 0xFF; }
  void put(std::uint32_t at, std::uint8_t v) {
    if (exists(at) && bytes[at & 0xFFFF] != v) {
      bytes[at & 0xFFFF] = v;
      changed = true;
    }
  }
  // Cell by cell, in the order the screen routines are written to follow.
  void fill(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr) {
    for (int row = top; row <= bottom; ++row) {
      for (int col = left; col <= right; ++col) {
        put(offset(row, col), ch);
        put(offset(row, col) + 1, attr);
      }
    }
  }
  std::vector<std::uint8_t> save(int top, int left, int bottom, int right, std::size_t size) const {
    std::vector<std::uint8_t> out(size, 0xA5);
    std::size_t i = 0;
    for (int row = top; row <= bottom; ++row) {
      for (int col = left; col <= right && i + 2 <= size; ++col) {
        out[i++] = get(offset(row, col));
        out[i++] = get(offset(row, col) + 1);
      }
    }
    return out;
  }
  void restore(int top, int left, int bottom, int right, const std::vector<std::uint8_t> &in) {
    std::size_t i = 0;
    for (int row = top; row <= bottom; ++row) {
      for (int col = left; col <= right && i + 2 <= in.size(); ++col) {
        put(offset(row, col), in[i++]);
        put(offset(row, col) + 1, in[i++]);
      }
    }
  }
  void move(int top, int left, int bottom, int right, int dest_row, int dest_col) {
    const int height = bottom - top + 1;
    const int width = right - left + 1;
    const bool backwards = (dest_row - 1) * 160 + (dest_col - 1) * 2 > (top - 1) * 160 + (left - 1) * 2;
    for (int n = 0; n < height * width; ++n) {
      const int k = backwards ? height * width - 1 - n : n;
      const int r = k / width;
      const int c = k % width;
      put(offset(dest_row + r, dest_col + c), get(offset(top + r, left + c)));
      put(offset(dest_row + r, dest_col + c) + 1, get(offset(top + r, left + c) + 1));
    }
  }
  // The first count offsets of the segment hold what the model holds.
  bool same_as(const Rig &rig, std::uint32_t count = 0x10000) const {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (rig.m->video->peek(segment, static_cast<std::uint16_t>(i)) != bytes[i]) {
        ADD_FAILURE() << "first difference at offset " << std::hex << i;
        return false;
      }
    }
    return true;
  }
};

// Rectangles at the edges first, then random ones, mostly on the screen and
// now and then far off it (past row 25, past the end of video memory, left
// of column 1, wider than a row), on a colour card, a snowing CGA and a
// monochrome card: every
// fill, save, restore and move leaves exactly the memory of the cell by
// cell model, counts a change exactly when one happened, and on the CGA
// switches the display off and on once around each block.
TEST(ScrBlocks, MatchACellByCellModelOnRandomRectangles) {
  struct Edge {
    int op;  // 0 fill, 1 save, 2 restore, 3 move
    int top, left, bottom, right, dest_row, dest_col;
  };
  const Edge edges[] = {
      {3, 1, 1, 3, 80, 410, 1},      // onto rows whose offsets wrap round onto the source
      {3, 410, 1, 412, 80, 1, 1},    // from rows past the wrap
      {3, 408, 1, 412, 80, 409, 1},  // down across the wrap
      {3, 409, 1, 413, 80, 408, 1},  // and up
      {3, 200, 1, 210, 80, 201, 1},  // across the end of the memory at B800:8000
      {3, 201, 1, 211, 80, 200, 1},
      {3, 1, -5, 3, 90, 2, 1},  // rows wider than the screen, overlapping their
                                // neighbours
      {3, 2, 1, 4, 80, 2, 0},   // to column 0, into the row above
      {3, 2, 1, 4, 80, 0, 1},   // to row 0
      {3, 2, 0, 4, 70, 2, 11},
      {3, 5, 5, 4, 10, 1, 1},      // nothing to move
      {0, 405, 1, 412, 80, 0, 0},  // fill across the wrap
      {0, 1, -5, 2, 90, 0, 0},
      {0, 200, 70, 206, 80, 0, 0},  // across the end of memory
      {1, 408, 1, 412, 80, 0, 0},   // save and restore across the wrap
      {2, 408, 1, 412, 80, 0, 0},
      {1, 204, 60, 207, 80, 0, 0},
      {2, 204, 60, 207, 80, 0, 0},
  };
  for (const Adapter adapter : {Adapter::vga, Adapter::cga, Adapter::mda}) {
    Rig rig(adapter);
    rig.screen.scr_init();
    ModeControlSpy spy(*rig.m->video);
    rig.m->ports->attach(platform::kCgaModeControl, 1, &spy);
    std::mt19937 random(1234 + static_cast<unsigned>(adapter));
    const auto pick = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    // Something different in every cell to start with.
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        rig.screen.scr_put_cell(row, col, pick(0, 255), pick(0, 255));
      }
    }
    SegmentModel model(rig);
    for (int step = 0; step < 1500; ++step) {
      const Edge *edge = step < static_cast<int>(std::size(edges)) ? &edges[step] : nullptr;
      int top, left, bottom, right;
      if (edge != nullptr) {
        top = edge->top;
        left = edge->left;
        bottom = edge->bottom;
        right = edge->right;
      } else if (pick(0, 7) == 0) {
        top = pick(-3, 420);
        bottom = top + pick(-1, 12);
        left = pick(-3, 90);
        right = left + pick(-1, 100);
      } else {
        top = pick(1, 25);
        bottom = pick(top, 25);
        left = pick(1, 80);
        right = pick(left, 80);
      }
      const int op = edge != nullptr ? edge->op : pick(0, 3);
      spy.writes.clear();
      model.changed = false;
      const auto changes = rig.m->video->changes();
      bool blocked = true;
      std::string what = "op " + std::to_string(op) + " " + std::to_string(top) + "," + std::to_string(left) +
                         "-" + std::to_string(bottom) + "," + std::to_string(right);
      if (op == 0) {
        const auto ch = static_cast<std::uint8_t>(pick(0, 255));
        const auto attr = static_cast<std::uint8_t>(pick(0, 255));
        rig.screen.scr_fill(top, left, bottom, right, ch, attr);
        model.fill(top, left, bottom, right, ch, attr);
      } else if (op == 1 || op == 2) {
        // A buffer that may end short of the rectangle, even mid-cell.
        const int cells = std::max(0, (bottom - top + 1) * (right - left + 1));
        const std::size_t size = edge == nullptr && pick(0, 3) == 0
                                     ? static_cast<std::size_t>(pick(0, 2 * cells + 3))
                                     : static_cast<std::size_t>(2 * cells);
        what += " buffer " + std::to_string(size);
        if (op == 1) {
          std::vector<std::uint8_t> saved(size, 0xA5);
          rig.screen.scr_save(top, left, bottom, right, saved);
          EXPECT_EQ(saved, model.save(top, left, bottom, right, size)) << what;
        } else {
          std::vector<std::uint8_t> bytes(size);
          for (auto &b : bytes) {
            b = static_cast<std::uint8_t>(pick(0, 255));
          }
          rig.screen.scr_restore(top, left, bottom, right, bytes);
          model.restore(top, left, bottom, right, bytes);
        }
      } else {
        int dest_row, dest_col;
        if (edge != nullptr) {
          dest_row = edge->dest_row;
          dest_col = edge->dest_col;
        } else if (pick(0, 3) == 0) {
          dest_row = pick(-3, 420);
          dest_col = pick(-3, 90);
        } else {
          // Somewhere the rectangle still fits on the screen, near itself.
          dest_row = std::clamp(top + pick(-3, 3), 1, std::max(1, 25 - (bottom - top)));
          dest_col = std::clamp(left + pick(-5, 5), 1, std::max(1, 80 - (right - left)));
        }
        what += " to " + std::to_string(dest_row) + "," + std::to_string(dest_col);
        rig.screen.scr_move(top, left, bottom, right, dest_row, dest_col);
        model.move(top, left, bottom, right, dest_row, dest_col);
        blocked = bottom >= top && right >= left;
      }
      // The screen after every step, the whole segment now and then.
      ASSERT_TRUE(model.same_as(rig, edge != nullptr || step % 50 == 49 ? 0x10000 : 25 * 160))
          << what << " step " << step;
      if (rig.screen.snow()) {
        // Switching the display off and on is a change of its own.
        EXPECT_EQ(rig.m->video->changes() != changes, model.changed || blocked) << what;
        EXPECT_EQ(spy.writes.size(), blocked ? 2u : 0u) << what;
        if (blocked && spy.writes.size() == 2) {
          EXPECT_EQ(spy.writes[0], 0x25);
          EXPECT_EQ(spy.writes[1], rig.m->bios_data->peek(platform::kBdaModeControl));
        }
      } else {
        EXPECT_EQ(rig.m->video->changes() != changes, model.changed) << what;
        EXPECT_TRUE(spy.writes.empty()) << what;
      }
    }
    rig.m->ports->detach(&spy);
  }
}

// Overlapping moves in every direction come out as a copy of the rectangle
// as it was, wherever they go on the screen.
TEST(ScrMove, OverlappingMovesInEveryDirectionCopyTheRectangleAsItWas) {
  struct Case {
    int top, left, bottom, right, dest_row, dest_col;
  };
  const Case cases[] = {
      {5, 10, 15, 60, 4, 10},  // up a row
      {5, 10, 15, 60, 6, 10},  // down a row
      {5, 10, 15, 60, 5, 9},   // left a column
      {5, 10, 15, 60, 5, 11},  // right a column
      {5, 10, 15, 60, 2, 15},  // up and right
      {5, 10, 15, 60, 9, 3},   // down and left
      {5, 10, 15, 60, 9, 21},  // down and right
      {5, 10, 15, 60, 1, 1},   // up and left
      {1, 1, 25, 80, 1, 1},    // onto itself
      {1, 2, 25, 80, 1, 1},    // the whole screen left a column
      {1, 1, 25, 79, 1, 2},    // and right
  };
  for (const Case &c : cases) {
    Rig rig;
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        rig.screen.scr_put_cell(row, col, (row * 80 + col) & 0xFF, row);
      }
    }
    std::vector<platform::Cell> before(25 * 80);
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        before[static_cast<std::size_t>((row - 1) * 80 + col - 1)] = {rig.ch(row, col), rig.attr(row, col)};
      }
    }
    rig.screen.scr_move(c.top, c.left, c.bottom, c.right, c.dest_row, c.dest_col);
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const int r = row - c.dest_row;
        const int k = col - c.dest_col;
        const bool target = r >= 0 && r <= c.bottom - c.top && k >= 0 && k <= c.right - c.left;
        const int from_row = target ? c.top + r : row;
        const int from_col = target ? c.left + k : col;
        const platform::Cell want = before[static_cast<std::size_t>((from_row - 1) * 80 + from_col - 1)];
        ASSERT_EQ((platform::Cell{rig.ch(row, col), rig.attr(row, col)}), want)
            << c.top << "," << c.left << " to " << c.dest_row << "," << c.dest_col << " at " << row << ","
            << col;
      }
    }
  }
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
  EXPECT_EQ(rig.ch(22, 80), '!');        // the A moved up with its row
  EXPECT_EQ(rig.ch(1, 1), 'B');          // row 2 is now row 1
  EXPECT_EQ(rig.text(23, 1, 3), "   ");  // a blank row 23
  EXPECT_EQ(rig.attr(23, 1), 7);
  EXPECT_EQ(rig.ch(24, 1), 'A' + 23);  // the status rows stay
  EXPECT_EQ(rig.ch(25, 1), 'A' + 24);
}

// The teletype on a long random stream of text, backspaces, line feeds and
// carriage returns against a model of the text area: the cells, the colour
// and the cursor after every character, scrolling rows 1-23 only.
TEST(ScrPutc, MatchesAModelTeletypeOnARandomStream) {
  Rig rig;
  rig.label_rows();
  std::vector<platform::Cell> cells(25 * 80);
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      cells[static_cast<std::size_t>((row - 1) * 80 + col - 1)] = {rig.ch(row, col), rig.attr(row, col)};
    }
  }
  const auto at = [&cells](int row, int col) -> platform::Cell & {
    return cells[static_cast<std::size_t>((row - 1) * 80 + col - 1)];
  };
  int row = 12;
  int col = 40;
  rig.screen.scr_gotorc(row, col);
  std::mt19937 random(99);
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int n = 0; n < 6000; ++n) {
    const int kind = pick(0, 40);
    const int c = kind == 0 ? 8 : kind == 1 ? 10 : kind == 2 ? 13 : pick(32, 255);
    if (pick(0, 200) == 0) {
      rig.screen.fg = static_cast<std::int16_t>(pick(0, 15));
      rig.screen.bg = static_cast<std::int16_t>(pick(0, 7));
    }
    rig.screen.scr_putc(c);
    const auto line_feed = [&] {
      if (row == 23) {
        for (int r = 1; r < 23; ++r) {
          for (int k = 1; k <= 80; ++k) {
            at(r, k) = at(r + 1, k);
          }
        }
        for (int k = 1; k <= 80; ++k) {
          at(23, k) = {' ', 7};
        }
      } else {
        ++row;
      }
    };
    if (c == 8) {
      if (col > 1) {
        --col;
      } else if (row > 1) {
        --row;
        col = 80;
      }
    } else if (c == 10) {
      line_feed();
    } else if (c == 13) {
      col = 1;
    } else {
      at(row, col) = {static_cast<std::uint8_t>(c),
                      static_cast<std::uint8_t>(rig.screen.bg * 16 + rig.screen.fg)};
      if (col == 80) {
        col = 1;
        line_feed();
      } else {
        ++col;
      }
    }
    Regs r;
    r.ax = 0x0300;
    r.bx = 0;
    rig.m->video->int10(r);
    ASSERT_EQ(r.dh() + 1, row) << "character " << n;
    ASSERT_EQ(r.dl() + 1, col) << "character " << n;
  }
  for (int r = 1; r <= 25; ++r) {
    for (int k = 1; k <= 80; ++k) {
      ASSERT_EQ((platform::Cell{rig.ch(r, k), rig.attr(r, k)}), at(r, k)) << r << "," << k;
    }
  }
}

// The screen's cursor is page 0's, as INT 10h function 03h reports it for
// page 0, even while another page is shown.
TEST(Cursor, RowAndColumnArePageZerosWhateverPageIsShown) {
  Rig rig;
  rig.screen.scr_gotorc(7, 33);
  Regs r;
  r.ax = 0x0501;  // show page 1
  rig.m->video->int10(r);
  r = Regs{};
  r.ax = 0x0200;
  r.bx = 0x0100;
  r.dx = Regs::word(2, 5);  // page 1's cursor elsewhere
  rig.m->video->int10(r);
  r = Regs{};
  r.ax = 0x0300;
  rig.m->video->int10(r);
  EXPECT_EQ(rig.screen.scr_row(), r.dh() + 1);
  EXPECT_EQ(rig.screen.scr_col(), r.dl() + 1);
  EXPECT_EQ(rig.screen.scr_row(), 7);
  EXPECT_EQ(rig.screen.scr_col(), 33);
  rig.screen.scr_putc('x');
  EXPECT_EQ(rig.ch(7, 33), 'x');
  EXPECT_EQ(rig.screen.scr_col(), 34);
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
  for (const Case &c :
       {Case{1, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3}, Case{0, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA}}) {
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
  EXPECT_EQ(r.cx, 0x0607);            // the shape captured before hiding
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
