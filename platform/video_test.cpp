#include "platform/video.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace satchel::platform {
namespace {

struct Rig {
  explicit Rig(Adapter adapter) : bda(clock), video(adapter, bda, ports) {}
  VirtualClock clock;
  PortBus ports;
  BiosDataArea bda;
  VideoAdapter video;

  Regs call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    video.int10(r);
    return r;
  }
  void type(std::string_view text) {
    for (const char c : text) {
      call(Regs::word(0x0E, static_cast<std::uint8_t>(c)));
    }
  }
  std::string row_text(int row, int from, int count) {
    std::string s;
    for (int c = from; c < from + count; ++c) {
      s += static_cast<char>(video.shown(row, c).ch);
    }
    return s;
  }
};

TEST(VideoAdapter, StartsInModeThreeWithABlankScreen) {
  Rig rig(Adapter::vga);
  const Regs r = rig.call(0x0F00);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
  EXPECT_EQ(r.bh(), 0);
  EXPECT_EQ(rig.video.shown(0, 0), (Cell{' ', 0x07}));
  EXPECT_EQ(rig.video.shown(24, 79), (Cell{' ', 0x07}));
  EXPECT_EQ(rig.bda.peek(kBdaModeControl), 0x29);
  EXPECT_TRUE(rig.video.cursor_visible());
}

TEST(VideoAdapter, ColourModesShowB800AndModeSevenShowsB000) {
  struct Case {
    Adapter adapter;
    std::uint8_t mode;
    std::uint16_t shown_segment;
    std::uint8_t reported_mode;
  };
  const Case cases[] = {
      {Adapter::vga, 3, 0xB800, 3}, {Adapter::vga, 7, 0xB000, 7},
      {Adapter::cga, 3, 0xB800, 3}, {Adapter::cga, 7, 0xB800, 3},  // a colour card has no mode 7
      {Adapter::mda, 7, 0xB000, 7}, {Adapter::mda, 3, 0xB000, 7},  // nor a mono card mode 3
  };
  for (const Case &c : cases) {
    Rig rig(c.adapter);
    rig.call(Regs::word(0x00, c.mode));
    EXPECT_EQ(rig.call(0x0F00).al(), c.reported_mode);
    // Cell (row 2, column 3) of the shown buffer.
    rig.video.poke(c.shown_segment, 2 * 160 + 3 * 2, 'Q');
    rig.video.poke(c.shown_segment, 2 * 160 + 3 * 2 + 1, 0x1E);
    EXPECT_EQ(rig.video.shown(2, 3), (Cell{'Q', 0x1E})) << "mode " << int(c.mode);
  }
}

TEST(VideoAdapter, EgaInformationAnswersOnlyOnEgaAndVga) {
  for (const Adapter a : {Adapter::vga, Adapter::ega}) {
    Rig rig(a);
    EXPECT_NE(rig.call(0x1200, 0x0010).bl(), 0x10);
  }
  for (const Adapter a : {Adapter::cga, Adapter::mda}) {
    Rig rig(a);
    EXPECT_EQ(rig.call(0x1200, 0x0010).bl(), 0x10);
  }
}

TEST(VideoAdapter, ModeSetRecordsItselfInTheBiosDataArea) {
  Rig rig(Adapter::vga);
  rig.call(0x0001);  // 40-column colour
  EXPECT_EQ(rig.bda.peek(kBdaVideoMode), 1);
  EXPECT_EQ(rig.bda.peek16(kBdaColumns), 40);
  EXPECT_EQ(rig.bda.peek(kBdaModeControl), 0x28);
  rig.call(0x0007);
  EXPECT_EQ(rig.bda.peek16(kBdaCrtcPort), 0x3B4);
  EXPECT_EQ(rig.bda.peek16(kBdaCursorShape), 0x0B0C);
}

TEST(VideoAdapter, CursorPositionAndShapeReadBack) {
  Rig rig(Adapter::vga);
  rig.call(0x0200, 0, 0, Regs::word(12, 40));  // row 12, column 40
  const Regs r = rig.call(0x0300);
  EXPECT_EQ(r.dh(), 12);
  EXPECT_EQ(r.dl(), 40);
  EXPECT_EQ(r.cx, 0x0607);
  rig.call(0x0100, 0, 0x2000);
  EXPECT_FALSE(rig.video.cursor_visible());
  rig.call(0x0100, 0, 0x0607);
  EXPECT_TRUE(rig.video.cursor_visible());
}

