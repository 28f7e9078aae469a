// The real satchel binary on a pseudo-terminal, as a sysop starts it at the
// node's console: the local logon, the status line, the sysop's keys, a
// fatal start-up error, and the terminal given back at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

// A sample BBS made by mkbbs; the door runs in its node directory.
struct LocalBbs {
  LocalBbs() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
  }
  TempDir dir;
  mkbbs::BbsSummary bbs;
};

TEST(LocalConsole, LogonThenTheStatusLineInRowsTwentyFourAndFive) {
  LocalBbs b;
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG", "local"});
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("\u25A0 Please enter your name: "); }))
      << door.screen().dump();
  EXPECT_TRUE(door.screen().shows("\u25A0 Local Logon"));
  EXPECT_TRUE(door.screen().alternate_screen());

  door.type(b.bbs.caller + "\r");
  const auto status_drawn = [&] {
    const std::string r24 = door.screen().row(24);
    const std::string r25 = door.screen().row(25);
    return r24.find(b.bbs.caller) != std::string::npos && r25.find("(LOCAL)") != std::string::npos;
  };
  ASSERT_TRUE(door.wait_for(status_drawn)) << door.screen().dump();
  const std::string r24 = door.screen().row(24);
  const std::string r25 = door.screen().row(25);
  EXPECT_EQ(r24.substr(1, b.bbs.caller.size()), b.bbs.caller);
  EXPECT_EQ(r24.substr(34, 11), "Satchel 8.1");
  EXPECT_EQ(r24.substr(65, 10), "Time On  :");
  EXPECT_EQ(r25.substr(1, 16), "Security Level: ");
  EXPECT_EQ(r25.substr(32, 15), "[HOME] For Help");
  EXPECT_EQ(r25.substr(51, 7), "(LOCAL)");
  EXPECT_EQ(r25.substr(65, 10), "Time Left:");
  // The logon prompt was cleared away.
  EXPECT_TRUE(door.wait_for([&] { return !door.screen().shows("Please enter your name"); }));

  // Home switches the status line to the key summary (a real escape sequence
  // from the terminal, decoded into the BIOS key).
  door.type("\x1b[H");
  ASSERT_TRUE(door.wait_for([&] {
    return door.screen().row(24).find("[F6] Take 5 Minutes") != std::string::npos;
  })) << door.screen().dump();
  EXPECT_NE(door.screen().row(25).find("[F10] Chat Mode"), std::string::npos);

  // F9 ends the door: exit code 0 and the terminal given back.
  door.type("\x1b[20~");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_FALSE(door.screen().alternate_screen());
  const std::string &raw = door.raw();
  EXPECT_EQ(raw.substr(raw.size() - 8), "\x1b[?1049l");
}

TEST(LocalConsole, AFatalStartUpErrorIsShownAndReachesStandardError) {
  TempDir dir;
  PtyDoor door(dir.path(), {"missing.cfg"});
  EXPECT_EQ(door.wait_exit(), 1);
  // After the terminal was given back, standard error (the same terminal
  // here) carries the reason.
  const std::string &raw = door.raw();
  const std::size_t back = raw.rfind("\x1b[?1049l");
  ASSERT_NE(back, std::string::npos);
  EXPECT_NE(raw.find("\u25A0 ERROR: Unable to open file: MISSING.CFG!", back), std::string::npos)
      << raw.substr(back);
}

TEST(LocalConsole, CtrlCIsAKeyAndATerminationSignalEndsTheDoorCleanly) {
  LocalBbs b;
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG", "LOCAL"});
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Please enter your name"); }));
  door.type(b.bbs.caller + "\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().row(25).find("(LOCAL)") != std::string::npos; }));
  // In raw mode Ctrl-C is an ordinary key: the door goes on and serves Home.
  door.type("\x03\x1b[H");
  ASSERT_TRUE(door.wait_for([&] {
    return door.screen().row(24).find("[F9] Quit Door") != std::string::npos;
  })) << door.screen().dump();
  // SIGTERM ends the door as carrier loss does: exit code 0, terminal back.
  door.signal(SIGTERM);
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_FALSE(door.screen().alternate_screen());
}

TEST(LocalConsole, AHangUpSignalEndsTheDoorCleanly) {
  // SIGHUP is what a terminal or modem hang-up delivers: the door ends as on
  // carrier loss, with exit code 0, its exit handlers run (the door kit's
  // handler blanks the local screen, status line included) and the terminal
  // given back.
  LocalBbs b;
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG", "LOCAL"});
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Please enter your name"); }));
  door.type(b.bbs.caller + "\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().row(25).find("(LOCAL)") != std::string::npos; }));
  door.signal(SIGHUP);
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_FALSE(door.screen().alternate_screen());
  EXPECT_EQ(door.screen().row(25).find("(LOCAL)"), std::string::npos) << door.screen().dump();
  EXPECT_EQ(door.screen().row(24).find(b.bbs.caller), std::string::npos) << door.screen().dump();
  const std::string &raw = door.raw();
  EXPECT_EQ(raw.substr(raw.size() - 8), "\x1b[?1049l");
}

}  // namespace
}  // namespace satchel::e2e
