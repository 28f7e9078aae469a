// run_program: the three screen modes, the port released around the child
// and taken back at the start-up settings, and the spawn kit's own rules.
// The children are small shell scripts in a scratch directory on PATH.
#include "programs/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "doorkit/serial.h"
#include "testkit/doorkit_support.h"

namespace satchel::programs {
namespace {

namespace fs = std::filesystem;
using doorkit::testing::KitRig;
using doorkit::testing::TempDir;

// Gives each test its own PATH directory, simulated machine and spawn kit. The member order
// matters: spawn keeps a reference to the machine in rig, so rig must be built before it and
// destroyed after it.
class RunProgramTest : public ::testing::Test {
 protected:
  RunProgramTest() : spawn(*rig.m) {
    rig.m->env.set("PATH", bin.path());
    // Tests ask for these as "ok" and "fail", without the extension. Exit code 3 can't be mistaken
    // for success or for the -1 of a failed start.
    program("OK.EXE", "exit 0");
    program("FAIL.EXE", "exit 3");
  }
  void program(const std::string &name, const std::string &body) {
    const std::string p = bin.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // Every cell of the local screen.
  std::array<platform::Cell, 2000> cells() const {
    std::array<platform::Cell, 2000> out{};
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        // Row-major with zero-based coordinates, so row 24, column 79 lands in the last slot, 24 *
        // 80 + 79 = 1999.
        out[static_cast<std::size_t>(r * 80 + c)] = rig.m->video->shown(r, c);
      }
    }
    return out;
  }
  // Rows are 1-based and both ends are included. The attribute must be 7 as well, so a space left
  // in another colour does not count as blank.
  bool blank(int top, int bottom) const {
    for (int r = top; r <= bottom; ++r) {
      for (int c = 1; c <= 80; ++c) {
        if (rig.ch(r, c) != ' ' || rig.attr(r, c) != 7) {
          return false;
        }
      }
    }
    return true;
  }
  // A screen with colours, the status line and the cursor in the middle.
  void draw_something() {
    rig.start_now();
    rig.kit.status().door_status_line();
    rig.kit.door_set_color(14, 1);
    rig.kit.door_puts("Packet ready\n");
    rig.kit.door_set_color(10, 0);
    rig.kit.door_puts("  Compressing....");
  }
  void go_remote(std::int32_t baud, std::int32_t locked) {
    doorkit::testing::edit_info(rig.kit, [&](doorkit::DoorInfo &info) {
      info.baud = baud;
      info.locked_baud = locked;
      info.com_port = 2;
    });
    // Opened here because editing the door info alone opens nothing, and run_program needs a live
    // line to close and bring back.
    rig.kit.com_line().com_open(2);
    rig.kit.com_line().com_set_params(locked != 0 ? locked : baud, 8, 0, 1);
  }

