// What the door kit's tests share: a machine with a screen and a kit, a
// recording double of the caller's line, and a scratch directory.
#pragma once

#include <gtest/gtest.h>
#include <deque>
#include <memory>
#include <string>

#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "screen/screen.h"
#include "testkit/temp_dir.h"

namespace satchel::doorkit::testing {

// The caller's line: records what was sent, hands out what the test queued.
class RecordingLine final : public Line {
 public:
  void open(int port, int irq) override {
    opened = true;
    open_port = port;
    open_irq = irq;
  }
  void close() override {
    opened = false;
    ++closes;
  }
  [[nodiscard]] bool is_open() const override { return opened; }
  void set_params(std::int32_t r, int d, int p, int s) override {
    rate = r;
    data_bits = d;
    parity = p;
    stop_bits = s;
  }
  void putc(std::uint8_t byte) override { sent += static_cast<char>(byte); }
  int getc() override {
    if (incoming.empty()) {
      return -1;
    }
    const int b = incoming.front();
    incoming.pop_front();
    return b;
  }
  bool char_ready() override { return !incoming.empty(); }
  bool carrier() override {
    ++carrier_checks;
    return carrier_checks <= carrier_for_checks;
  }

  std::string sent;
  std::deque<std::uint8_t> incoming;
  bool opened = false;
  int open_port = 0;
  int open_irq = -1;
  int closes = 0;
  std::int32_t rate = -1;
  int data_bits = 0, parity = -1, stop_bits = 0;
  // The carrier is there for this many checks, then gone.
  long carrier_for_checks = 1L << 40;
  long carrier_checks = 0;
};

// Changes the caller's record as a drop file would have filled it: how a
// rig sets its caller up without the start-up.
template <typename F>
void edit_info(DoorKit &kit, F &&change) {
  DoorInfo info = kit.info();
  change(info);
  kit.set_info(info);
}

struct KitRig {
  KitRig() : m(platform::Machine::virtual_machine()), screen(*m), kit(*m, screen) { screen.scr_init(); }

  // Makes the caller remote on an open recording line.
  RecordingLine &go_remote(std::int32_t baud = 2400) {
    auto line = std::make_unique<RecordingLine>();
    RecordingLine *raw = line.get();
    kit.com_line().set_line(std::move(line));
    edit_info(kit, [&](DoorInfo &d) {
      d.baud = baud;
      d.com_port = 1;
    });
    kit.com_line().com_open(1);
    return *raw;
  }

  platform::VirtualClock &clock() { return static_cast<platform::VirtualClock &>(*m->clock); }
  // The start time is now.
  void start_now() { kit.input().door_start_clock(); }

  // Local screen, 1-based.
  std::uint8_t ch(int row, int col) const { return m->video->shown(row - 1, col - 1).ch; }
  std::uint8_t attr(int row, int col) const { return m->video->shown(row - 1, col - 1).attr; }
  std::string text(int row, int col, int count) const {
    std::string s;
    for (int i = 0; i < count; ++i) {
      s += static_cast<char>(ch(row, col + i));
    }
    return s;
  }
  std::string row(int r) const { return text(r, 1, 80); }
  int cursor_row() { return screen.scr_row(); }
  int cursor_col() { return screen.scr_col(); }

  // Runs f, which must end the program; returns the exit code.
  template <typename F>
  int exit_code_of(F &&f) {
    try {
      f();
    } catch (const platform::ProgramExit &e) {
      return e.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }

  std::unique_ptr<platform::Machine> m;
  screen::Screen screen;
  DoorKit kit;
};

using testkit::TempDir;

// Lines joined with CR LF, as a DOS BBS writes them.
inline std::string dos_lines(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string &l : lines) {
    s += l + "\r\n";
  }
  return s;
}

}  // namespace satchel::doorkit::testing
