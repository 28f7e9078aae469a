#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "doorkit/text.h"
#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using testing::KitRig;
using testing::RecordingLine;
using testing::TempDir;

struct InitRig : KitRig {
  InitRig() {
    kit.set_title("Satchel 8.1");
    auto owned = std::make_unique<RecordingLine>();
    line = owned.get();
    kit.com_line().set_line(std::move(owned));
  }
  std::string config(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) {
      s += l + "\r\n";
    }
    return dir.write("door.cfg", s);
  }
  // A harbor drop file in the scratch directory.
  void harbor(const std::string &name, const std::string &port, const std::string &rate) {
    std::string s = "1\r\n" + name + "\r\n3\r\n20\r\n5\r\nY\r\n45\r\n555\r\n9\r\n10\r\n2\r\n" + port +
                    "\r\n" + rate + "\r\n14\r\n15\r\nN\r\n17\r\n18\r\nalias\r\n";
    dir.write("HARBOR.SYS", s);
  }
  // A text drop file of `length` lines, each "-" but the ones given.
  void drop(const char *name, int length, const std::vector<std::pair<int, std::string>> &given) {
    std::vector<std::string> lines(static_cast<std::size_t>(length), "-");
    for (const auto &[n, text] : given) {
      lines[static_cast<std::size_t>(n - 1)] = text;
    }
    std::string bytes;
    for (const std::string &l : lines) {
      bytes += l + "\r\n";
    }
    dir.write(name, bytes);
  }
  int run(std::vector<std::string> args) {
    args_ = std::move(args);
    argv_.clear();
    for (const std::string &a : args_) {
      argv_.push_back(a.c_str());
    }
    return exit_code_of([&] {
      kit.door_init(static_cast<int>(argv_.size()), argv_.data());
      throw platform::ProgramExit{-100};  // returned normally
    });
  }

  TempDir dir;
  // Not owned: the kit holds the line, and this stays valid as long as the kit keeps it.
  RecordingLine *line = nullptr;
  std::vector<std::string> args_;
  std::vector<const char *> argv_;
};

// Must equal the code thrown in InitRig::run. It is neither 0 nor 1, so a normal return can't be
// mistaken for a requested end or a fatal error.
constexpr int kReturned = -100;

TEST(DoorInit, NoConfigArgument) {
  InitRig rig;
  EXPECT_EQ(rig.run({"satchel"}), 1);
  EXPECT_EQ(rig.m->console_log, "\xFE ERROR: Config file name not specified on command line!\a\a\n");
  EXPECT_EQ(rig.m->exits.final_message(), "\u25A0 ERROR: Config file name not specified on command line!\n");
  // Shown on the local screen through the console.
  EXPECT_EQ(rig.text(1, 1, 8), "\xFE ERROR:");
}

TEST(DoorInit, ConfigThatCannotBeOpenedIsNamedUpperCased) {
  InitRig rig;
  const std::string missing = rig.dir.path() + "/nothere.cfg";
  EXPECT_EQ(rig.run({"satchel", missing}), 1);
  // The upper-cased name, as the host path it was looked for by: the
  // directories that exist are found whatever their case.
  EXPECT_EQ(rig.m->console_log, "\xFE ERROR: Unable to open file: " + rig.dir.path() + "/NOTHERE.CFG!\a\a\n");
}

TEST(DoorInit, AFourLineConfigIsAReadError) {
  InitRig rig;
  const std::string cfg = rig.config({"HARBOR", rig.dir.path(), "a", "b"});
  EXPECT_EQ(rig.run({"satchel", cfg}), 1);
  EXPECT_EQ(rig.m->console_log, "\xFE Error reading file: " + cfg + "!\n\a\a");
}

TEST(DoorInit, UnknownBbsTypeIsNamedWithItsBlank) {
  InitRig rig;
  // The keyword is upper-cased but not trimmed, and strcmp then finds "GAP " different from "GAP".
  // The blank shows in the message before the exclamation mark.
  const std::string cfg = rig.config({"Gap ", rig.dir.path(), "a", "b", "0"});
  EXPECT_EQ(rig.run({"satchel", cfg}), 1);
  EXPECT_EQ(rig.m->console_log, "\xFE Invalid BBS type GAP !\a\a\n");
}