TEST(VideoAdapter, TeletypeWritesWrapsAndScrollsTheWholeScreen) {
  Rig rig(Adapter::vga);
  rig.type("AB\r\nC");
  EXPECT_EQ(rig.row_text(0, 0, 2), "AB");
  EXPECT_EQ(rig.video.shown(1, 0).ch, 'C');
  EXPECT_EQ(rig.video.cursor_row(), 1);
  EXPECT_EQ(rig.video.cursor_column(), 1);
  // A backspace moves back without erasing.
  rig.type("\b");
  EXPECT_EQ(rig.video.cursor_column(), 0);
  EXPECT_EQ(rig.video.shown(1, 0).ch, 'C');
  // The last row's line feed scrolls every row up.
  rig.call(0x0200, 0, 0, Regs::word(24, 78));
  rig.type("xyz");
  EXPECT_EQ(rig.video.cursor_row(), 24);
  EXPECT_EQ(rig.video.cursor_column(), 1);
  EXPECT_EQ(rig.row_text(23, 78, 2), "xy");
  EXPECT_EQ(rig.video.shown(24, 0).ch, 'z');
  EXPECT_EQ(rig.video.shown(0, 0).ch, 'C');  // row 1 moved to row 0
}

TEST(VideoAdapter, BellIsCountedNotDrawn) {
  Rig rig(Adapter::vga);
  rig.type("\a");
  EXPECT_EQ(rig.video.bells(), 1u);
  EXPECT_EQ(rig.video.cursor_column(), 0);
  EXPECT_EQ(rig.video.shown(0, 0).ch, ' ');
}

TEST(VideoAdapter, ScrollWindowUpAndDown) {
  Rig rig(Adapter::vga);
  rig.type("1\r\n2\r\n3");
  rig.call(0x0601, 0x4F00, Regs::word(0, 0), Regs::word(2, 79));  // up one, attr 4Fh
  EXPECT_EQ(rig.video.shown(0, 0).ch, '2');
  EXPECT_EQ(rig.video.shown(1, 0).ch, '3');
  EXPECT_EQ(rig.video.shown(2, 0), (Cell{' ', 0x4F}));
  rig.call(0x0701, 0x0700, Regs::word(0, 0), Regs::word(2, 79));  // down one
  EXPECT_EQ(rig.video.shown(0, 0), (Cell{' ', 0x07}));
  EXPECT_EQ(rig.video.shown(1, 0).ch, '2');
}

TEST(VideoAdapter, StatusPortBitsComeAndGoSoRetraceWaitsEnd) {
  Rig rig(Adapter::cga);
  int display_enable_changes = 0;
  bool saw_vertical = false;
  std::uint8_t last = rig.ports.in(kCgaStatus);
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t s = rig.ports.in(kCgaStatus);
    display_enable_changes += ((s ^ last) & kStatusDisplayEnable) != 0;
    saw_vertical = saw_vertical || (s & kStatusVerticalRetrace) != 0;
    last = s;
  }
  EXPECT_GE(display_enable_changes, 4);
  EXPECT_TRUE(saw_vertical);
}

TEST(VideoAdapter, ModeControlPortSwitchesTheVideoSignal) {
  Rig rig(Adapter::cga);
  rig.ports.out(kCgaModeControl, 0x25);
  EXPECT_FALSE(rig.video.display_enabled());
  rig.ports.out(kCgaModeControl, rig.bda.peek(kBdaModeControl));
  EXPECT_TRUE(rig.video.display_enabled());
}

TEST(VideoAdapter, AddressesOutsideVideoMemoryAreHarmless) {
  Rig rig(Adapter::vga);
  rig.video.poke(0xB800, 0xFFFF, 'x');  // past BFFF:000F
  EXPECT_EQ(rig.video.peek(0xB800, 0xFFFF), 0xFF);
  rig.video.poke(0xA000, 0, 'x');
  EXPECT_EQ(rig.video.peek(0xA000, 0), 0xFF);
  EXPECT_EQ(rig.video.peek(0xB800, 0x3FFF), 0x07);  // last attribute of the 16 KB cleared by the mode set
}

// Video memory as a plain table of physical addresses B0000h-BFFFFh, with
// the byte-at-a-time rules of a far pointer: the offset wraps within its
// segment, and an address outside the table reads FFh and keeps no write.
struct MemoryModel {
  std::vector<std::uint8_t> bytes;
  std::uint64_t changed = 0;  // bytes that took a new value

