// Transfer protocols: EXTPROT.MNU, the choice by default and by the menu,
// the command tails the transfer programs get, the second try for hxprot
// from the BBS main directory and EBATCH.DAT. The transfer programs are
// fakes: small scripts that write the arguments they got to a file and end
// with a chosen exit code.

#include "programs/protocols.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include "testkit/doorkit_support.h"
#include "testkit/files.h"

namespace satchel::programs {
namespace {

namespace fs = std::filesystem;
using doorkit::testing::KitRig;
using doorkit::testing::RecordingLine;
using doorkit::testing::TempDir;

using testkit::read_file;

// The words a fake program got, one per line, as a list.
std::vector<std::string> words_of(const std::string &log) {
  std::vector<std::string> words;
  std::string w;
  for (const char c : log) {
    if (c == '\n') {
      words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return words;
}

using Words = std::vector<std::string>;

class ProtocolsTest : public ::testing::Test {
 protected:
  ProtocolsTest() : files(*rig.m), spawn(*rig.m), protocols(rig.kit, spawn, files), cwd_(fs::current_path()) {
    fs::create_directories(node.path() + "/NWORK");
    fs::current_path(work.path());
    rig.m->env.set("PATH", bin.path());
    rig.start_now();
    line = &rig.go_remote(14400);
    protocols.main_dir = main.path();
    protocols.node_dir = node.path();
    protocols.menu.menu_item = [this](char key, const char *name) {
      shown.push_back(std::string(1, key) + " " + name);
    };
    protocols.menu.new_line = [] {};
    protocols.menu.show_time = [this] { ++menus; };
    protocols.menu.read_command = [this]() -> const char * {
      if (answers.empty()) {
        answer = "Q";  // a runaway menu ends the test instead of hanging it
        ADD_FAILURE() << "the menu asked once more than scripted";
      } else {
        answer = answers.front();
        answers.pop_front();
      }
      return answer.c_str();
    };
    protocols.default_protocol = [this] { return default_key; };
  }
  ~ProtocolsTest() override { fs::current_path(cwd_); }

  // A fake transfer program: logs its arguments to <name>.log beside it.
  void fake(const std::string &dir, const std::string &name, int code) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << path
                        << ".log\"\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
  }
  Words logged(const std::string &dir, const std::string &name) {
    const std::string path = dir + "/" + name + ".log";
    return fs::exists(path) ? words_of(read_file(path)) : Words{"(not run)"};
  }
  void extprot(const std::string &text) { std::ofstream(node.path() + "/NWORK/EXTPROT.MNU") << text; }

  TempDir bin, work, main, node;
  KitRig rig;
  store::FileAccess files;
  SpawnKit spawn;
  Protocols protocols;
  RecordingLine *line = nullptr;
  int default_key = 0;
  std::deque<std::string> answers;
  std::string answer;
  std::vector<std::string> shown;
  int menus = 0;

 private:
  fs::path cwd_;
};

// ---- EXTPROT.MNU ----------------------------------------------------------

TEST_F(ProtocolsTest, ExtprotLinesAreSplitTrimmedAndCut) {
  extprot(
      "Z, External Zmodem , ZSEND.BAT , ZRECV.BAT , Y , N\r\n"
      "n,Never shown,NS.BAT,NR.BAT,N,N\r\n"  // key N: ignored
      "q,,Quick,,QS.BAT,QR.BAT,,n,y\r\n"     // runs of commas are one separator
      "A,Short,AS.BAT,,N\r\n"                // an empty field leaves five: ignored
      "B, A name that is rather longer than forty characters, VERYLONGNAME.BAT, R.BAT, yes, no\r\n"
      "E,Extra,E.BAT,F.BAT,n,Y,whatever\r\n"  // a seventh field is not looked at
      "j,Lower,j.bat,k.bat,y,y");             // last line without a line end
  protocols.extprot_load();
  ASSERT_EQ(protocols.ext_protocol_count, 5);
  const ExtProtocol *p = protocols.ext_protocols;
  EXPECT_EQ(p[0].key, 'Z');
  EXPECT_STREQ(p[0].name, "External Zmodem");
  EXPECT_STREQ(p[0].send, "ZSEND.BAT");
  EXPECT_STREQ(p[0].receive, "ZRECV.BAT");
  EXPECT_EQ(p[0].batch, 1);
  EXPECT_EQ(p[0].reliable_only, 0);

  EXPECT_EQ(p[1].key, 'Q');
  EXPECT_STREQ(p[1].name, "Quick");
  EXPECT_STREQ(p[1].send, "QS.BAT");
  EXPECT_EQ(p[1].batch, 0);
  EXPECT_EQ(p[1].reliable_only, 1);

  EXPECT_EQ(p[2].key, 'B');
  EXPECT_STREQ(p[2].name, "A name that is rather longer than forty ");
  EXPECT_STREQ(p[2].send, "VERYLONGNAME");
  EXPECT_EQ(p[2].batch, 1);
  EXPECT_EQ(p[2].reliable_only, 0);

  EXPECT_EQ(p[3].key, 'E');
  EXPECT_EQ(p[3].reliable_only, 1);

  EXPECT_EQ(p[4].key, 'J');
  EXPECT_STREQ(p[4].send, "j.bat");
  EXPECT_EQ(p[4].batch, 1);
}

TEST_F(ProtocolsTest, ExtprotTakesFifteenAndAMissingFileLeavesNone) {
  std::string text;
  for (char k = 'A'; k < 'A' + 20; ++k) {
    text += std::string(1, k) + ",P" + k + ",S.BAT,R.BAT,N,N\n";
  }
  extprot(text);
  protocols.extprot_load();
  EXPECT_EQ(protocols.ext_protocol_count, 15);
  EXPECT_EQ(protocols.ext_protocols[14].key, 'P');  // the N line is not one of them

  fs::remove(node.path() + "/NWORK/EXTPROT.MNU");
  protocols.extprot_load();
  EXPECT_EQ(protocols.ext_protocol_count, 0);
}

TEST_F(ProtocolsTest, ExtprotCommandsMustBeBareNamesInTheNodeDirectory) {
  // The commands go to the command interpreter behind the node directory:
  // a second command or a path out of the directory is refused.
  extprot(
      "C,Chained,X.BAT;rm -rf,R.BAT,N,N\n"
      "D,Climb,..\\X.BAT,R.BAT,N,N\n"
      "F,Piped,S.BAT,R.BAT|sh,N,N\n"
      "H,Subst,$(id),R.BAT,N,N\n"
      "I,Quoted,S.BAT,'R.BAT',N,N\n"
      "P,Path,/bin/sh,R.BAT,N,N\n"
      "T,Fine,T-SEND_1.BAT,T~RECV.BAT,N,N\n");
  protocols.extprot_load();
  ASSERT_EQ(protocols.ext_protocol_count, 1);
  EXPECT_EQ(protocols.ext_protocols[0].key, 'T');
  const std::pair<const char *, bool> names[] = {
      {"ZSEND.BAT", true}, {"DSZ.COM", true}, {"A@B#C%D^E", true}, {"", false},    {".", false},
      {"..", false},       {"A B", false},    {"A&B", false},      {"A`B", false}, {"A\\B", false},
      {"C:X", false},      {"A>B", false},    {"A*", false},       {"A$B", false},
  };
  for (const auto &[name, ok] : names) {
    EXPECT_EQ(plain_command_name(name), ok) << name;
  }
}

// ---- the host protocol driver's tails --------------------------------------------

TEST_F(ProtocolsTest, HxprotGetsTheTailsAsWritten) {
  struct Case {
    int port;
    std::int32_t baud, locked;
    std::int16_t irq;
    int key;
    int sending;
    const char *file;
    Words tail;
  };
  const Case cases[] = {
      {2, 14400, 38400, 0, 'Z', 1, "MYBBS.QWK", {"2", "38400", "Y", "ZU", "MYBBS.QWK"}},
      {1, 14400, 0, 5, 'Z', 0, "MYBBS.REP", {"1", "14400", "Y", "ZD", "MYBBS.REP", "5"}},
      {3, 2400, 0, 0, 'K', 1, "MYBBS.QWK", {"3", "2400", "Y", "1U", "MYBBS.QWK"}},
      {1, 9600, 19200, 11, 'X', 0, "MYBBS.REP", {"1", "19200", "Y", "XD", "MYBBS.REP", "11"}},
      {4, 28800, 0, 0, 'Y', 1, "MYBBS.QWK", {"4", "28800", "Y", "YU", "MYBBS.QWK"}},
  };
  fake(bin.path(), "hxprot", 0);
  for (const Case &c : cases) {
    doorkit::testing::edit_info(rig.kit, [&](doorkit::DoorInfo &info) {
      info.com_port = static_cast<std::int16_t>(c.port);
      info.baud = c.baud;
      info.locked_baud = c.locked;
      info.irq = c.irq;
    });
    default_key = c.key;
    EXPECT_EQ(protocols.protocol_transfer(c.sending, c.file), 1);
    EXPECT_EQ(logged(bin.path(), "hxprot"), c.tail) << c.port << " " << c.file;
    EXPECT_EQ(menus, 0) << "a default protocol needs no menu";
  }
}

TEST_F(ProtocolsTest, OnlyExitCodeZeroIsASuccess) {
  for (const int code : {0, 1, 3, 255}) {
    fake(bin.path(), "hxprot", code);
    default_key = 'Z';
    EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), code == 0 ? 1 : 0) << code;
  }
}

TEST_F(ProtocolsTest, HxprotIsTriedAgainFromTheMainDirectoryOnlyWhenItCannotStart) {
  default_key = 'Z';
  // Nowhere at all.
  EXPECT_EQ(protocols.hxprot_run('Z', 1, "MYBBS.QWK"), -1);
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 0);

