#include "platform/sysop_log.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace satchel::platform {
namespace {

using testkit::read_file;

TEST(SysopLog, EntriesNameTheNodeAndLevelAndNeverCarryControlBytes) {
  SysopLog log;
  log.info("call started");
  log.set_node(3);
  // A planted name with a line end must not make a second, forged entry.
  log.error("caller JOHN\nnode 1: error: forged\x1b[2J");
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_EQ(log.entries()[0], "info: call started");
  // The line end and the escape byte are now the printable text \x0A and \x1B, while "[2J" stays
  // as harmless letters. The first entry above has no node because set_node() affects later
  // entries only.
  EXPECT_EQ(log.entries()[1], "node 3: error: caller JOHN\\x0Anode 1: error: forged\\x1B[2J");
  EXPECT_EQ(SysopLog::one_line("\r\nUnable to find SATCH1.CFG\n\n"), "Unable to find SATCH1.CFG");
}

TEST(SysopLog, C1ControlsAreEscapedAndOtherCharactersKept) {
  struct Case {
    std::string_view text;
    std::string_view entry;
  };
  const Case cases[] = {
      {"Re: \x9B"
       "2J\x9D"
       "0;x\x07y",
       "Re: \\x9B2J\\x9D0;x\\x07y"},                       // 8-bit CSI, OSC, BEL
      {"\x90q\x9C \x85 \x80", "\\x90q\\x9C \\x85 \\x80"},  // DCS, ST, NEL, the first C1
      {"\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},  // CSI written in UTF-8
      {"/srv/b\xC3\xBC"
       "ro/\xC4\x81",
       "/srv/b\xC3\xBCro/\xC4\x81"},                 // ü and ā: continuation bytes kept
      {"M\xA0ller \xE1\xFF", "M\xA0ller \xE1\xFF"},  // bytes past the C1 range
      {"\xC3", "\xC3"},                              // a cut character stays a byte
  };
  for (const Case &c : cases) {
    EXPECT_EQ(SysopLog::one_line(c.text), c.entry) << c.text;
  }
}

TEST(SysopLog, ReasonNamesTheCallThePathAndTheSystemsText) {
  // The words after the colon come from strerror(), so this expects a C library and locale with
  // these English messages.
  EXPECT_EQ(SysopLog::reason("open", "/srv/bbs/NODE9/HARBOR.SYS", ENOENT),
            "open /srv/bbs/NODE9/HARBOR.SYS: No such file or directory");
  EXPECT_EQ(SysopLog::reason("mkdir", "/srv/bbs/WORK1", EACCES), "mkdir /srv/bbs/WORK1: Permission denied");
}

TEST(SysopLog, AFileSinkAppendsWholeLinesFromEveryWriter) {
  const testkit::TempDir dir("sysoplog");
  const std::string path = dir.file("satchel.log");
  {
    // Two nodes on one file, as two processes would hold it.
    SysopLog a;
    SysopLog b;
    std::string error;
    ASSERT_TRUE(a.use_file(path, &error)) << error;
    ASSERT_TRUE(b.use_file(path, &error)) << error;
    a.set_node(1);
    b.set_node(2);
    a.info("one");
    b.warning("two");
    a.error("three");
  }
  const std::string text = read_file(path);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> tails;
  while (std::getline(lines, line)) {
    // "YYYY-MM-DD HH:MM:SS satchel[pid] node N: ..."
    ASSERT_GT(line.size(), 20u) << line;
    EXPECT_EQ(line[4], '-');
    EXPECT_NE(line.find(" satchel["), std::string::npos) << line;
    tails.push_back(line.substr(line.find("] ") + 2));
  }
  EXPECT_EQ(tails,
            (std::vector<std::string>{"node 1: info: one", "node 2: warning: two", "node 1: error: three"}));

  SysopLog bad;
  std::string error;
  EXPECT_FALSE(bad.use_file(dir.file("missing/satchel.log"), &error));
  EXPECT_EQ(error, "open " + dir.file("missing/satchel.log") + ": No such file or directory");
  EXPECT_EQ(bad.sink(), SysopLog::Sink::memory);
}

TEST(SysopLog, AFatalEndIsLoggedWithItsMessageAndANormalEndIsNot) {
  // Declared before both Exits objects, so the log outlives the pointers they are given.
  SysopLog log;
  {
    Exits exits;
    exits.intercept(true);
    exits.set_sysop_log(&log);
    EXPECT_THROW(exits.exit_program(0), ProgramExit);
  }
  EXPECT_TRUE(log.entries().empty());
  Exits exits;
  exits.intercept(true);
  exits.set_sysop_log(&log);
  exits.set_final_message("Unable to find user in USERS.DAT!!!!!\n");
  exits.add([&] { exits.exit_program(1); });  // a handler that ends again logs nothing twice
  EXPECT_THROW(exits.exit_program(1), ProgramExit);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0], "error: stopped: Unable to find user in USERS.DAT!!!!!");
}

// A log daemon's datagram socket, bound at `path`.
int bind_log_socket(const std::string &path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "bind " << path;
  }
  return fd;
}

TEST(SysopLog, AMachineWithoutASystemLogWritesTheFallbackFile) {
  const testkit::TempDir dir("sysoplog");
  const std::string socket = dir.file("log.socket");
  SysopLog log;
  std::string error;
  EXPECT_FALSE(log.use_system_log(socket, &error));
  EXPECT_EQ(error, "connect " + socket + ": No such file or directory");
  EXPECT_EQ(log.sink(), SysopLog::Sink::memory);

  // A daemon that listens gets each entry in the traditional form: user
  // facility (8) plus the level's priority (error 3, info 6).
  const int daemon = bind_log_socket(socket);
  ASSERT_TRUE(log.use_system_log(socket, &error)) << error;
  log.set_fallback_file(dir.file("SATCHEL.LOG"));
  log.set_node(2);
  log.error("no room");
  char packet[512] = {};
  const ssize_t n = ::recv(daemon, packet, sizeof packet - 1, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const std::string got(packet, static_cast<std::size_t>(n));
  EXPECT_EQ(got.substr(0, 4), "<11>") << got;
  EXPECT_EQ(got.substr(got.find(" satchel[")),
            " satchel[" + std::to_string(::getpid()) + "]: node 2: error: no room");
  EXPECT_FALSE(std::filesystem::exists(dir.file("SATCHEL.LOG")));

  // The daemon goes away during the call: what follows is in the file.
  ::close(daemon);
  ::unlink(socket.c_str());
  log.info("call end");
  EXPECT_EQ(log.sink(), SysopLog::Sink::file);
  const std::string text = read_file(dir.file("SATCHEL.LOG"));
  EXPECT_NE(text.find("] node 2: warning: the system log at " + socket + " takes no entries; they go to " +
                      dir.file("SATCHEL.LOG") + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("] node 2: info: call end\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace satchel::platform
