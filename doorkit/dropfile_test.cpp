/*
 * Runs the eight drop-file readers against files written to a temporary directory and compares the
 * caller's record, or the console message and exit code, with what each file should give. DropText
 * builds the text files and two helpers build PCBoard's binary records; DropRig points the record
 * at the directory, so a test writes the file first and then calls one reader. The DOOR32.SYS
 * tests also need real descriptors, which Connection opens and owns, and it has to outlive the rig
 * whose line uses them. One test goes through the kit's whole start-up instead of calling a reader
 * directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using testing::KitRig;
using testing::TempDir;

// A text drop file of n lines, each "-" unless set.
struct DropText {
  // The filler "-" equals none of the keywords the readers compare with, so a line a test does not
  // set leaves its flag at 0.
  explicit DropText(int n) : lines(static_cast<std::size_t>(n), "-") {}
  DropText &set(int line, std::string text) {
    lines[static_cast<std::size_t>(line - 1)] = std::move(text);
    return *this;
  }
  // Lines end in CR LF as DOS writes them. drop_line takes off the line feed alone and flag
  // compares the whole line, so the tests for "GR" or "TRUE" hold only if reading in text mode has
  // already dropped the CR.
  [[nodiscard]] std::string bytes() const {
    std::string s;
    for (const std::string &l : lines) {
      s += l + "\r\n";
    }
    return s;
  }
  std::vector<std::string> lines;
};

// A drop-file reader and the caller's record it fills.
struct DropRig : KitRig {
  // The readers join the directory and the file name with nothing between them, so dos_dir() has
  // to end in its separator. The members are already built when this body runs, although they are
  // declared below it.
  DropRig() { std::strcpy(info.dropfile_dir, dir.dos_dir().c_str()); }
  TempDir dir;
  // A reader of the rig's own, working on the kit's machine but filling the info below, not the
  // record inside the kit. The base class is built first, so m is ready here.
  DropFiles files{*m};
  DoorInfo info;
  // Runs a reader that must fail; returns what reached the console.
  template <typename F>
  std::string failure(F &&f) {
    // The readers do not return after an error: fatal ends the door with code 1, which
    // exit_code_of catches and hands back. The log is returned whole, so a rig should run one
    // failure.
    EXPECT_EQ(exit_code_of(std::forward<F>(f)), 1);
    return m->console_log;
  }
};

// "COM2:" gives port 2 because port_of skips three characters and reads the number up to the
// colon. Nothing in DOOR.SYS sets reliable, so it must still be 0 at the end.
TEST(ReadDoorSys, TakesItsLines) {
  DropRig rig;
  rig.dir.write("DOOR.SYS", DropText(36)
                                .set(1, "COM2:")
                                .set(2, "19200")
                                .set(4, "3")
                                .set(10, "JOHN SMITH")
                                .set(11, "Springfield, IL")
                                .set(12, "555-1234")
                                .set(15, "110")
                                .set(19, "45")
                                .set(20, "GR")
                                .set(36, "Johnny")
                                .bytes());
  rig.files.read_door_sys(rig.info);
  const DoorInfo &d = rig.info;
  EXPECT_EQ(d.com_port, 2);
  EXPECT_EQ(d.baud, 19200);
  EXPECT_EQ(d.node, 3);
  EXPECT_STREQ(d.user_name, "JOHN SMITH");
  EXPECT_STREQ(d.city, "Springfield, IL");
  EXPECT_STREQ(d.phone, "555-1234");
  EXPECT_EQ(d.security, 110);
  EXPECT_EQ(d.time_limit, 45);
  EXPECT_EQ(d.ansi, 1);
  EXPECT_STREQ(d.alias, "Johnny");
  EXPECT_EQ(d.reliable, 0);
}

TEST(ReadDoorSys, PortZeroMeansALocalCallerAndOnlyGrMeansAnsi) {
  struct Case {
    const char *port, *graphics;
    std::int16_t com_port;
    std::int32_t baud;
    std::int16_t ansi;
  };
  for (const Case &c : {Case{"COM0:", "GR", 0, 0, 1}, Case{"COM1:", "NG", 1, 2400, 0},
                        Case{"COM1", "gr", 1, 2400, 0}, Case{"CO", "GR ", 0, 0, 0}}) {
    DropRig rig;
    rig.dir.write("DOOR.SYS", DropText(36).set(1, c.port).set(2, "2400").set(20, c.graphics).bytes());
    rig.files.read_door_sys(rig.info);
    EXPECT_EQ(rig.info.com_port, c.com_port) << c.port;
    EXPECT_EQ(rig.info.baud, c.baud) << c.port;
    EXPECT_EQ(rig.info.ansi, c.ansi) << c.graphics;
  }
}

TEST(ReadDoorSys, AShortFileEndsTheDoorNamingIt) {
  DropRig rig;
  rig.dir.write("DOOR.SYS", DropText(35).bytes());
  const std::string out = rig.failure([&] { rig.files.read_door_sys(rig.info); });
  EXPECT_EQ(out, "\xFE Error reading file: " + rig.dir.path() + "/DOOR.SYS!\n\a\a");
  // The console gets the raw code page byte 0xFE and the bells; the final message has the same
  // square as a Unicode character and no bells.
  EXPECT_EQ(rig.m->exits.final_message(), "\u25A0 Error reading file: " + rig.dir.path() + "/DOOR.SYS!\n");
}

TEST(DropFiles, AMissingFileEndsTheDoorNamingIt) {
  struct Case {
    void (DropFiles::*read)(DoorInfo &);
    const char *name;
  };
  const Case cases[] = {
      {&DropFiles::read_door_sys, "DOOR.SYS"},     {&DropFiles::read_dorinfo, "DORINFO1.DEF"},
      {&DropFiles::read_callinfo, "CALLINFO.BBS"}, {&DropFiles::read_sfdoors, "SFDOORS.DAT"},
      {&DropFiles::read_chain, "CHAIN.TXT"},       {&DropFiles::read_harbor_sys, "HARBOR.SYS"},
      {&DropFiles::read_pcboard, "PCBOARD.SYS"},   {&DropFiles::read_door32, "DOOR32.SYS"},
  };
  // Each case gets a fresh rig, so an earlier message cannot stay in the console log. read_pcboard
  // opens two files, and with both absent it names PCBOARD.SYS because that one is opened first.
  for (const Case &c : cases) {
    DropRig rig;
    const std::string out = rig.failure([&] { (rig.files.*c.read)(rig.info); });
    // The message names the host file that was tried.
    EXPECT_EQ(out, "\xFE ERROR: " + rig.dir.path() + "/" + c.name + " not found!\a\a\n");
  }
}

TEST(DropFiles, AFileThatCannotBeOpenedIsReported) {
  DropRig rig;
  // A directory of that name exists but is no file to read.
  std::filesystem::create_directory(rig.dir.path() + "/HARBOR.SYS");
  // The directory passes the existence check, so the reader gets as far as the open and fails
  // there. This separates the "opening file" message from the "not found" one.
  const std::string out = rig.failure([&] { rig.files.read_harbor_sys(rig.info); });
  EXPECT_EQ(out, "\xFE ERROR opening file: " + rig.dir.path() + "/HARBOR.SYS!\a\a\n");
  // The sysop's log has the system's reason.
  ASSERT_FALSE(rig.m->sysop_log.entries().empty());
  // The console message gives no cause; the reason set by set_final_reason goes to the log. The
  // test searches for it inside the entry because the entry may hold more text around it.
  EXPECT_NE(
      rig.m->sysop_log.entries().back().find("(open " + rig.dir.path() + "/HARBOR.SYS: Is a directory)"),
      std::string::npos)
      << rig.m->sysop_log.entries().back();
}

TEST(ReadDorinfo, NameFromTwoLines) {
  DropRig rig;
  rig.dir.write("DORINFO1.DEF", DropText(12)
                                    .set(4, "COM1")
                                    .set(5, "2400 BAUD,N,8,1")
                                    .set(7, "JOHN")
                                    .set(8, "SMITH")
                                    .set(9, "Boston")
                                    .set(10, "1")
                                    .set(11, "50")
                                    .set(12, "30")
                                    .bytes());
  rig.files.read_dorinfo(rig.info);
  const DoorInfo &d = rig.info;
  EXPECT_EQ(d.com_port, 1);
  EXPECT_EQ(d.baud, 2400);
  EXPECT_STREQ(d.user_name, "JOHN SMITH");
  EXPECT_STREQ(d.alias, "JOHN SMITH");
  EXPECT_STREQ(d.city, "Boston");
  EXPECT_EQ(d.ansi, 1);
  EXPECT_EQ(d.security, 50);
  EXPECT_EQ(d.time_limit, 30);
  EXPECT_EQ(d.node, 1);  // not in this file
}

TEST(ReadCallinfo, RateCodesAndTheReliableLine) {
  struct Case {
    const char *code;
    std::int32_t baud;
    const char *connection;
    std::int16_t reliable;
  };
  for (const Case &c :
       {Case{"0", 2400, "MNP/ARQ Connection", 1}, Case{"1", 300, "Normal Connection", 0},
        Case{"3", 9600, "-", 0}, Case{"4", 19200, "-", 0}, Case{"5", 0, "-", 0}, Case{"7", 0, "-", 0}}) {
    DropRig rig;
    rig.dir.write("CALLINFO.BBS", DropText(35)
                                      .set(1, "JANE DOE")
                                      .set(2, c.code)
                                      .set(3, "Denver")
                                      .set(4, "80")
                                      .set(5, "25")
                                      .set(6, "COLOR")
                                      .set(17, "303-555-0000")
                                      .set(29, "COM2")
                                      .set(33, c.connection)
                                      .set(35, "4")
                                      .bytes());
    rig.files.read_callinfo(rig.info);
    const DoorInfo &d = rig.info;
    EXPECT_EQ(d.baud, c.baud) << c.code;
    EXPECT_EQ(d.reliable, c.reliable) << c.connection;
    EXPECT_STREQ(d.user_name, "JANE DOE");
    EXPECT_STREQ(d.alias, "JANE DOE");
    EXPECT_STREQ(d.city, "Denver");
    EXPECT_EQ(d.security, 80);
    EXPECT_EQ(d.time_limit, 25);
    EXPECT_EQ(d.ansi, 1);
    EXPECT_STREQ(d.phone, "303-555-0000");
    EXPECT_EQ(d.com_port, 2);
    EXPECT_EQ(d.node, 4);
  }
}

TEST(ReadSfdoors, TakesItsLines) {
  DropRig rig;
  // The port here is a bare number, read without skipping a "COM" prefix. If port_of were used on
  // "3" it would find fewer than three characters and give 0.
  rig.dir.write("SFDOORS.DAT", DropText(24)
                                   .set(2, "BOB JONES")
                                   .set(5, "14400")
                                   .set(6, "3")
                                   .set(7, "90")
                                   .set(10, "TRUE")
                                   .set(11, "255")
                                   .set(21, "TRUE")
                                   .set(24, "2")
                                   .bytes());
  rig.files.read_sfdoors(rig.info);
  const DoorInfo &d = rig.info;
  EXPECT_STREQ(d.user_name, "BOB JONES");
  EXPECT_STREQ(d.alias, "BOB JONES");
  EXPECT_EQ(d.baud, 14400);
  EXPECT_EQ(d.com_port, 3);
  EXPECT_EQ(d.time_limit, 90);
  EXPECT_EQ(d.ansi, 1);
  EXPECT_EQ(d.security, 255);
  EXPECT_EQ(d.reliable, 1);
  EXPECT_EQ(d.node, 2);
}

TEST(ReadChain, SecondsLeftBecomeMinutes) {
  struct Case {
    const char *seconds;
    std::int16_t minutes;
  };
  // The division drops the fraction toward zero: 59 seconds give 0 minutes, and 65535 give 1092.
  // The limit to 16 bits comes after the division, so 99999 seconds still give 1666, while
  // 9999999999 seconds are about 166 million minutes and are held at 32767. In "3600.000" the
  // number ends at the point.
  for (const Case &c :
       {Case{"1800", 30}, Case{"59", 0}, Case{"3600.000", 60}, Case{"-120", -2}, Case{"65535", 1092},
        Case{"99999", 1666}, Case{"9999999999", 32767}, Case{"-9999999999", -32768}}) {
    DropRig rig;
    rig.dir.write("CHAIN.TXT", DropText(21)
                                   .set(2, "Sparky")
                                   .set(3, "SAM SPADE")
                                   .set(11, "30")
                                   .set(14, "1")
                                   .set(16, c.seconds)
                                   .set(20, "2400")
                                   .set(21, "1")
                                   .bytes());
    rig.files.read_chain(rig.info);
    const DoorInfo &d = rig.info;
    EXPECT_EQ(d.time_limit, c.minutes) << c.seconds;
    EXPECT_STREQ(d.alias, "Sparky");
    EXPECT_STREQ(d.user_name, "SAM SPADE");
    EXPECT_EQ(d.security, 30);
    EXPECT_EQ(d.ansi, 1);
    EXPECT_EQ(d.baud, 2400);
    EXPECT_EQ(d.com_port, 1);
  }
}

TEST(ReadHarborSys, TakesItsLines) {
  DropRig rig;
  rig.dir.write("HARBOR.SYS", DropText(19)
                                  .set(2, "ALICE WONDER")
                                  .set(4, "100")
                                  .set(6, "Y")
                                  .set(7, "120")
                                  .set(8, "555-9999")
                                  .set(11, "5")
                                  .set(12, "2")
                                  .set(13, "38400")
                                  .set(16, "Y")
                                  .set(19, "Alice")
                                  .bytes());
  rig.files.read_harbor_sys(rig.info);
  const DoorInfo &d = rig.info;
  EXPECT_STREQ(d.user_name, "ALICE WONDER");
  EXPECT_EQ(d.security, 100);
  EXPECT_EQ(d.ansi, 1);
  EXPECT_EQ(d.time_limit, 120);
  EXPECT_STREQ(d.phone, "555-9999");
  EXPECT_EQ(d.node, 5);
  EXPECT_EQ(d.com_port, 2);
  EXPECT_EQ(d.baud, 38400);
  EXPECT_EQ(d.reliable, 1);
  EXPECT_STREQ(d.alias, "Alice");
  // HARBOR.SYS gives no city, so the field keeps its empty start value.
  EXPECT_STREQ(d.city, "");
}

// A line longer than a field is cut, and what is left of it is passed
// over: however long, it never becomes the next lines.
TEST(DropFiles, TextIsCutAtEightyCharactersAndUnixLineEndsWork) {
  // The two lengths take different paths. 120 characters fit the 256-byte line buffer and are cut
  // to 80 when copied to the field; 5000 overflow the buffer, and drop_line has to read on to the
  // line's end.
  for (const std::size_t length : {120, 5000}) {
    DropRig rig;
    const std::string long_name(length, 'N');
    rig.dir.write("HARBOR.SYS",
                  "1\n" + long_name + "\n3\n4\n5\nN\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\nA\n");
    rig.files.read_harbor_sys(rig.info);
    EXPECT_EQ(std::string(rig.info.user_name), std::string(80, 'N')) << length;
    EXPECT_EQ(rig.info.ansi, 0) << length;
    // Most filler lines hold their own line number, so 7 proves that the seventh line was still
    // read as the seventh. Leftovers of the long name taken as lines would shift it.
    EXPECT_EQ(rig.info.time_limit, 7) << length;
    EXPECT_STREQ(rig.info.alias, "A") << length;
  }
}

// A time limit past what the field holds is held at its largest (or
// smallest), never wrapped into another limit.
TEST(DropFiles, ATimeLimitPastTheFieldIsHeldNotWrapped) {
  struct Case {
    const char *line;
    std::int16_t minutes;
  };
  // The minutes are multiplied by 60 and divided by 60 again, so a huge number could overflow on
  // the way. The 23-digit value is first held to 2 to the 40th, whose product with 60 fits in 64
  // bits, and then to 32767. The rows 32767 and 32768 stand on either side of the field's limit.
  for (const Case &c :
       {Case{"99999", 32767}, Case{"32768", 32767}, Case{"32767", 32767}, Case{"99999999999", 32767},
        Case{"99999999999999999999999", 32767}, Case{"-99999", -32768}, Case{"1440", 1440}}) {
    DropRig rig;
    rig.dir.write("HARBOR.SYS", DropText(19).set(2, "ALICE").set(7, c.line).bytes());
    rig.files.read_harbor_sys(rig.info);
    EXPECT_EQ(rig.info.time_limit, c.minutes) << c.line;
  }
}

// ---- DOOR32.SYS ------------------------------------------------------------

// Both ends of a connection the BBS hands the door: a socket pair, or a
// pseudo-terminal standing for a serial device. Closed after the rig that
// uses them is gone.
struct Connection {
  // The door gets the terminal side of the pseudo-terminal, which behaves like a serial device,
  // and the caller gets the controlling side. The checks are EXPECT because gtest's ASSERT macros
  // return from the function and cannot be used in a constructor.
  explicit Connection(bool terminal) {
    if (terminal) {
      EXPECT_EQ(::openpty(&caller, &door, nullptr, nullptr, nullptr), 0);
    } else {
      int sv[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      door = sv[0];
      caller = sv[1];
    }
  }
  // Declare a Connection before the rig that uses it: locals are destroyed in reverse order, so
  // the descriptors then close last. A test that closes an end itself must set it to -1, or the
  // number is closed twice and may by then belong to something else.
  ~Connection() {
    for (const int fd : {door, caller}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  // A copy would hold the same two numbers and close them a second time.
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  // What reached the caller's end so far.
  std::string caller_reads() const {
    std::string got;
    pollfd p{caller, POLLIN, 0};
    // A zero time-out means this does not wait, so output has to be flushed to the line before the
    // call. After a hang-up a socket still reports readable and read returns 0, which the check
    // below turns into the end of the loop.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      char buf[256];
      const ssize_t n = ::read(caller, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  int door = -1;
  int caller = -1;
};

// The eleven lines, each of which the reader takes or passes over.
DropText door32(const std::string &kind, const std::string &handle, const std::string &rate) {
  return DropText(11)
      .set(1, kind)
      .set(2, handle)
      .set(3, rate)
      .set(4, "Some BBS 1.0")
      .set(5, "17")
      .set(6, "JOHN SMITH")
      .set(7, "Johnny")
      .set(8, "110")
      .set(9, "45")
      .set(10, "1")
      .set(11, "3");
}

TEST(ReadDoor32, EachKindOfConnection) {
  // Both connections serve several cases and stand outside the loop. A rig going away must leave
  // the descriptor open, since the three telnet cases hand the same socket to one rig after
  // another.
  Connection socket(false);
  Connection terminal(true);
  struct Case {
    const char *what;
    const char *kind;
    int fd;  // -1: a handle that names nothing, unused for a local caller
    const char *rate;
    std::int32_t locked_in_config;
    std::int16_t com_port;
    std::int32_t baud, locked_baud;
    const char *com1;  // SATCHEL_COM1 for the door's children; "" unset
  };
  const std::string sock = std::to_string(socket.door);
  const std::string tty = std::to_string(terminal.door);
  // Telnet with rate 0 gets the default 115200 but locks nothing, so locked_baud stays 0. With
  // 38400 both fields take it, unless the config has already locked 57600, which then stays beside
  // a baud of 38400. A local caller gets 0 for both, whatever the file's rate.
  const Case cases[] = {
      {"local", "0", -1, "0", 0, 0, 0, 0, ""},
      {"local, whatever the rate", "0", -1, "19200", 0, 0, 0, 0, ""},
      {"serial", "1", terminal.door, "19200", 0, 1, 19200, 19200, "fd:"},
      {"telnet without a rate", "2", socket.door, "0", 0, 1, DropFiles::kDoor32DefaultRate, 0, "telnet:"},
      {"telnet with a rate", "2", socket.door, "38400", 0, 1, 38400, 38400, "telnet:"},
      {"a rate locked in the config stands", "2", socket.door, "38400", 57600, 1, 38400, 57600, "telnet:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DropRig rig;
    rig.info.locked_baud = c.locked_in_config;
    // The local reader returns before it looks at the handle, so 987 need not be open.
    const std::string handle = c.fd < 0 ? "987" : std::to_string(c.fd);
    rig.dir.write("DOOR32.SYS", door32(c.kind, handle, c.rate).bytes());
    rig.files.read_door32(rig.info);
    const DoorInfo &d = rig.info;
    EXPECT_EQ(d.com_port, c.com_port);
    EXPECT_EQ(d.baud, c.baud);
    EXPECT_EQ(d.locked_baud, c.locked_baud);
    EXPECT_STREQ(d.user_name, "JOHN SMITH");
    EXPECT_STREQ(d.alias, "Johnny");
    EXPECT_EQ(d.security, 110);
    EXPECT_EQ(d.time_limit, 45);
    EXPECT_EQ(d.ansi, 1);
    EXPECT_EQ(d.node, 3);
    // Not in this file: left at their start values.
    EXPECT_STREQ(d.city, "");
    EXPECT_STREQ(d.phone, "");
    EXPECT_EQ(d.reliable, 0);
    const auto com1 = rig.m->env.get("SATCHEL_COM1");
    if (c.fd < 0) {
      EXPECT_FALSE(com1.has_value());
      // The loop setting is what COM1 has when nothing was attached. line_settings counts ports
      // from 0, whereas line(1) below counts from 1; both mean COM1.
      EXPECT_EQ(rig.m->line_settings[0].kind, platform::LineSetting::Kind::loop);
      continue;
    }
    // COM1 is the inherited descriptor, and the door's children are told so.
    EXPECT_EQ(com1.value_or(""), c.com1 + handle);
    EXPECT_EQ(rig.m->line_settings[0].kind, platform::LineSetting::Kind::fd);
    EXPECT_EQ(rig.m->line_settings[0].fd, c.fd);
    ASSERT_NE(rig.m->line(1), nullptr);
    EXPECT_EQ(rig.m->line(1)->telnet(), std::strcmp(c.kind, "2") == 0);
    EXPECT_EQ(rig.m->line(1)->input_fd(), c.fd);
  }
}

TEST(ReadDoor32, EmulationOneToFourMeansAnsi) {
  struct Case {
    const char *emulation;
    std::int16_t ansi;
  };
  // "ANSI" has no digits and reads as 0, so it turns colour off, and 5 lies just past the accepted
  // range. Connection type 0 keeps the cases free of descriptors.
  for (const Case &c : {Case{"0", 0}, Case{"1", 1}, Case{"2", 1}, Case{"3", 1}, Case{"4", 1}, Case{"5", 0},
                        Case{"-1", 0}, Case{"ANSI", 0}}) {
    DropRig rig;
    rig.dir.write("DOOR32.SYS", door32("0", "0", "0").set(10, c.emulation).bytes());
    rig.files.read_door32(rig.info);
    EXPECT_EQ(rig.info.ansi, c.ansi) << c.emulation;
  }
}

TEST(ReadDoor32, FoundWhateverItsCaseWithUnixLineEnds) {
  DropRig rig;
  // The reader asks for the upper-case name, so this passes only if the lookup ignores case.
  rig.dir.write("door32.sys", "0\n0\n0\nBBS\n1\nMARY ANN\nMary\n20\n30\n0\n2\n");
  rig.files.read_door32(rig.info);
  EXPECT_STREQ(rig.info.user_name, "MARY ANN");
  EXPECT_STREQ(rig.info.alias, "Mary");
  EXPECT_EQ(rig.info.security, 20);
  EXPECT_EQ(rig.info.time_limit, 30);
  EXPECT_EQ(rig.info.ansi, 0);
  EXPECT_EQ(rig.info.node, 2);
}

TEST(ReadDoor32, AShortFileEndsTheDoorNamingIt) {
  DropRig rig;
  DropText ten = door32("0", "0", "0");
  // Without its last line the file ends where the node should be. The reader takes all eleven
  // lines before it judges the connection type, so the read error comes first.
  ten.lines.pop_back();
  rig.dir.write("DOOR32.SYS", ten.bytes());
  EXPECT_EQ(rig.failure([&] { rig.files.read_door32(rig.info); }),
            "\xFE Error reading file: " + rig.dir.path() + "/DOOR32.SYS!\n\a\a");
}

TEST(ReadDoor32, AnUnknownConnectionKindEndsTheDoor) {
  // The type is compared as text, not as a number, so "02" is refused although it would read as 2.
  // An empty line counts as a line and is refused as a type, not as a read error.
  for (const char *kind : {"3", "-1", "", "x", "02", "telnet"}) {
    DropRig rig;
    rig.dir.write("DOOR32.SYS", door32(kind, "0", "0").bytes());
    EXPECT_EQ(rig.failure([&] { rig.files.read_door32(rig.info); }),
              "\xFE ERROR: Invalid connection type " + std::string(kind) + " in " + rig.dir.path() +
                  "/DOOR32.SYS!\a\a\n")
        << kind;
  }
}

// The handle comes from a file: anything that is not an inherited
// connection stops the door at start-up with exit code 1, and COM1 keeps
// what it was.
TEST(ReadDoor32, AHandleThatIsNoOpenConnectionEndsTheDoor) {
  TempDir scratch;
  const int file = ::open(scratch.write("USERS.DAT", "records").c_str(), O_RDWR | O_CLOEXEC);
  const int directory = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  ASSERT_GE(directory, 0);
  int closed_pair[2];
  // Opening and closing a pair yields a number that is probably free. The reader closes the drop
  // file before it checks the handle, so that file cannot be what is open under the number.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, closed_pair), 0);
  ::close(closed_pair[0]);  // a number that was a socket a moment ago
  ::close(closed_pair[1]);
  struct Case {
    std::string handle;
    std::string reason;
  };
  // The first five handles fail while the setting is parsed, so they share one reason. The others
  // are proper numbers that attach_line turns down, each with its own reason.
  const Case cases[] = {
      {"", "not a descriptor number"},
      {"x", "not a descriptor number"},
      {"-1", "not a descriptor number"},
      {"3x", "not a descriptor number"},
      {"99999999999", "not a descriptor number"},
      {std::to_string(closed_pair[0]), "descriptor " + std::to_string(closed_pair[0]) + " is not open"},
      {"987654", "descriptor 987654 is not open"},
      {std::to_string(file),
       "descriptor " + std::to_string(file) + " is a file, not a connection (socket, terminal or pipe)"},
      {std::to_string(directory),
       "descriptor " + std::to_string(directory) + " is a directory, not a connection"},
  };
  // Both types are tried because each puts a different prefix, "fd:" or "telnet:", before the
  // handle.
  for (const char *kind : {"1", "2"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(kind) + " '" + c.handle + "'");
      DropRig rig;
      rig.dir.write("DOOR32.SYS", door32(kind, c.handle, "0").bytes());
      EXPECT_EQ(rig.failure([&] { rig.files.read_door32(rig.info); }),
                "\xFE ERROR: Invalid connection handle " + c.handle + " in " + rig.dir.path() +
                    "/DOOR32.SYS (" + c.reason + ")!\a\a\n");
      EXPECT_EQ(rig.m->line_settings[0].kind, platform::LineSetting::Kind::loop);
      EXPECT_FALSE(rig.m->env.get("SATCHEL_COM1").has_value());
    }
  }
  ::close(file);
  ::close(directory);
}

// Blanks around the number are no part of it.
TEST(ReadDoor32, BlanksAroundTheHandleAreIgnored) {
  Connection socket(false);
  DropRig rig;
  // Untrimmed, " 2 " would match none of the three connection types and stop the door before the
  // handle was looked at.
  rig.dir.write("DOOR32.SYS", door32(" 2 ", " " + std::to_string(socket.door) + " ", "0").bytes());
  rig.files.read_door32(rig.info);
  EXPECT_EQ(rig.m->env.get("SATCHEL_COM1").value_or(""), "telnet:" + std::to_string(socket.door));
}

// The sysop's SATCHEL_COM1 names COM1's line; the handle is then not used.
TEST(ReadDoor32, TheSysopsSettingOfComOneComesFirst) {
  DropRig rig;
  rig.m->env.set("SATCHEL_COM1", "loop");
  // Handle 987654 would stop the door if it were checked, so getting through shows that it was
  // passed over. The port and the default rate are set before the reader looks at the variable, so
  // they hold all the same.
  rig.dir.write("DOOR32.SYS", door32("2", "987654", "0").bytes());
  rig.files.read_door32(rig.info);
  EXPECT_EQ(rig.info.com_port, 1);
  EXPECT_EQ(rig.info.baud, DropFiles::kDoor32DefaultRate);
  EXPECT_EQ(rig.m->env.get("SATCHEL_COM1").value_or(""), "loop");
  EXPECT_EQ(rig.m->line_settings[0].kind, platform::LineSetting::Kind::loop);
}

// The whole start-up on a DOOR32 config: the kit's own serial driver
// reaches the caller through the UART of COM1 on the inherited socket,
// speaking telnet, and the caller hanging up is carrier loss.
TEST(ReadDoor32, TheDoorTalksToATelnetCallerOnTheInheritedSocket) {
  Connection socket(false);
  DropRig rig;
  rig.kit.set_title("Satchel 8.1");
  rig.dir.write("DOOR32.SYS", door32("2", std::to_string(socket.door), "0").bytes());
  // Here the kit's own reader fills the kit's own record; rig.files and rig.info play no part. The
  // config file names the drop file's kind on its first line and the directory on its second.
  const std::string cfg =
      rig.dir.write("door.cfg", testing::dos_lines({"door32", rig.dir.path(), "", "", "0"}));
  const char *argv[] = {"satchel", cfg.c_str()};
  rig.kit.door_init(2, argv);
  ASSERT_TRUE(rig.kit.com_line().remote());
  rig.kit.door_puts("Hi\xFF");
  rig.m->flush_lines();
  // The expected string is built with an explicit length of 19, five commands of three bytes and
  // four bytes of text, because the two zero bytes in it would otherwise end it early.
  const std::string got = socket.caller_reads();
  // The opening negotiation (will echo, will and do suppress-go-ahead, will
  // and do binary), then the text with 0xFF doubled.
  EXPECT_EQ(got, std::string("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00Hi\xFF\xFF", 19));
  // A key from the caller, CR NUL as telnet sends Enter.
  ASSERT_EQ(::write(socket.caller, "Q\r\0", 3), 3);
  // Three bytes make two keys: the NUL after the CR is part of telnet's Enter.
  EXPECT_EQ(rig.kit.door_getkey(), 'Q');
  EXPECT_EQ(rig.kit.door_getkey(), '\r');
  EXPECT_EQ(rig.kit.com_line().com_carrier(), 1);
  ::close(socket.caller);
  socket.caller = -1;
  EXPECT_EQ(rig.kit.com_line().com_carrier(), 0);
  // A lost caller ends the door from inside the wait for a key with code 0, unlike start-up
  // errors, which end it with 1.
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
}

// PCBOARD.SYS and USERS: fixed records.
std::string pcboard_record(const std::string &rate, const std::string &name, std::int16_t minutes,
                           std::int8_t node, char port, char graphics) {
  std::string r(128, '\0');
  r[11] = graphics;
  // Padding first and cutting afterwards gives exactly five bytes for any rate, so the replacement
  // leaves the record at 128 bytes and the later offsets stay right.
  r.replace(18, 5, (rate + "     ").substr(0, 5));
  r.replace(84, 25, (name + std::string(25, ' ')).substr(0, 25));
  // The minutes are stored low byte first: 300 is 0x012C, so offset 109 holds 0x2C and offset 110
  // holds 0x01.
  r[109] = static_cast<char>(minutes & 0xFF);
  r[110] = static_cast<char>((minutes >> 8) & 0xFF);
  r[111] = static_cast<char>(node);
  r[125] = port;
  return r;
}

std::string users_record(const std::string &city, const std::string &phone, std::uint8_t level) {
  // The filler is a visible letter, so a reader taking a field too wide or at a wrong offset picks
  // up "z" characters instead of blanks that would be trimmed away.
  std::string r(400, 'z');
  r.replace(25, 24, (city + std::string(24, ' ')).substr(0, 24));
  r.replace(61, 13, (phone + std::string(13, ' ')).substr(0, 13));
  r[107] = static_cast<char>(level);
  return r;
}

TEST(ReadPcboard, FixedRecords) {
  DropRig rig;
  rig.dir.write("PCBOARD.SYS", pcboard_record("9600", "JOHN SMITH", 300, 7, '2', 'Y'));
  rig.dir.write("USERS", users_record("  Chicago", "312-555-1212", 200));
  rig.files.read_pcboard(rig.info);
  const DoorInfo &d = rig.info;
  EXPECT_EQ(d.com_port, 2);
  EXPECT_EQ(d.baud, 9600);
  EXPECT_STREQ(d.user_name, "JOHN SMITH");
  EXPECT_STREQ(d.alias, "JOHN SMITH");
  EXPECT_STREQ(d.city, "Chicago");
  EXPECT_STREQ(d.phone, "312-555-1212");
  EXPECT_EQ(d.ansi, 1);
  // The level must be read as an unsigned byte; as a signed one, 200 would come out as -56.
  EXPECT_EQ(d.security, 200);
  EXPECT_EQ(d.time_limit, 300);
  EXPECT_EQ(d.node, 7);
}

TEST(ReadPcboard, BlankRateLocalTextNulsAndANegativeNode) {
  struct Case {
    const char *rate;
    std::int32_t baud;
  };
  // The five-byte rate field is trimmed before it is read, and blanks or "Local" give 0. Port '0'
  // does not clear the rate as it does for DOOR.SYS, so 2400 stays.
  for (const Case &c : {Case{"     ", 0}, Case{"Local", 0}, Case{" 2400", 2400}}) {
    DropRig rig;
    std::string pcb = pcboard_record(c.rate, "JO", 10, -3, '0', 'N');
    pcb[86] = '\0';  // a NUL inside the name adds nothing
    pcb[87] = 'E';
    rig.dir.write("PCBOARD.SYS", pcb);
    rig.dir.write("USERS", users_record("", "", 5));
    rig.files.read_pcboard(rig.info);
    EXPECT_EQ(rig.info.baud, c.baud) << c.rate;
    EXPECT_STREQ(rig.info.user_name, "JOE");
    EXPECT_EQ(rig.info.node, -3);
    EXPECT_EQ(rig.info.com_port, 0);
    EXPECT_EQ(rig.info.ansi, 0);
    EXPECT_STREQ(rig.info.city, "");
  }
}

TEST(ReadPcboard, ShortRecordsAndAMissingUsersFile) {
  DropRig rig;
  // 100 bytes cannot fill the 128-byte record. The later cases need a full PCBOARD.SYS, since
  // USERS is opened only after it has been read; 399 bytes is one short of that record.
  rig.dir.write("PCBOARD.SYS", std::string(100, ' '));
  EXPECT_EQ(rig.failure([&] { rig.files.read_pcboard(rig.info); }),
            "\xFE Error reading file: " + rig.dir.path() + "/PCBOARD.SYS!\n\a\a");

  DropRig no_users;
  no_users.dir.write("PCBOARD.SYS", pcboard_record("2400", "X", 1, 1, '1', 'Y'));
  EXPECT_EQ(no_users.failure([&] { no_users.files.read_pcboard(no_users.info); }),
            "\xFE ERROR: " + no_users.dir.path() + "/USERS not found!\a\a\n");

  DropRig short_users;
  short_users.dir.write("PCBOARD.SYS", pcboard_record("2400", "X", 1, 1, '1', 'Y'));
  short_users.dir.write("USERS", std::string(399, 'u'));
  EXPECT_EQ(short_users.failure([&] { short_users.files.read_pcboard(short_users.info); }),
            "\xFE Error reading file: " + short_users.dir.path() + "/USERS!\n\a\a");
}

TEST(TrimBlanks, LeadingAllTrailingWhileLongerThanOne) {
  struct Case {
    const char *in, *out;
  };
  // An all-blank text is emptied by the leading pass, so the trailing pass, which stops at one
  // character, does not leave a blank behind. "a " loses its blank because its length is 2, and
  // blanks between words stay.
  for (const Case &c : {Case{"  JOHN SMITH   ", "JOHN SMITH"}, Case{"     ", ""}, Case{"a ", "a"},
                        Case{" ", ""}, Case{"", ""}, Case{"x", "x"}, Case{"a  b", "a  b"}}) {
    char buffer[32];
    std::strcpy(buffer, c.in);
    DropFiles::trim_blanks(buffer);
    EXPECT_STREQ(buffer, c.out) << "'" << c.in << "'";
  }
}

}  // namespace
}  // namespace satchel::doorkit
