// Start-up stops of the real satchel binary on a sample BBS: a missing
// SATCH<node>.CFG, each of its lines 6-11 missing, and a caller who is not in
// USERS.DAT each give their message on the sysop's console (standard error
// once the terminal is given back) and exit code 1; a remote caller is told
// in one line that the door cannot run, and the reason stays the sysop's.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

struct Bbs {
  Bbs() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
  }
  [[nodiscard]] std::string node(const std::string &name) const { return bbs.node_dir + "/" + name; }

  // Runs the door from the node directory with the drop file; the exit code
  // and what reached the terminal after it was given back.
  std::pair<int, std::string> run(const std::string &config) const {
    PtyDoor door(bbs.node_dir, {config});
    const int code = door.wait_exit();
    const std::string &raw = door.raw();
    const std::size_t back = raw.rfind("\x1b[?1049l");
    return {code, back == std::string::npos ? raw : raw.substr(back)};
  }

  TempDir dir;
  mkbbs::BbsSummary bbs;
};

TEST(StartUpErrors, AMissingNodeConfigurationFile) {
  Bbs b;
  // The door kit's lines come from the file named on the command line; the
  // node's own SATCH1.CFG is not there.
  std::filesystem::rename(b.node("SATCH1.CFG"), b.node("DOOR.CFG"));
  const auto [code, tail] = b.run("DOOR.CFG");
  EXPECT_EQ(code, 1);
  EXPECT_NE(tail.find(on_terminal("\nUnable to find SATCH1.CFG\n\n")), std::string::npos) << tail;
}

TEST(StartUpErrors, EachMissingLine) {
  const char *messages[] = {
      "\nNo Harbor Main Directory in SATCH1.CFG\n\n",
      "\nNo Node Directory in SATCH1.CFG\n\n",
      "\nNo Satchel ID in SATCH1.CFG\n\n",
      "\nNo Local Directory in SATCH1.CFG\n\n",
      "\nNo Number of Messages per Conference in SATCH1.CFG\n\n",
      "\nNo Number of Messages per QWK Packet in SATCH1.CFG\n\n",
  };
  Bbs b;
  const std::string full = read_file(b.node("SATCH1.CFG"));
  for (int present = 5; present <= 10; ++present) {
    SCOPED_TRACE(present);
    std::size_t at = 0;
    for (int n = 0; n < present; ++n) {
      at = full.find("\r\n", at) + 2;
    }
    write_file(b.node("SATCH1.CFG"), full.substr(0, at));
    const auto [code, tail] = b.run("SATCH1.CFG");
    EXPECT_EQ(code, 1);
    EXPECT_NE(tail.find(on_terminal(messages[present - 5])), std::string::npos) << tail;
  }
}

TEST(StartUpErrors, ACallerWhoIsNotInTheUserFile) {
  Bbs b;
  std::string drop = read_file(b.node("HARBOR.SYS"));
  const std::size_t at = drop.find(b.bbs.caller);
  ASSERT_NE(at, std::string::npos);
  drop.replace(at, b.bbs.caller.size(), "NOT A USER");
  write_file(b.node("HARBOR.SYS"), drop);
  const auto [code, tail] = b.run("SATCH1.CFG");
  EXPECT_EQ(code, 1);
  EXPECT_NE(tail.find(on_terminal("\nUnable to find user in USERS.DAT!!!!!\n\n")), std::string::npos) << tail;
}