TEST(DoorInit, DropDirectoryGetsItsBackslashAndCapitals) {
  for (const char *dir_line : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    InitRig rig;
    const std::string cfg = rig.config({"harbor", dir_line, "text three", "text four", "  38400x"});
    EXPECT_EQ(rig.run({"satchel", cfg}), 1);  // no such drop file
    EXPECT_STREQ(rig.kit.info().dropfile_dir, "C:\\BBS\\") << dir_line;
    // No drive mapping: C: is the host root. The caller sees the host path
    // that was tried; the sysop's log has it with the system's reason.
    EXPECT_EQ(rig.m->console_log, "\xFE ERROR: /BBS/HARBOR.SYS not found!\a\a\n");
    ASSERT_FALSE(rig.m->sysop_log.entries().empty());
    EXPECT_EQ(
        rig.m->sysop_log.entries().back(),
        "error: stopped: \u25A0 ERROR: /BBS/HARBOR.SYS not found! (open /BBS/HARBOR.SYS: No such file or "
        "directory)");
    EXPECT_STREQ(rig.kit.info().cfg_text3, "text three");
    EXPECT_STREQ(rig.kit.info().cfg_text4, "text four");
    EXPECT_EQ(rig.kit.info().locked_baud, 38400);
  }
}

TEST(DoorInit, AnEightyCharacterDirectoryKeepsItsBackslash) {
  InitRig rig;
  const std::string dir_line = "C:\\" + std::string(77, 'D');
  const std::string cfg = rig.config({"HARBOR", dir_line, "", "", "0"});
  EXPECT_EQ(rig.run({"satchel", cfg}), 1);
  EXPECT_EQ(std::string(rig.kit.info().dropfile_dir), dir_line + "\\");
}

TEST(DoorInit, LocalLogonAsksUntilANameIsGiven) {
  InitRig rig;
  const std::string cfg = rig.config({"HARBOR", "C:\\NOWHERE", "", "", "0"});
  rig.m->scripted_keys->type("\rMARY ANN SMITH\r");
  EXPECT_EQ(rig.run({"satchel", cfg, "local"}), kReturned);
  EXPECT_EQ(rig.m->console_log,
            "\xFE Local Logon\n\xFE Please enter your name: \n\xFE Please enter your name: "
            "MARY ANN SMITH\n");
  const DoorInfo &d = rig.kit.info();
  EXPECT_STREQ(d.user_name, "MARY ANN SMITH");
  EXPECT_STREQ(d.alias, "MARY ANN SMITH");
  EXPECT_STREQ(d.first_name, "MARY");
  EXPECT_EQ(d.baud, 0);
  EXPECT_EQ(d.security, 0);
  EXPECT_EQ(d.time_limit, 60);
  EXPECT_EQ(d.irq, 0);
  EXPECT_FALSE(rig.line->opened);
  // The screen was cleared and the status line drawn.
  EXPECT_EQ(rig.row(1), std::string(80, ' '));
  EXPECT_EQ(rig.text(24, 2, 14), "MARY ANN SMITH");
  EXPECT_EQ(rig.text(25, 52, 7), "(LOCAL)");
  EXPECT_EQ(rig.text(25, 2, 17), "Security Level: 0");
  EXPECT_EQ(rig.text(25, 66, 14), "Time Left:  60");
  EXPECT_EQ(rig.cursor_row(), 1);
  EXPECT_EQ(rig.cursor_col(), 1);
}