  explicit MemoryModel(const VideoAdapter &video) : bytes(0x10000) {
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
      bytes[i] =
          video.peek(static_cast<std::uint16_t>(0xB000 + (i >> 4)), static_cast<std::uint16_t>(i & 15));
    }
  }
  static long index(std::uint16_t segment, std::size_t offset) {
    const long physical = long{segment} * 16 + static_cast<long>(offset & 0xFFFF);
    return physical >= 0xB0000 && physical < 0xC0000 ? physical - 0xB0000 : -1;
  }
  std::uint8_t get(std::uint16_t segment, std::size_t offset) const {
    const long at = index(segment, offset);
    return at < 0 ? 0xFF : bytes[static_cast<std::size_t>(at)];
  }
  void put(std::uint16_t segment, std::size_t offset, std::uint8_t value) {
    const long at = index(segment, offset);
    if (at >= 0 && bytes[static_cast<std::size_t>(at)] != value) {
      bytes[static_cast<std::size_t>(at)] = value;
      ++changed;
    }
  }
  bool same_as(const VideoAdapter &video) const {
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
      if (video.peek(static_cast<std::uint16_t>(0xB000 + (i >> 4)), static_cast<std::uint16_t>(i & 15)) !=
          bytes[i]) {
        ADD_FAILURE() << "first difference at physical " << std::hex << 0xB0000 + i;
        return false;
      }
    }
    return true;
  }
};

std::vector<std::uint8_t> numbered(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    v[i] = static_cast<std::uint8_t>(first + i * 7);
  }
  return v;
}

// Runs at the edges: across the start and the end of video memory, across
// the wrap of the offset, wholly outside, and longer than a segment.
struct RunCase {
  std::uint16_t segment;
  std::uint16_t offset;
  std::size_t count;
};
constexpr RunCase kRunCases[] = {
    {0xB800, 0x0100, 160},      // plainly inside
    {0xAFFF, 0x0008, 24},       // from AFFF8h across B0000h
    {0xBFF8, 0x0078, 24},       // from BFFF8h across C0000h
    {0xB800, 0x7FF8, 24},       // the same end reached from B800h
    {0xB000, 0xFFF8, 24},       // the offset wraps to B000:0000
    {0xBF00, 0xFFF0, 40},       // past the end, then wrapping back inside
    {0xA000, 0x1000, 16},       // wholly below
    {0xC000, 0x0000, 16},       // wholly above
    {0xB000, 0x0000, 0x10010},  // longer than the segment: the last bytes land again on the first
    {0xB800, 0x1000, 0},
};

TEST(VideoAdapterRuns, ReadAndWriteTreatEveryByteAsPeekAndPoke) {
  for (const RunCase &c : kRunCases) {
    Rig rig(Adapter::vga);
    MemoryModel model(rig.video);
    const std::vector<std::uint8_t> bytes = numbered(c.count, 0x31);
    const auto before = rig.video.changes();
    rig.video.write(c.segment, c.offset, bytes);
    for (std::size_t i = 0; i < c.count; ++i) {
      model.put(c.segment, c.offset + i, bytes[i]);
    }
    EXPECT_TRUE(model.same_as(rig.video)) << std::hex << c.segment << ':' << c.offset;
    EXPECT_EQ(rig.video.changes() != before, model.changed != 0) << std::hex << c.segment << ':' << c.offset;

    std::vector<std::uint8_t> read(c.count, 0x00);
    rig.video.read(c.segment, c.offset, read);
    for (std::size_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(read[i], model.get(c.segment, c.offset + i))
          << std::hex << c.segment << ':' << c.offset << " byte " << std::dec << i;
    }

    // Writing the same again changes nothing and is not counted.
    const auto settled = rig.video.changes();
    std::vector<std::uint8_t> again(c.count);
    rig.video.read(c.segment, c.offset, again);
    rig.video.write(c.segment, c.offset, again);
    EXPECT_EQ(rig.video.changes(), settled);
  }
}