  // Only in the main directory.
  fake(main.path(), "HXPROT", 0);
  EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
  EXPECT_EQ(logged(main.path(), "HXPROT"), (Words{"1", "14400", "Y", "ZD", "MYBBS.REP"}));

  // Found along PATH and failing: its result stands, no second try.
  fs::remove(main.path() + "/HXPROT.log");
  fake(bin.path(), "hxprot", 4);
  EXPECT_EQ(protocols.hxprot_run('Z', 1, "MYBBS.QWK"), 4);
  EXPECT_FALSE(fs::exists(main.path() + "/HXPROT.log"));

  // The current (work) directory comes before PATH.
  fake(work.path(), "hxprot", 0);
  EXPECT_EQ(protocols.hxprot_run('G', 1, "MYBBS.QWK"), 0);
  EXPECT_EQ(logged(work.path(), "hxprot"), (Words{"1", "14400", "Y", "GU", "MYBBS.QWK"}));
}

// ---- external protocols ------------------------------------------------------------

TEST_F(ProtocolsTest, ExternalProtocolsGetTheirTailsAndEbatchDat) {
  extprot(
      "Z,External Zmodem,ZSEND.BAT,ZRECV.BAT,Y,N\n"
      "H,HS/Link,HSEND.BAT,HRECV.BAT,N,N\n");
  protocols.extprot_load();
  fake(node.path(), "ZSEND.BAT", 0);
  fake(node.path(), "ZRECV.BAT", 0);
  fake(node.path(), "HSEND.BAT", 2);
  fake(bin.path(), "hxprot", 0);
  doorkit::testing::edit_info(rig.kit, [&](doorkit::DoorInfo &info) {
    info.com_port = 2;
    info.locked_baud = 38400;
  });

  // A batch send: the list file, then its name in the tail.
  default_key = 'Z';
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 1);
  EXPECT_EQ(logged(node.path(), "ZSEND.BAT"), (Words{"2", "38400", "EBATCH.DAT"}));
  EXPECT_EQ(read_file(work.path() + "/EBATCH.DAT"), "MYBBS.QWK\r\n");
  EXPECT_EQ(logged(bin.path(), "hxprot"), Words{"(not run)"}) << "the external Z replaces the built-in";

  // Receiving: the receive command with the file itself.
  EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
  EXPECT_EQ(logged(node.path(), "ZRECV.BAT"), (Words{"2", "38400", "MYBBS.REP"}));

  // A send without batch: the file in the tail; a failing program is a failure.
  fs::remove(work.path() + "/EBATCH.DAT");
  default_key = 'H';
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 0);
  EXPECT_EQ(logged(node.path(), "HSEND.BAT"), (Words{"2", "38400", "MYBBS.QWK"}));
  EXPECT_FALSE(fs::exists(work.path() + "/EBATCH.DAT"));
}