TEST(DoorInit, LocalWithoutAKeyboardStopsAtOnce) {
  InitRig rig;
  const std::string cfg = rig.config({"HARBOR", "C:\\NOWHERE", "", "", "0"});
  rig.m->keyboard->set_source(nullptr);  // headless: nothing to read a name from
  rig.m->scripted_keys = nullptr;
  EXPECT_EQ(rig.run({"satchel", cfg, "LOCAL"}), 1);
  // Kept without the leading square and the bells, since those differ between the console text and
  // the final message.
  const std::string message =
      "ERROR: LOCAL needs the sysop's keyboard, and there is none (SATCHEL_CONSOLE=none, or the "
      "door was not started from a terminal)!";
  EXPECT_EQ(rig.m->console_log, "\xFE " + message + "\a\a\n");
  EXPECT_NE(rig.m->exits.final_message().find(message), std::string::npos);
}

TEST(DoorInit, ALocalNameIsBoundedAtEightyCharacters) {
  InitRig rig;
  const std::string cfg = rig.config({"HARBOR", "C:\\", "", "", "0"});
  rig.m->scripted_keys->type(std::string(100, 'n') + "\r");
  EXPECT_EQ(rig.run({"satchel", cfg, "LOCAL"}), kReturned);
  EXPECT_EQ(std::string(rig.kit.info().user_name), std::string(80, 'n'));
}

TEST(DoorInit, RemoteCallerFromTheDropFile) {
  InitRig rig;
  rig.harbor("JOHN SMITH", "1", "2400");
  const std::string cfg = rig.config({"HARBOR", rig.dir.path(), "", "", "38400"});
  rig.clock().advance_ms(3723500);  // 10:02:03.5
  EXPECT_EQ(rig.run({"satchel", cfg}), kReturned);
  const DoorInfo &d = rig.kit.info();
  EXPECT_STREQ(d.first_name, "JOHN");
  EXPECT_EQ(d.baud, 2400);  // kept for the application
  EXPECT_TRUE(rig.line->opened);
  EXPECT_EQ(rig.line->open_port, 1);
  EXPECT_EQ(rig.line->open_irq, 0);
  EXPECT_EQ(rig.line->rate, 38400);  // the port runs at the locked rate
  EXPECT_EQ(rig.line->data_bits, 8);
  EXPECT_EQ(rig.line->parity, 0);
  EXPECT_EQ(rig.line->stop_bits, 1);
  EXPECT_EQ(d.start_time.hour, 10);
  EXPECT_EQ(d.start_time.minute, 2);
  EXPECT_EQ(d.start_time.second, 3);
  EXPECT_EQ(rig.text(25, 52, 6), "(2400)");
  EXPECT_EQ(rig.line->sent, "");  // start-up says nothing to the caller
}

TEST(DoorInit, SecondArgumentIsTheIrqAfterTheDropFileWasRead) {
  struct Case {
    const char *arg;
    int code;
    std::int16_t irq;
  };
  for (const Case &c : {Case{"16", 1, 0}, Case{"-1", 1, 0}, Case{"5", kReturned, 5}, Case{"0", kReturned, 0},
                        Case{"15", kReturned, 15}}) {
    InitRig rig;
    rig.harbor("JOHN", "2", "9600");
    const std::string cfg = rig.config({"HARBOR", rig.dir.path(), "", "", "0"});
    EXPECT_EQ(rig.run({"satchel", cfg, c.arg}), c.code) << c.arg;
    EXPECT_STREQ(rig.kit.info().user_name, "JOHN");
    if (c.code == 1) {
      EXPECT_EQ(rig.m->console_log, "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n");
      EXPECT_FALSE(rig.line->opened);         // ended before the port was touched
      EXPECT_EQ(rig.text(1, 3, 5), "ERROR");  // and no exit handler cleared the screen
    } else {
      EXPECT_EQ(rig.kit.info().irq, c.irq);
      EXPECT_EQ(rig.line->open_irq, c.irq);
      EXPECT_EQ(rig.line->rate, 9600);
    }
  }
}

