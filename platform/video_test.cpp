#include "platform/video.h"

#include <gtest/gtest.h>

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
      {Adapter::vga, 3, 0xB800, 3}, {Adapter::vga, 7, 0xB000, 7}, {Adapter::cga, 3, 0xB800, 3},
      {Adapter::cga, 7, 0xB800, 3},  // a colour card has no mode 7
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