  TempDir bin;
  KitRig rig;
  SpawnKit spawn;
};

TEST_F(RunProgramTest, WindowModeBringsBackTheExactScreenAndCursor) {
  draw_something();
  const auto before = cells();
  const int row = rig.cursor_row();
  const int col = rig.cursor_col();
  // The single newline in draw_something puts the cursor on row 2, away from the top left, so a
  // restored position can be told from a reset one.
  ASSERT_EQ(row, 2);
  bool blank_while_running = false;
  bool cursor_shown_while_running = false;
  // The hook runs inside spawn_run, after the window opens and before the child starts; the values
  // are stored there and checked once run_program has returned.
  spawn.on_child_start = [&] {
    blank_while_running = blank(1, 25);
    cursor_shown_while_running = rig.screen.scr_cursor_visible() != 0;
  };
  EXPECT_EQ(run_program(rig.kit, spawn, kRunWindow, "fail", {"fail", nullptr}), 3);
  EXPECT_TRUE(blank_while_running);
  EXPECT_TRUE(cursor_shown_while_running);
  EXPECT_EQ(cells(), before);
  EXPECT_EQ(rig.cursor_row(), row);
  EXPECT_EQ(rig.cursor_col(), col);
}

TEST_F(RunProgramTest, ClearModeLeavesABlankScreenWithTheCursorTopLeft) {
  draw_something();
  bool status_kept_while_running = false;
  spawn.on_child_start = [&] {
    // Attribute 0x70 on row 24 belongs to the status line, which survives because the first fill
    // stops at row 23.
    status_kept_while_running = blank(1, 23) && rig.attr(24, 1) == 0x70 && rig.cursor_row() == 1;
  };
  EXPECT_EQ(run_program(rig.kit, spawn, kRunClear, "ok", {"ok"}), 0);
  EXPECT_TRUE(status_kept_while_running);
  EXPECT_TRUE(blank(1, 25));
  EXPECT_EQ(rig.cursor_row(), 1);
  EXPECT_EQ(rig.cursor_col(), 1);
}

TEST_F(RunProgramTest, PlainModeLeavesTheScreenAlone) {
  draw_something();
  const auto before = cells();
  EXPECT_EQ(run_program(rig.kit, spawn, kRunPlain, "ok", {"ok"}), 0);
  EXPECT_EQ(cells(), before);
}

TEST_F(RunProgramTest, TheChildRunsWithThePortClosedAndItReopensAtTheLockedRate) {
  go_remote(2400, 38400);
  platform::Uart &uart = rig.m->uart(2);
  bool closed = false;
  bool dtr_held = false;
  bool unhooked = false;
  spawn.on_child_start = [&] {
    closed = !rig.kit.com_line().line()->is_open();
    dtr_held = (uart.mcr() & 0x09) == 0x01;  // DTR up, OUT2 down
    // COM2 uses IRQ 3: its vector is 8 + 3 = 0x0B, and bit 3 (0x08) of the mask register at port
    // 0x21 disables it.
    unhooked = !rig.m->vectors.installed(0x0B) && (rig.m->ports->in(0x21) & 0x08) != 0;
  };
  rig.m->loop_line(2).type("typed during the child");
  EXPECT_EQ(run_program(rig.kit, spawn, kRunPlain, "ok", {"ok"}), 0);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(dtr_held);
  EXPECT_TRUE(unhooked);
  EXPECT_TRUE(rig.kit.com_line().line()->is_open());
  // The divisor is 115200 / rate, so 38400 gives 3, where 2400 would give 48.
  EXPECT_EQ(uart.divisor(), 3) << "38400, not the caller's 2400";
  // 0x03 means 8 data bits, no parity and one stop bit, matching the 8, 0, 1 passed to
  // com_set_params.
  EXPECT_EQ(uart.lcr(), 0x03);
  EXPECT_TRUE(rig.m->vectors.installed(0x0B));
  EXPECT_EQ(rig.m->loop_line(2).dtr_drops(), 0) << "the call was never dropped";

  // Without a locked rate the caller's rate comes back.
  doorkit::testing::edit_info(rig.kit, [&](doorkit::DoorInfo &d) { d.locked_baud = 0; });
  // Relies on the first run having reopened the port, since this one closes it again.
  run_program(rig.kit, spawn, kRunPlain, "ok", {"ok"});
  EXPECT_EQ(uart.divisor(), 48);
}

TEST_F(RunProgramTest, AMissingProgramGivesMinusOneAndLeavesScreenAndPortAsTheyWere) {
  go_remote(2400, 0);
  draw_something();
  const auto before = cells();
  const int row = rig.cursor_row();
  const int col = rig.cursor_col();
  // A failed start still goes through the window close and the port reopening, which the checks
  // below depend on.
  EXPECT_EQ(run_program(rig.kit, spawn, kRunWindow, "nosuch", {"nosuch"}), -1);
  EXPECT_EQ(cells(), before);
  EXPECT_EQ(rig.cursor_row(), row);
  EXPECT_EQ(rig.cursor_col(), col);
  EXPECT_TRUE(rig.kit.com_line().line()->is_open());
  EXPECT_EQ(rig.m->uart(2).divisor(), 48);
  // Mask 0x0B covers DTR, RTS and OUT2, and all three must be up again.
  EXPECT_EQ(rig.m->uart(2).mcr() & 0x0B, 0x0B);
}

TEST_F(RunProgramTest, ALocalCallerTouchesNoPort) {
  auto &port = static_cast<doorkit::SerialPort &>(*rig.kit.com_line().line());
  const std::uint8_t mcr = rig.m->uart(1).mcr();
  EXPECT_EQ(run_program(rig.kit, spawn, kRunPlain, "ok", {"ok"}), 0);
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(port.base(), 0) << "never opened";
  EXPECT_EQ(rig.m->uart(1).mcr(), mcr);
}

TEST_F(RunProgramTest, AtMostNineteenArgumentsReachTheChild) {
  program("COUNT.EXE", "echo $# > " + bin.path() + "/count.txt");
  std::vector<const char *> args{"count"};
  // With argument 0 this makes 25 entries, of which 19 are kept; $# leaves out argument 0, hence
  // 18.
  for (int i = 0; i < 24; ++i) {
    args.push_back("x");
  }
  run_program(rig.kit, spawn, kRunPlain, "count", args);
  std::ifstream in(bin.path() + "/count.txt");
  int count = 0;
  in >> count;
  EXPECT_EQ(count, 18);  // 19 entries, argument 0 among them
  // A null entry ends the list early.
  run_program(rig.kit, spawn, kRunPlain, "count", {"count", "a", nullptr, "b"});
  // A new stream is needed because the script has rewritten the file since the first one read it.
  // Only "a" is counted, as "b" follows the null.
  std::ifstream again(bin.path() + "/count.txt");
  again >> count;
  EXPECT_EQ(count, 1);
}

TEST_F(RunProgramTest, SpawnRunWantsFlagZero) {
  program("TOUCH.EXE", "echo > " + bin.path() + "/touched");
  const char *argv[] = {"touch", nullptr};
  bool started = false;
  spawn.on_child_start = [&] { started = true; };
  // The flag is refused before the hook is called, so neither the hook nor the script's file
  // leaves a trace.
  EXPECT_EQ(spawn.spawn_run(1, "touch", argv), -1);
  EXPECT_FALSE(started);
  EXPECT_FALSE(fs::exists(bin.path() + "/touched"));
  EXPECT_EQ(spawn.spawn_run(0, "touch", argv), 0);
  EXPECT_TRUE(fs::exists(bin.path() + "/touched"));
  // The program parameter decides what is run, not argv[0], which still says "touch" here.
  EXPECT_EQ(spawn.spawn_run(0, "nosuch", argv), -1);
}

}  // namespace
}  // namespace satchel::programs