// A drop file whose port or rate the door cannot use would leave the caller
// on a line nobody serves: start-up stops at once, naming the file, the
// line and the value, before the port is touched, and the sysop's log has
// it too.
TEST(DoorInit, AnUnusablePortOrRateStopsTheDoorNamingTheLineAndValue) {
  struct Case {
    const char *kind;
    const char *file;
    std::vector<std::pair<int, std::string>> lines;  // of an otherwise "-" file
    int length;
    const char *message;  // after the path
  };
  const Case cases[] = {
      {"GAP", "DOOR.SYS", {{1, "COM1:"}, {2, "abc"}}, 36, "Unusable rate abc on line 2 of "},
      {"GAP", "DOOR.SYS", {{1, "COM99:"}, {2, "2400"}}, 36, "Unusable port COM99: on line 1 of "},
      {"GAP", "DOOR.SYS", {{1, "COM2:"}, {2, "-2400"}}, 36, "Unusable rate -2400 on line 2 of "},
      {"HARBOR", "HARBOR.SYS", {{12, "7"}, {13, "2400"}}, 19, "Unusable port 7 on line 12 of "},
      {"HARBOR", "HARBOR.SYS", {{12, "1"}, {13, ""}}, 19, "Unusable rate  on line 13 of "},
      {"RBBS", "DORINFO1.DEF", {{4, "COM1"}, {5, "BAUD"}}, 12, "Unusable rate BAUD on line 5 of "},
      {"WC", "CALLINFO.BBS", {{2, "9"}, {29, "COM2"}}, 35, "Unusable rate code 9 on line 2 of "},
      {"SF", "SFDOORS.DAT", {{5, "2400"}, {6, "-1"}}, 24, "Unusable port -1 on line 6 of "},
      {"WWIV", "CHAIN.TXT", {{20, "fast"}, {21, "3"}}, 21, "Unusable rate fast on line 20 of "},
  };
  for (const Case &c : cases) {
    InitRig rig;
    rig.drop(c.file, c.length, c.lines);
    const std::string cfg = rig.config({c.kind, rig.dir.path(), "", "", "0"});
    EXPECT_EQ(rig.run({"satchel", cfg}), 1) << c.message;
    const std::string message = std::string("ERROR: ") + c.message + rig.dir.path() + "/" + c.file + "!";
    EXPECT_EQ(rig.m->console_log, "\xFE " + message + "\a\a\n");
    EXPECT_FALSE(rig.line->opened);
    const auto &log = rig.m->sysop_log.entries();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string &e) {
      return e.find(message) != std::string::npos;
    })) << message;
  }
}

TEST(DoorInit, ThePcboardPortCharacterMustNameAPort) {
  InitRig rig;
  std::string pcb(128, ' ');
  std::memcpy(&pcb[18], " 2400", 5);
  pcb[125] = 'X';
  rig.dir.write("PCBOARD.SYS", pcb);
  rig.dir.write("USERS", std::string(400, ' '));
  const std::string cfg = rig.config({"PCB", rig.dir.path(), "", "", "0"});
  EXPECT_EQ(rig.run({"satchel", cfg}), 1);
  EXPECT_EQ(rig.m->console_log,
            "\xFE ERROR: Unusable port X on offset 125 of " + rig.dir.path() + "/PCBOARD.SYS!\a\a\n");
}

// What stays a caller the door serves: a rate with text after its digits,
// a local caller's port 0 (the rate is not looked at then) or rate 0, and
// the local rate code 5.
TEST(DoorInit, UsablePortsAndRatesStart) {
  struct Case {
    const char *kind;
    const char *file;
    std::vector<std::pair<int, std::string>> lines;
    int length;
    bool remote;
  };
  const Case cases[] = {
      {"RBBS", "DORINFO1.DEF", {{4, "COM1"}, {5, "2400 BAUD,N,8,1"}}, 12, true},
      {"GAP", "DOOR.SYS", {{1, "COM0:"}, {2, "abc"}}, 36, false},
      {"HARBOR", "HARBOR.SYS", {{12, "1"}, {13, "0"}}, 19, false},
      {"WC", "CALLINFO.BBS", {{2, "5"}, {29, "COM2"}}, 35, false},
  };
  for (const Case &c : cases) {
    InitRig rig;
    rig.drop(c.file, c.length, c.lines);
    const std::string cfg = rig.config({c.kind, rig.dir.path(), "", "", "0"});
    EXPECT_EQ(rig.run({"satchel", cfg}), kReturned) << c.file << " " << rig.m->console_log;
    EXPECT_EQ(rig.kit.com_line().remote(), c.remote) << c.file;
  }
}

