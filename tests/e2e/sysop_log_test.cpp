// What the sysop learns, and what stops at once, with the real satchel
// binary on a sample BBS: a door started with no PATH at all still packs and
// sends a packet; the sysop's log (SATCHEL_LOG, a file of the test's own)
// holds each call's start and end, a failing archiver's own words and a
// fatal stop's host path and reason; a start directory the door may not
// write stops an upload before the caller sends anything; a second door on
// a node in use stops without disturbing the first, and a door killed with
// SIGKILL leaves nothing that stops the next one.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

struct LoggedBbs : RemoteBbs {
  LoggedBbs() {
    log = dir.path() + "/sysop.log";
    received = dir.path() + "/caller";
    fs::create_directories(received);
  }
  [[nodiscard]] std::string sysop_log() const { return fs::exists(log) ? read_file(log) : std::string(); }
  // The door's environment as a telnet daemon that passes nothing gives
  // it: only what the door script itself sets.
  [[nodiscard]] std::function<void()> bare_environment(std::function<void()> more = {}) const {
    const std::string log_path = log;
    return [log_path, more] {
      ::clearenv();
      ::setenv("TERM", "xterm", 1);
      ::setenv("SATCHEL_COM1", "fd:3", 1);
      ::setenv("SATCHEL_LOG", log_path.c_str(), 1);
      if (more) {
        more();
      }
    };
  }
  std::string log;
  std::string received;
};

// The caller's last lines before the main menu's prompt.
void reach_menu(SocketCaller &caller) {
  ASSERT_TRUE(caller.shows_after(0, "Command? ")) << caller.screen().dump();
}

// D, Y, Zmodem, and the caller's rz: the packet arrives.
void download_packet(SocketCaller &caller, const std::string &into) {
  const std::size_t at = caller.raw().size();
  caller.type("D\r");
  ASSERT_TRUE(caller.shows_after(at, "Download This Packet (Y/n)? ")) << caller.screen().dump();
  caller.type("Y");
  caller.choose_zmodem(at);
  EXPECT_EQ(caller.run_on_line({"rz", "-b"}, into), 0);
  ASSERT_TRUE(caller.shows_after(at, "Download Successful!")) << caller.screen().dump();
}

void goodbye(SocketDoor &d) {
  const std::size_t at = d.caller->raw().size();
  d.caller->type("G\r");
  EXPECT_EQ(d.door->wait_exit(), 0) << d.caller->raw().substr(at);
}