// The node directory's host path may hold blanks and characters a shell
// would read (a BBS kept under "/srv/my bbs"), named directly or through a
// drive mapping: the protocol program still runs, with exactly its words.
TEST_F(ProtocolsTest, AnExternalProtocolRunsFromANodeDirectoryWithBlanks) {
  const std::string bbs = node.path() + "/my bbs;$(touch SHELL-RAN) 'x'";
  const std::string host_node = bbs + "/NODE 1";
  fs::create_directories(host_node + "/NWORK");
  std::ofstream(host_node + "/NWORK/EXTPROT.MNU") << "Z,External Zmodem,ZSEND.BAT,ZRECV.BAT,Y,N\n";
  // Fakes that log beside themselves through $0, which the shell never
  // re-reads (the usual fake spells its own path inside the script).
  for (const char *name : {"ZSEND.BAT", "ZRECV.BAT"}) {
    const std::string path = host_node + "/" + name;
    std::ofstream(path)
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.log\"\nexit 0\n";
    ::chmod(path.c_str(), 0755);
  }
  rig.m->env.set("SATCHEL_DRIVE_C", bbs);
  doorkit::testing::edit_info(rig.kit, [&](doorkit::DoorInfo &d) { d.com_port = 1; });
  default_key = 'Z';
  for (const std::string &dir : {host_node, std::string("C:\\NODE 1"), std::string("c:\\node 1")}) {
    SCOPED_TRACE(dir);
    fs::remove(host_node + "/ZRECV.BAT.log");
    fs::remove(host_node + "/ZSEND.BAT.log");
    protocols.node_dir = dir;
    protocols.extprot_load();
    ASSERT_EQ(protocols.ext_protocol_count, 1);
    EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
    EXPECT_EQ(logged(host_node, "ZRECV.BAT"), (Words{"1", "14400", "MYBBS.REP"}));
    EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 1);
    EXPECT_EQ(logged(host_node, "ZSEND.BAT"), (Words{"1", "14400", "EBATCH.DAT"}));
  }
  EXPECT_FALSE(fs::exists(work.path() + "/SHELL-RAN"));
  EXPECT_FALSE(fs::exists(host_node + "/SHELL-RAN"));
}