// A DOOR.SYS whose port or rate the door cannot use stops it at once with
// the line and the value, instead of leaving the caller on a line nobody
// serves until the inactivity limit.
TEST(StartUpErrors, ADoorSysWithAnUnusablePortOrRate) {
  const struct {
    const char *port;
    const char *rate;
    const char *message;
  } cases[] = {
      {"COM99:", "2400", "Unusable port COM99: on line 1 of "},
      {"COM1:", "abc", "Unusable rate abc on line 2 of "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    Bbs b;
    // DOOR.SYS for the sample's caller; lines the door skips hold "-".
    std::vector<std::string> lines(36, "-");
    lines[0] = c.port;
    lines[1] = c.rate;
    lines[3] = "1";
    lines[9] = b.bbs.caller;
    lines[14] = "100";
    lines[18] = "60";
    lines[19] = "GR";
    lines[35] = b.bbs.caller;
    std::string drop;
    for (const std::string &line : lines) {
      drop += line + "\r\n";
    }
    write_file(b.node("DOOR.SYS"), drop);
    std::string config = read_file(b.node("SATCH1.CFG"));
    config.replace(0, config.find("\r\n"), "GAP");
    write_file(b.node("SATCH1.CFG"), config);
    const auto [code, tail] = b.run("SATCH1.CFG");
    EXPECT_EQ(code, 1);
    EXPECT_NE(tail.find(c.message), std::string::npos) << tail;
    EXPECT_NE(tail.find("DOOR.SYS"), std::string::npos) << tail;
  }
}

// A file's CR LF lines, line `number` (1-based) replaced by `text`.
std::string with_line(const std::string &file, int number, const std::string &text) {
  std::size_t at = 0;
  for (int n = 1; n < number; ++n) {
    at = file.find("\r\n", at) + 2;
  }
  return file.substr(0, at) + text + file.substr(file.find("\r\n", at));
}

// Lines of SATCH1.CFG the door cannot use stop it at start-up, naming the
// line and what it allows: a packet ID that is no DOS base name (a path
// would put the packet outside the work directory, a blank or a wildcard
// breaks the archiver), a line longer than 80 characters (cut, a path names
// another directory), whether the door kit or the door reads it.
TEST(StartUpErrors, ConfigurationLinesThatCannotBeUsed) {
  const std::string id_message =
      "\nLine 8 of SATCH1.CFG is not a packet ID: it must be 1 to 8 letters, digits, - or _\n\n";
  const struct {
    int line;
    std::string text;
    std::string message;
  } cases[] = {
      {8, "../../X", on_terminal(id_message)},
      {8, "", on_terminal(id_message)},
      {8, "A B*?", on_terminal(id_message)},
      {8, "  MY.BBS", on_terminal(id_message)},
      {6, "/srv/" + std::string(76, 'd'),
       on_terminal("\nLine 6 of SATCH1.CFG is too long: the longest allowed is 80 characters\n\n")},
      {9, std::string(5000, 'l'),
       on_terminal("\nLine 9 of SATCH1.CFG is too long: the longest allowed is 80 characters\n\n")},
      {2, std::string(81, 'n'), "is too long: the longest allowed is 80 characters!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE(c.text.substr(0, 10));
    Bbs b;
    write_file(b.node("SATCH1.CFG"), with_line(read_file(b.node("SATCH1.CFG")), c.line, c.text));
    const auto [code, tail] = b.run("SATCH1.CFG");
    EXPECT_EQ(code, 1);
    EXPECT_NE(tail.find(c.message), std::string::npos) << tail;
    EXPECT_NE(tail.find("Line " + std::to_string(c.line) + " of "), std::string::npos) << tail;
    EXPECT_FALSE(std::filesystem::exists(b.dir.path() + "/X.QWK"));
  }
}

// Drop-file values that once wrapped or spilled: a time limit past what the
// field holds is held at its largest (the caller is not told his time has
// expired), and a line of 5,000 characters is cut without its rest being
// read as the next lines. Either way the caller reaches the menu.
TEST(StartUpErrors, DropFileValuesAreHeldAndLongLinesCut) {
  const struct {
    int line;
    std::string text;
    const char *shown;
  } cases[] = {
      {7, "99999", "(0 used, 32767 left)"},
      {8, std::string(5000, '5'), "Command? "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Bbs b;
    write_file(b.node("HARBOR.SYS"), with_line(read_file(b.node("HARBOR.SYS")), c.line, c.text));
    PtyDoor door(b.bbs.node_dir, {"SATCH1.CFG"});
    EXPECT_TRUE(door.wait_for([&] { return door.screen().shows("Command? "); }));
    EXPECT_TRUE(door.screen().shows(c.shown));
    EXPECT_FALSE(door.screen().shows("expired"));
    door.type("Q\r");
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

// The remote caller of a door that cannot start sees the banner and then
// one line; the sysop's console keeps the whole message.
TEST(StartUpErrors, ARemoteCallerIsToldInOneLine) {
  const struct {
    const char *fault;
    std::function<void(const RemoteBbs &)> make;
    const char *local;
    const char *words;  // of the local message, which the caller never sees
  } cases[] = {
      {"no node directory line",
       [](const RemoteBbs &b) {
         const std::string path = b.bbs.node_dir + "/SATCH1.CFG";
         std::vector<std::string> lines = dos_lines(read_file(path));
         lines.resize(6);
         write_file(path, join_dos(lines));
       },
       "\nNo Node Directory in SATCH1.CFG\n\n", "No Node Directory"},
      {"caller not in the user file",
       [](const RemoteBbs &b) {
         const std::string path = b.bbs.node_dir + "/HARBOR.SYS";
         std::string drop = read_file(path);
         drop.replace(drop.find(b.bbs.caller), b.bbs.caller.size(), "NOT A USER");
         write_file(path, drop);
       },
       "\nUnable to find user in USERS.DAT!!!!!\n\n", "Unable to find user"},
      {"system file missing",
       [](const RemoteBbs &b) { std::filesystem::remove(b.bbs.main_dir + "/SYSDAT1.DAT"); },
       "Unable to open: SYSDAT1.DAT", "Unable to open"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    RemoteBbs b;
    c.make(b);
    const std::string log = b.dir.path() + "/sysop.log";
    SocketDoor d(b.bbs.node_dir, [log] { ::setenv("SATCHEL_LOG", log.c_str(), 1); });
    const std::string line = "\r\nThe door cannot run now; the sysop has been told.\r\n";
    EXPECT_TRUE(d.caller->shows_after(0, line)) << d.caller->raw();
    EXPECT_EQ(d.door->wait_exit(), 1);
    const std::string &seen = d.caller->raw();
    EXPECT_NE(seen.find("Satchel 8.1"), std::string::npos) << seen;
    EXPECT_EQ(seen.substr(seen.find(line) + line.size()).find_first_not_of("\x1b[0;37;40m"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find(c.words), std::string::npos) << seen;
    const std::string &local = d.door->raw();
    EXPECT_NE(local.find(on_terminal(c.local)), std::string::npos) << local;
    // The reason is the sysop's, in his log.
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find("error: stopped: " + std::string(c.words)), std::string::npos) << logged;
  }
}

}  // namespace
}  // namespace satchel::e2e