TEST(SysopLog, ADoorWithNoPathDownloadsAndTheCallIsLogged) {
  LoggedBbs b;
  {
    SocketDoor d(b.bbs.node_dir, b.bare_environment());
    reach_menu(*d.caller);
    download_packet(*d.caller, b.received);
    goodbye(d);
  }
  EXPECT_TRUE(fs::exists(b.received + "/HARBOR.QWK"));
  const std::string log = b.sysop_log();
  EXPECT_NE(log.find("call start: caller " + b.bbs.caller + ", line COM1 (fd:3) at 2400 bps"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("downloaded HARBOR.QWK ("), std::string::npos) << log;
  EXPECT_NE(log.find("call end: caller " + b.bbs.caller + ", 1 packets downloaded, 0 replies posted"),
            std::string::npos)
      << log;
}

// A container without a log daemon: the entries go to SATCHEL.LOG in the
// start directory instead of nowhere.
TEST(SysopLog, AMachineWithoutASystemLogGetsTheFileInTheStartDirectory) {
  LoggedBbs b;
  const std::string socket = b.dir.path() + "/no-daemon.socket";
  {
    SocketDoor d(b.bbs.node_dir, b.bare_environment([socket] {
      ::unsetenv("SATCHEL_LOG");
      ::setenv("SATCHEL_SYSLOG_SOCKET", socket.c_str(), 1);
    }));
    reach_menu(*d.caller);
    goodbye(d);
  }
  const std::string file = b.bbs.node_dir + "/SATCHEL.LOG";
  ASSERT_TRUE(fs::exists(file));
  const std::string log = read_file(file);
  EXPECT_NE(log.find("node 1: info: call start: caller " + b.bbs.caller), std::string::npos) << log;
  EXPECT_NE(log.find("node 1: info: call end: caller " + b.bbs.caller), std::string::npos) << log;
}

TEST(SysopLog, AFailingArchiverIsLoggedWithWhatItSaid) {
  LoggedBbs b;
  // The sysop's own pkzip, which fails as a front end without its archiver
  // does.
  const std::string own = b.dir.path() + "/own";
  fs::create_directories(own);
  write_file(own + "/pkzip", "#!/bin/sh\necho 'pkzip: cannot find the program zip on PATH' >&2\nexit 1\n");
  fs::permissions(own + "/pkzip", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                      fs::perms::group_exec | fs::perms::others_exec);
  SocketDoor d(b.bbs.node_dir, b.bare_environment([own] { ::setenv("SATCHEL_HELPERS", own.c_str(), 1); }));
  reach_menu(*d.caller);
  d.caller->type("D\r");
  ASSERT_TRUE(d.caller->shows_after(0, "Download This Packet (Y/n)? ")) << d.caller->screen().dump();
  d.caller->type("Y");
  ASSERT_TRUE(d.caller->shows_after(0, "Error")) << d.caller->screen().dump();
  // Only the door's own text reaches the caller.
  EXPECT_EQ(d.caller->raw().find("cannot find"), std::string::npos);
  goodbye(d);
  const std::string log = b.sysop_log();
  EXPECT_NE(log.find("program failed: " + own +
                     "/pkzip HARBOR.QWK *.*: exit code 1; it said: pkzip: cannot find "
                     "the program zip on PATH"),
            std::string::npos)
      << log;
}

// The door runs as a user who may not write the start directory: root
// ignores permission bits, so a test run as root hands the BBS to "nobody"
// and runs the door as that user.
TEST(SysopLog, AnUnwritableStartDirectoryStopsAnUploadAtOnce) {
  LoggedBbs b;
  const std::string node = b.bbs.node_dir;
  fs::create_directories(node + "/WORK1");
  write_file(b.log, "");
  const bool root = ::getuid() == 0;
  // "nobody" may not reach the build tree (a checkout under /root): the
  // door runs from a copy in the scratch directory. It stops at U before
  // it would need its helpers.
  std::string binary = SATCHEL_BINARY;
  if (root) {
    binary = b.dir.path() + "/satchel";
    fs::copy_file(SATCHEL_BINARY, binary);
    for (const auto &e : fs::recursive_directory_iterator(b.dir.path())) {
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    }
    ASSERT_EQ(::chmod(b.dir.path().c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(node.c_str(), 0555), 0);
  SocketDoor d(node, b.bare_environment([root] {
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                 ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(126);
    }
  }),
               binary);
  reach_menu(*d.caller);
  d.caller->type("U\r");
  EXPECT_EQ(d.door->wait_exit(), 1);
  d.caller->wait_for([] { return false; });
  ::chmod(node.c_str(), 0755);
  const std::string &seen = d.caller->raw();
  EXPECT_NE(seen.find("Disk write error: DUPES.CRC!"), std::string::npos) << d.caller->screen().dump();
  EXPECT_EQ(seen.find("Please upload"), std::string::npos);
  EXPECT_EQ(seen.find("Upload Successful!"), std::string::npos);
  const std::string log = b.sysop_log();
  EXPECT_NE(
      log.find("stopped: Disk write error: DUPES.CRC! (create a file in " + node + ": Permission denied)"),
      std::string::npos)
      << log;
}

TEST(SysopLog, ASecondDoorOnANodeInUseStopsAndAKilledDoorLeavesNoClaim) {
  LoggedBbs b;
  SocketDoor first(b.bbs.node_dir, b.bare_environment());
  reach_menu(*first.caller);
  {
    SocketDoor second(b.bbs.node_dir, b.bare_environment());
    EXPECT_EQ(second.door->wait_exit(), 1);
    second.caller->wait_for([] { return false; });
    EXPECT_NE(second.caller->raw().find("Node 1 is in use!!!!!"), std::string::npos)
        << second.caller->screen().dump();
  }
  EXPECT_NE(b.sysop_log().find("node 1 is in use by another door"), std::string::npos) << b.sysop_log();
  // The first caller's work is untouched: his download goes through.
  download_packet(*first.caller, b.received);
  EXPECT_TRUE(fs::exists(b.received + "/HARBOR.QWK"));

  first.door->signal(SIGKILL);
  EXPECT_EQ(first.door->wait_exit(), 128 + SIGKILL);
  SocketDoor next(b.bbs.node_dir, b.bare_environment());
  reach_menu(*next.caller);
  goodbye(next);
}

// A door on its own standard input and output (a telnet or ssh BBS): its
// standard error is the caller's terminal too, so a fatal stop's message
// goes to the sysop's log only.
TEST(SysopLog, AFatalStopOnTheDoorsOwnStdioReachesOnlyTheLog) {
  LoggedBbs b;
  std::string drop = read_file(b.bbs.node_dir + "/HARBOR.SYS");
  const std::size_t at = drop.find(b.bbs.caller);
  ASSERT_NE(at, std::string::npos);
  drop.replace(at, b.bbs.caller.size(), "NOT A USER");
  write_file(b.bbs.node_dir + "/HARBOR.SYS", drop);
  const std::string log_path = b.log;
  PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"}, [log_path] {
    ::setenv("SATCHEL_COM1", "fd:0", 1);
    ::setenv("SATCHEL_LOG", log_path.c_str(), 1);
  });
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_EQ(door.raw().find("Unable to find user"), std::string::npos) << door.raw();
  EXPECT_NE(b.sysop_log().find("stopped: Unable to find user in USERS.DAT!!!!!"), std::string::npos)
      << b.sysop_log();
}

}  // namespace
}  // namespace satchel::e2e