// A drop file that describes a local caller is served at the sysop's
// keyboard; with none (headless, or the caller's line on the door's own
// standard input) nobody could answer the door, so it stops at once.
TEST(DoorInit, ALocalCallerWithoutAKeyboardStopsAtOnce) {
  InitRig rig;
  rig.harbor("JOHN SMITH", "0", "0");
  const std::string cfg = rig.config({"HARBOR", rig.dir.path(), "", "", "0"});
  rig.m->keyboard->set_source(nullptr);
  rig.m->scripted_keys = nullptr;
  EXPECT_EQ(rig.run({"satchel", cfg}), 1);
  const std::string message =
      "ERROR: " + rig.dir.path() +
      "/HARBOR.SYS describes a local caller (port 0 on line 12, rate 0 on line 13), "
      "and there is no sysop's keyboard to serve him (SATCHEL_CONSOLE=none, the "
      "caller's line on the door's own standard input, or the door not started from a "
      "terminal)!";
  EXPECT_EQ(rig.m->console_log, "\xFE " + message + "\a\a\n");
  EXPECT_NE(rig.m->exits.final_message().find(message), std::string::npos);
}

TEST(DoorExitHandler, ACallerWhoHungUpIsNotWaitedFor) {
  InitRig rig;
  rig.harbor("JOHN", "1", "2400");
  const std::string cfg = rig.config({"HARBOR", rig.dir.path(), "", "", "0"});
  // The rest makes sense only after a complete start-up, since the exit handler is registered near
  // its end.
  ASSERT_EQ(rig.run({"satchel", cfg}), kReturned);
  auto &clock = rig.clock();
  const std::int64_t slept = clock.slept_ms();
  // Sets the number of checks that still find a carrier to the number already made, so the next
  // check finds none. The key wait then ends the door, and the handler, finding no carrier either,
  // skips its one-second delay.
  rig.line->carrier_for_checks = rig.line->carrier_checks;  // the carrier is gone from now on
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_EQ(clock.slept_ms() - slept, 0);
  EXPECT_FALSE(rig.line->opened);
}

TEST(DoorExitHandler, RunsAtEveryEndAfterStartUp) {
  InitRig rig;
  rig.harbor("JOHN", "1", "2400");
  const std::string cfg = rig.config({"HARBOR", rig.dir.path(), "", "", "0"});
  ASSERT_EQ(rig.run({"satchel", cfg}), kReturned);
  // A colour other than 7 on 0 has to be active, so that the handler's reset really sends a code
  // to the caller.
  rig.kit.door_set_color(14, 1);
  rig.kit.door_puts("hello");
  // Drops what the colour change and the text sent, so that only the handler's own bytes are
  // compared below.
  rig.line->sent.clear();
  auto &clock = rig.clock();
  // Sleep is measured as a difference, which keeps any time spent during start-up out of the
  // result.
  const std::int64_t slept = clock.slept_ms();
  // F9 ends the door from inside the key wait with code 0. The carrier is still there, so this
  // time the handler waits its full second before it closes the line.
  rig.m->scripted_keys->push(kKeyF9);
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_EQ(rig.line->sent, "\x1b[0;37;40m");  // colour reset for the caller
  EXPECT_EQ(clock.slept_ms() - slept, 1000);
  EXPECT_FALSE(rig.line->opened);
  EXPECT_EQ(rig.line->closes, 1);
  // The status line's rows 24 and 25 are included, so nothing of the door is left on the sysop's
  // screen.
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(rig.row(r), std::string(80, ' ')) << r;
    EXPECT_EQ(rig.attr(r, 1), 0x07) << r;
  }
  EXPECT_EQ(rig.cursor_row(), 1);
  EXPECT_EQ(rig.cursor_col(), 1);
}

}  // namespace
}  // namespace satchel::doorkit