// What an external receive program leaves in the work directory ends as
// plain files under bare names: modes are cut to read-write, names with a
// drive or backslashes keep their last part, links are removed.
TEST_F(ProtocolsTest, WhatAnExternalReceiveLeavesEndsPlainUnderBareNames) {
  extprot("Z,External Zmodem,ZSEND.BAT,ZRECV.BAT,Y,N\n");
  protocols.extprot_load();
  const std::string outside = main.path() + "/outside.txt";
  std::ofstream(outside) << "outside";
  {
    const std::string path = node.path() + "/ZRECV.BAT";
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo rep > \"$3\"; chmod 4777 \"$3\"\n"
                           "echo cfg > '..\\SATCH1.CFG'; chmod 755 '..\\SATCH1.CFG'\n"
                           "echo x > 'C:\\tmp\\X'\n"
                           "echo dots > '..\\'\n"
                           "ln -s '"
                        << outside << "' LINK.TXT\nexit 0\n";
    ::chmod(path.c_str(), 0755);
  }
  default_key = 'Z';
  EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(work.path())) {
    left.push_back(e.path().filename().string());
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << e.path();
    EXPECT_EQ(st.st_mode & 07133, 0u) << e.path();
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Words{"MYBBS.REP", "SATCH1.CFG", "X"}));
  EXPECT_EQ(read_file(work.path() + "/SATCH1.CFG"), "cfg\n");
  EXPECT_EQ(read_file(outside), "outside");
}

TEST_F(ProtocolsTest, AnEbatchDatThatCannotBeMadeStopsTheTransfer) {
  extprot("Z,External Zmodem,ZSEND.BAT,ZRECV.BAT,Y,N\n");
  protocols.extprot_load();
  fake(node.path(), "ZSEND.BAT", 0);
  fs::create_directory(work.path() + "/EBATCH.DAT");  // a directory in its place
  default_key = 'Z';
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 0);
  EXPECT_EQ(logged(node.path(), "ZSEND.BAT"), Words{"(not run)"});
}

// ---- the choice ------------------------------------------------------------------

