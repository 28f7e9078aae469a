/*
 * Drives the renderer against a VGA adapter with a string standing in for the terminal. Each test
 * draws through video memory, BIOS calls or ports, flushes, and checks the bytes that take()
 * returns. Most call start(), flush() and take() first, so that the full first picture is out of
 * the way and the next flush shows only the change under test.
 */
#include "platform/renderer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace satchel::platform {
namespace {

// Members are built in the order they are declared, so clock, ports and bda must stay above video,
// and video above renderer, which keeps a reference to it.
struct Rig {
  Rig()
      : bda(clock), video(Adapter::vga, bda, ports), renderer(video, [this](std::string_view b) {
          out.append(b);
          return terminal_alive;
        }) {}
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    // A row is 80 cells of two bytes, character first and attribute second: row 4, column 9 is at
    // 640 + 18 = 658.
    const auto off = static_cast<std::uint16_t>(row * 160 + col * 2);
    video.poke(0xB800, off, ch);
    video.poke(0xB800, static_cast<std::uint16_t>(off + 1), attr);
  }
  void cursor(int row, int col) {
    Regs r;
    r.ax = 0x0200;
    r.dx = Regs::word(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col));
    video.int10(r);
  }
  std::string take() {
    std::string s;
    s.swap(out);
    return s;
  }

  VirtualClock clock;
  PortBus ports;
  BiosDataArea bda;
  VideoAdapter video;
  std::string out;
  bool terminal_alive = true;
  Renderer renderer;
};

TEST(SgrForAttribute, SixteenColoursBackgroundAndBlink) {
  struct Case {
    std::uint8_t attr;
    const char *sgr;
  };
  const Case cases[] = {
      {0x07, "0;37;40"}, {0x0F, "0;97;40"},   {0x1E, "0;93;44"}, {0x70, "0;30;47"},
      {0x0C, "0;91;40"}, {0x8A, "0;5;92;40"}, {0x43, "0;36;41"}, {0x06, "0;33;40"},
  };
  // Taking 8Ah through: bit 7 adds ";5", foreground 10 is bright green, 90 + 2 = 92, and
  // background 0 gives 40.
  for (const Case &c : cases) {
    EXPECT_EQ(sgr_for_attribute(c.attr), c.sgr) << int(c.attr);
  }
}

TEST(Renderer, FirstPictureDrawsEveryCellThenOnlyChanges) {
  Rig rig;
  rig.renderer.start();
  rig.renderer.flush();
  const std::string first = rig.take();
  EXPECT_EQ(first.rfind("\x1b[?1049h", 0), 0u);  // alternate screen first
  EXPECT_NE(first.find("\x1b[1;1H\x1b[0;37;40m"), std::string::npos);
  // 2000 blanks, one run per row after a cursor move.
  EXPECT_EQ(std::count(first.begin(), first.end(), ' '), 2000);

  rig.renderer.flush();
  EXPECT_EQ(rig.take(), "");  // nothing changed, nothing sent

  rig.put(4, 9, 0xFE, 0x0E);
  rig.renderer.flush();
  const std::string second = rig.take();
  EXPECT_NE(second.find("\x1b[5;10H\x1b[0;93;40m\xe2\x96\xa0"), std::string::npos) << second;
  EXPECT_EQ(second.find(' '), std::string::npos);  // no other cell redrawn
}

TEST(Renderer, GlyphsOfCodePage437) {
  Rig rig;
  rig.renderer.start();
  rig.renderer.flush();
  rig.take();
  const std::uint8_t bytes[] = {0xC9, 0xCD, 0xBB, 0x1B, 0x00, 'a'};
  for (int i = 0; i < 6; ++i) {
    rig.put(0, i, bytes[i], 0x07);
  }
  rig.renderer.flush();
  // Six neighbours with one attribute come out as a single run with no escapes between them, and
  // character 00h shows as a blank.
  EXPECT_NE(rig.take().find("\u2554\u2550\u2557\u2190 a"), std::string::npos);
}

TEST(Renderer, CursorFollowsTheBiosCursorAndItsShape) {
  Rig rig;
  rig.renderer.start();
  rig.renderer.flush();
  rig.take();
  rig.cursor(22, 0);
  rig.renderer.flush();
  // The exact match also proves that no cell is redrawn and that the cursor, already shown, is not
  // switched on again.
  EXPECT_EQ(rig.take(), "\x1b[23;1H");
  Regs r;
  r.ax = 0x0100;
  r.cx = 0x2000;  // hidden
  rig.video.int10(r);
  rig.renderer.flush();
  EXPECT_EQ(rig.take(), "\x1b[?25l");
}

TEST(Renderer, BellAndDisplayOff) {
  Rig rig;
  rig.renderer.start();
  rig.renderer.flush();
  rig.take();
  Regs r;
  // AH=0Eh is teletype output, and character 07h rings the bell instead of drawing a glyph.
  r.ax = 0x0E07;
  rig.video.int10(r);
  rig.renderer.flush();
  EXPECT_EQ(rig.take(), "\a");

  // 25h has bit 3, the video enable, clear; 29h below sets it again.
  rig.ports.out(kCgaModeControl, 0x25);  // video off during a block copy
  rig.put(0, 0, 'X', 0x07);
  rig.renderer.flush();
  EXPECT_EQ(rig.take(), "");
  rig.ports.out(kCgaModeControl, 0x29);
  rig.renderer.flush();
  // The X written while the signal was off was not lost, only held back.
  EXPECT_NE(rig.take().find('X'), std::string::npos);
}

TEST(Renderer, StopGivesTheTerminalBackAndAGoneTerminalIsLeftAlone) {
  Rig rig;
  rig.renderer.start();
  rig.renderer.stop();
  EXPECT_EQ(rig.take(), std::string("\x1b[?1049h\x1b[0m\x1b[2J") + std::string(Renderer::stop_sequence()));
  rig.renderer.stop();  // once only
  EXPECT_EQ(rig.take(), "");

  rig.renderer.start();
  // The Rig's write still appends the bytes before it returns false, so the take() below has to
  // empty them before the last check.
  rig.terminal_alive = false;
  rig.renderer.flush();
  EXPECT_FALSE(rig.renderer.alive());
  rig.take();
  rig.put(0, 0, 'Y', 0x07);
  rig.renderer.flush();
  EXPECT_EQ(rig.take(), "");
}

}  // namespace
}  // namespace satchel::platform