TEST(VideoAdapterRuns, MovesComeOutIntactInBothDirectionsAndClipAtTheEdges) {
  struct Case {
    std::uint16_t segment;
    std::uint16_t from;
    std::uint16_t to;
    std::size_t count;
  };
  const Case cases[] = {
      {0xB800, 0x0100, 0x0102, 200},  // overlapping, towards higher offsets by one cell
      {0xB800, 0x0102, 0x0100, 200},  // and towards lower ones
      {0xB800, 0x0100, 0x0101, 200},  // by a single byte, both ways
      {0xB800, 0x0101, 0x0100, 200},     {0xB800, 0x00A0, 0x0000, 3520},  // rows 2-23 up to rows 1-22
      {0xB800, 0x0000, 0x00A0, 3520},                                     // and down again
      {0xB800, 0x0200, 0x0200, 160},                                      // onto itself
      {0xB800, 0x7F00, 0x7F40, 0x100},                                    // the target runs out of memory
      {0xB800, 0x7F40, 0x7F00, 0x100},    // the source runs out of memory: FFh comes in
      {0xAFFF, 0x0000, 0x0020, 0x40},     // the source starts below memory
      {0xB000, 0xFFE0, 0x0010, 0x40},     // the source wraps onto the target
      {0xB000, 0x0010, 0xFFE0, 0x40},     // the target wraps onto the source
      {0xB000, 0x0000, 0x0004, 0x10004},  // longer than the segment
  };
  for (const Case &c : cases) {
    Rig rig(Adapter::vga);
    // Distinct bytes everywhere, so any smear or shift shows.
    for (std::uint32_t i = 0; i < 0x10000; ++i) {
      rig.video.poke(static_cast<std::uint16_t>(0xB000 + (i >> 4)), static_cast<std::uint16_t>(i & 15),
                     static_cast<std::uint8_t>(i * 13 + (i >> 8)));
    }
    MemoryModel model(rig.video);
    const auto before = rig.video.changes();
    rig.video.move(c.segment, c.from, c.to, c.count);
    std::vector<std::uint8_t> source(c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      source[i] = model.get(c.segment, c.from + i);
    }
    for (std::size_t i = 0; i < c.count; ++i) {
      model.put(c.segment, c.to + i, source[i]);
    }
    EXPECT_TRUE(model.same_as(rig.video)) << std::hex << c.segment << ':' << c.from << "->" << c.to;
    EXPECT_EQ(rig.video.changes() != before, model.changed != 0)
        << std::hex << c.segment << ':' << c.from << "->" << c.to;
  }
}

TEST(VideoAdapterRuns, ActivityIsReportedByChangedBytesWithTheWholeRunInPlace) {
  Rig rig(Adapter::vga);
  int calls = 0;
  std::uint8_t last_seen = 0;
  std::uint64_t changes_seen = 0;
  // What a renderer flushing from here would draw, and the count it keeps.
  rig.video.on_activity = [&] {
    ++calls;
    last_seen = rig.video.peek(0xB800, 0x0FFF);
    changes_seen = rig.video.changes();
  };
  // 511 changed bytes: not yet.
  std::vector<std::uint8_t> bytes(511, 'a');
  rig.video.write(0xB800, 0x0000, bytes);
  EXPECT_EQ(calls, 0);
  // Rewriting them changes nothing and counts nothing.
  rig.video.write(0xB800, 0x0000, bytes);
  rig.video.move(0xB800, 0x0000, 0x0000, 511);
  EXPECT_EQ(calls, 0);
  // The 512th changed byte reports.
  rig.video.poke(0xB800, 0x0600, 'b');
  EXPECT_EQ(calls, 1);
  // A long run reports, and only once its last byte is in place, so a
  // picture drawn then and its remembered count match the memory after it.
  std::vector<std::uint8_t> screenful(0x1000, 'c');
  rig.video.write(0xB800, 0x0000, screenful);
  EXPECT_GE(calls, 2);
  EXPECT_EQ(last_seen, 'c');
  EXPECT_EQ(changes_seen, rig.video.changes());
  // A move of changed bytes counts the same way.
  rig.video.write(0xB800, 0x2000, std::vector<std::uint8_t>(0x1000, 'd'));
  const int calls_before_move = calls;
  rig.video.move(0xB800, 0x2000, 0x0000, 0x1000);
  EXPECT_GT(calls, calls_before_move);
  EXPECT_EQ(last_seen, 'd');
  EXPECT_EQ(changes_seen, rig.video.changes());
}

TEST(PortBus, UnclaimedPortsFloatAndTheFlagGatesInterrupts) {
  PortBus bus;
  EXPECT_EQ(bus.in(0x3F8), 0xFF);
  int delivered = 0;
  bus.add_interrupt_source([&] { ++delivered; });
  bus.cli();
  bus.service();
  EXPECT_EQ(delivered, 0);
  bus.sti();
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(bus.interrupts_enabled());
}

}  // namespace
}  // namespace satchel::platform
