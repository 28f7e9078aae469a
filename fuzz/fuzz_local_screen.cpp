// Arbitrary bytes as text the door shows (a message, a bulletin, a display
// file): the first byte gives the caller's ANSI flag and whether the caller
// is remote, the rest goes through door_putc. The local ANSI interpreter
// keeps the cursor in the text area (rows 1-23, columns 1-80) after every
// character, never touches the status line in rows 24-25, and keeps the
// colour a PC attribute; a remote caller receives exactly the bytes given,
// a line feed followed by a carriage return. The sysop's terminal, fed what
// the renderer sends for the screen, then shows every cell's glyph.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/doorkit.h"
#include "doorkit/line.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "platform/renderer.h"
#include "screen/screen.h"
#include "tests/e2e/tiny_terminal.h"

using namespace satchel;

namespace {

constexpr int kTextRows = 23;

// The caller's line: an open port that takes every byte.
class CallerLine final : public doorkit::Line {
 public:
  explicit CallerLine(std::string &sent) : sent_(sent) {}
  void open(int, int) override { open_ = true; }
  void close() override { open_ = false; }
  [[nodiscard]] bool is_open() const override { return open_; }
  void set_params(std::int32_t, int, int, int) override {}
  void putc(std::uint8_t byte) override { sent_ += static_cast<char>(byte); }
  int getc() override { return -1; }
  bool char_ready() override { return false; }
  bool carrier() override { return true; }

 private:
  std::string &sent_;
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  static const auto m = platform::Machine::virtual_machine();
  screen::Screen screen(*m);
  screen.scr_init();
  doorkit::DoorKit kit(*m, screen);
  doorkit::DoorInfo info = kit.info();
  info.ansi = data[0] & 1;
  const bool remote = (data[0] & 2) != 0;
  std::string sent;
  if (remote) {
    kit.com_line().set_line(std::make_unique<CallerLine>(sent));
    info.baud = 2400;
    info.com_port = 1;
  }
  kit.set_info(info);
  if (remote) {
    kit.com_line().com_open(1);
  }
  screen.scr_fill(1, 1, 25, 80, ' ', 7);
  screen.scr_gotorc(1, 1);
  kit.status().door_status_line();
  platform::Cell status[2][80];
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 80; ++c) {
      status[r][c] = m->video->shown(23 + r, c);
    }
  }

  std::string expected;
  for (std::size_t i = 1; i < size; ++i) {
    kit.door_putc(data[i]);
    expected += static_cast<char>(data[i]);
    if (data[i] == '\n') {
      expected += '\r';
    }
    const int row = screen.scr_row();
    const int col = screen.scr_col();
    if (row < 1 || row > kTextRows || col < 1 || col > 80 || screen.fg < 0 || screen.fg > 15 ||
        screen.bg < 0 || screen.bg > 15) {
      std::abort();
    }
  }
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 80; ++c) {
      if (!(m->video->shown(23 + r, c) == status[r][c])) {
        std::abort();
      }
    }
  }
  if (remote ? sent != expected : !sent.empty()) {
    std::abort();
  }

  // The sysop's terminal, drawn from nothing.
  std::string terminal_bytes;
  platform::Renderer renderer(*m->video, [&](std::string_view bytes) {
    terminal_bytes.append(bytes);
    return true;
  });
  renderer.start();
  renderer.flush();
  e2e::TinyTerminal terminal(25, 80);
  terminal.feed(terminal_bytes);
  for (int r = 1; r <= 25; ++r) {
    std::string want;
    for (int c = 0; c < 80; ++c) {
      platform::append_utf8(want, platform::cp437_glyph(m->video->shown(r - 1, c).ch));
    }
    if (terminal.row(r) != want) {
      std::abort();
    }
  }
  return 0;
}