TEST_F(ProtocolsTest, TheMenuOffersTheProtocolsOfTheConnection) {
  fake(bin.path(), "hxprot", 0);
  struct Case {
    const char *what;
    std::string extprot;
    int reliable;
    int default_key;
    std::deque<std::string> answers;
    std::vector<std::string> shown;  // one menu's items
    Words hxprot;                    // what the driver got; {"(not run)"} for none
    int result;
  };
  const std::vector<std::string> plain = {"X Xmodem", "K Xmodem-1K", "Y Ymodem", "Z Zmodem",
                                          "Q Quit To Main Menu"};
  const std::vector<std::string> reliable = {"X Xmodem",   "K Xmodem-1K", "Y Ymodem",
                                             "G Ymodem-G", "Z Zmodem",    "Q Quit To Main Menu"};
  const Case cases[] = {
      {"no default", "", 0, 0, {"Y"}, plain, {"1", "14400", "Y", "YU", "MYBBS.QWK"}, 1},
      {"default G without error correction",
       "",
       0,
       'G',
       {"Z"},
       plain,
       {"1", "14400", "Y", "ZU", "MYBBS.QWK"},
       1},
      {"G on a reliable line", "", 1, 0, {"G"}, reliable, {"1", "14400", "Y", "GU", "MYBBS.QWK"}, 1},
      {"an unknown default", "", 0, 'J', {"K"}, plain, {"1", "14400", "Y", "1U", "MYBBS.QWK"}, 1},
      {"quit", "", 0, 0, {"Q"}, plain, {"(not run)"}, 0},
      {"quit with a long answer", "", 0, 0, {"QUIT"}, plain, {"(not run)"}, 0},
      {"answers the menu does not take", "", 0, 0, {"", "J", "G", "1", "Q"}, plain, {"(not run)"}, 0},
      {"an external Z takes the built-in's place",
       "Z,External Zmodem,ZS.BAT,ZR.BAT,N,N\n",
       0,
       0,
       {"Q"},
       {"X Xmodem", "K Xmodem-1K", "Y Ymodem", "Z External Zmodem", "Q Quit To Main Menu"},
       {"(not run)"},
       0},
      {"a reliable-only external Z hides both Zmodems",
       "Z,External Zmodem,ZS.BAT,ZR.BAT,N,Y\n",
       0,
       0,
       {"Q"},
       {"X Xmodem", "K Xmodem-1K", "Y Ymodem", "Q Quit To Main Menu"},
       {"(not run)"},
       0},
      {"a reliable-only external default is not taken without error correction",
       "H,HS/Link,HS.BAT,HR.BAT,N,Y\n",
       0,
       'H',
       {"X"},
       plain,
       {"1", "14400", "Y", "XU", "MYBBS.QWK"},
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    extprot(c.extprot);
    protocols.extprot_load();
    fs::remove(bin.path() + "/hxprot.log");
    doorkit::testing::edit_info(
        rig.kit, [&](doorkit::DoorInfo &d) { d.reliable = static_cast<std::int16_t>(c.reliable); });
    default_key = c.default_key;
    answers = c.answers;
    shown.clear();
    menus = 0;
    const std::size_t asked = c.answers.size();
    EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), c.result);
    EXPECT_EQ(menus, static_cast<int>(asked));
    EXPECT_TRUE(answers.empty());
    ASSERT_GE(shown.size(), c.shown.size());
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + static_cast<long>(c.shown.size())),
              c.shown);
    EXPECT_EQ(logged(bin.path(), "hxprot"), c.hxprot);
  }
}

TEST_F(ProtocolsTest, AHiddenExternalZIsStillChosenByItsKey) {
  extprot("Z,External Zmodem,ZS.BAT,ZR.BAT,N,Y\n");
  protocols.extprot_load();
  fake(node.path(), "ZS.BAT", 0);
  fake(bin.path(), "hxprot", 0);
  answers = {"Z"};
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 1);
  EXPECT_EQ(logged(node.path(), "ZS.BAT"), (Words{"1", "14400", "MYBBS.QWK"}));
  EXPECT_EQ(logged(bin.path(), "hxprot"), Words{"(not run)"});
}

TEST_F(ProtocolsTest, AnExternalGShownWithoutErrorCorrectionCanBeChosen) {
  // The menu offers it, so the answer G takes it; the built-in Ymodem-G
  // stays out on this connection.
  extprot("G,GSZ Ymodem-G,GS.BAT,GR.BAT,N,N\n");
  protocols.extprot_load();
  fake(node.path(), "GR.BAT", 0);
  answers = {"G"};
  EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
  EXPECT_EQ(logged(node.path(), "GR.BAT"), (Words{"1", "14400", "MYBBS.REP"}));
  EXPECT_NE(std::find(shown.begin(), shown.end(), "G GSZ Ymodem-G"), shown.end());
}

TEST_F(ProtocolsTest, TheCallerSeesTheMenuAndTheAbortHint) {
  fake(bin.path(), "hxprot", 0);
  answers = {"Z"};
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 1);
  const std::string &sent = line->sent;
  const auto menu_at = sent.find("\x1b[0;1;37;40mPlease select a Protocol:\n");
  const auto command_at = sent.find("Command? ");
  const auto hint_at = sent.find("\x1b[0;1;31;40mPress Ctrl-X several times to abort transfer!\n");
  ASSERT_NE(menu_at, std::string::npos) << sent;
  ASSERT_NE(command_at, std::string::npos);
  ASSERT_NE(hint_at, std::string::npos) << "the hint in light red, then white";
  EXPECT_LT(menu_at, command_at);
  EXPECT_LT(command_at, hint_at);
  EXPECT_NE(sent.find("\x1b[0;1;37;40m", hint_at), std::string::npos);
  EXPECT_EQ(rig.kit.door_get_fg(), 15);
}

}  // namespace
}  // namespace satchel::programs
