// A BBS of several nodes as a sysop sets it up with the mkbbs command: every
// node's door starts in the one start directory, so all share DUPES.CRC and
// a REP sent through node 1 and again through node 2 is posted once; a node
// added later to the tree serves its caller; and a node that lacks its
// directory, its NWORK or DOORS.TMP stops at start-up naming what is missing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/records.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

// The system's own programs (lrzsz, zip) and nothing of ours: the door
// finds its helpers beside itself.
constexpr const char *kSystemPath = "/usr/bin:/bin";

// The mkbbs command with `args`; its exit code, its output in *out.
int mkbbs_command(const std::string &args, std::string *out) {
  return run_command(std::string("PATH=") + kSystemPath + " " + MKBBS_BINARY + " " + args, out);
}

// Node `node`'s door started in `start` with SATCH<node>.CFG, its caller on
// a socket the door inherits as descriptor 3.
struct NodeDoor {
  NodeDoor(const std::string &start, int node) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    door = std::make_unique<PtyDoor>(start, std::vector<std::string>{"SATCH" + std::to_string(node) + ".CFG"},
                                     [sv] {
                                       ::dup2(sv[0], 3);
                                       ::close(sv[1]);
                                       ::setenv("SATCHEL_COM1", "fd:3", 1);
                                       ::setenv("PATH", kSystemPath, 1);
                                       ::unsetenv("SATCHEL_HELPERS");
                                     });
    ::close(sv[0]);
    caller = std::make_unique<SocketCaller>(sv[1], *door);
  }
  std::unique_ptr<PtyDoor> door;
  std::unique_ptr<SocketCaller> caller;
};

std::size_t headers_in(const std::string &ptr) { return fs::file_size(ptr) / sizeof(store::MessageHeader); }

TEST(NodeSetup, TwoNodesFromOneStartDirectoryPostTheSameReplyPacketOnce) {
  TempDir dir;
  const std::string bbs = dir.path() + "/bbs";
  std::string log;
  ASSERT_EQ(mkbbs_command("--out " + bbs + " --preset tiny --nodes 2 --remote", &log), 0) << log;
  const std::string start = bbs + "/SATCHEL";
  EXPECT_NE(log.find("every node's door starts in " + start + "\n"), std::string::npos) << log;
  for (const char *name : {"SATCH1.CFG", "SATCH2.CFG", "DOOR1.SH", "DOOR2.SH"}) {
    EXPECT_TRUE(fs::exists(start + "/" + name)) << name;
  }
  // The script printed is the script written: a caller on standard input
  // and output.
  const std::string script = read_file(start + "/DOOR2.SH");
  EXPECT_NE(log.find(script), std::string::npos) << log;
  EXPECT_NE(script.find("export SATCHEL_COM1=fd:0\ncd '" + start + "' || exit 1\n"), std::string::npos)
      << script;

  const std::string ptr = bbs + "/MWORK/M0001.PTR";
  const std::size_t before = headers_in(ptr);
  const std::string caller_dir = dir.path() + "/caller";
  fs::create_directories(caller_dir);
  rep::testing::ReplySpec reply;
  reply.to = "ALL";
  reply.subject = "Sent twice";
  reply.text = rep::testing::qwk_text({"One reply, sent through two nodes."});
  write_file(caller_dir + "/HARBOR.MSG", rep::testing::reply_file({reply}));
  ASSERT_EQ(run_command("cd '" + caller_dir + "' && zip -q -X harbor.rep HARBOR.MSG", &log), 0) << log;

  for (int node = 1; node <= 2; ++node) {
    SCOPED_TRACE("node " + std::to_string(node));
    NodeDoor d(start, node);
    SocketCaller &caller = *d.caller;
    ASSERT_TRUE(caller.shows_after(0, "Command? ")) << caller.raw();
    caller.type("U\r");
    ASSERT_TRUE(caller.shows_after(0, "Please upload your HARBOR.REP file now.")) << caller.raw();
    caller.choose_zmodem(0);
    ASSERT_EQ(caller.run_on_line({"sz", "-b", "harbor.rep"}, caller_dir), 0);
    ASSERT_TRUE(caller.shows_after(0, "Upload Successful!")) << caller.raw();
    ASSERT_TRUE(caller.shows_after(caller.raw().find("Upload Successful!"), "Command? ")) << caller.raw();
    EXPECT_EQ(caller.raw().find("<Duplicate Message>") != std::string::npos, node == 2) << caller.raw();
    caller.type("Q\r");
    EXPECT_EQ(d.door->wait_exit(), 0);
    EXPECT_EQ(headers_in(ptr), before + 1);
  }
  // One table, in the start directory; the work directories beside it.
  EXPECT_EQ(fs::file_size(start + "/DUPES.CRC"), 20004u);
  for (const char *elsewhere : {"/NODE1/DUPES.CRC", "/NODE2/DUPES.CRC"}) {
    EXPECT_FALSE(fs::exists(bbs + elsewhere)) << elsewhere;
  }
  EXPECT_TRUE(fs::is_directory(start + "/WORK1"));
  EXPECT_TRUE(fs::is_directory(start + "/WORK2"));
  EXPECT_NE(read_file(bbs + "/NODE2/NWORK/CALLERS.LOG")
                .find("    Tried to enter a duplicate message in Main Board.\r\n"),
            std::string::npos)
      << read_file(bbs + "/NODE2/NWORK/CALLERS.LOG");
}

TEST(NodeSetup, ANodeAddedLaterServesItsCallerAndOneWithoutItsFilesSaysWhatIsMissing) {
  TempDir dir;
  const std::string bbs = dir.path() + "/bbs";
  std::string log;
  ASSERT_EQ(mkbbs_command("--out " + bbs + " --preset tiny", &log), 0) << log;
  ASSERT_EQ(mkbbs_command("--out " + bbs + " --add-node 2 --remote", &log), 0) << log;
  EXPECT_NE(log.find("export SATCHEL_COM1=fd:0\n"), std::string::npos) << log;
  // The same node twice is refused.
  EXPECT_EQ(mkbbs_command("--out " + bbs + " --add-node 2", &log), 1) << log;
  const std::string start = bbs + "/SATCHEL";
  const std::string node2 = bbs + "/NODE2";
  {
    NodeDoor d(start, 2);
    ASSERT_TRUE(d.caller->shows_after(0, "Command? ")) << d.caller->raw();
    d.caller->type("Q\r");
    EXPECT_EQ(d.door->wait_exit(), 0);
  }

  const std::string config = read_file(start + "/SATCH2.CFG");
  const struct {
    const char *what;
    std::string missing;  // the host path the message names
  } cases[] = {
      {"node directory", bbs + "/NODE9"},
      {"NWORK", node2 + "/NWORK"},
      {"DOORS.TMP", node2 + "/NWORK/DOORS.TMP"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir keep;
    fs::copy(node2 + "/NWORK", keep.path() + "/NWORK");
    if (std::string(c.what) == "node directory") {
      // Line 7 names a node directory that is not there; the drop file is
      // still read from line 2's.
      std::string changed = config;
      const std::size_t line7 = changed.find(node2 + "\r\nHARBOR\r\n");
      ASSERT_NE(line7, std::string::npos) << config;
      changed.replace(line7, node2.size(), bbs + "/NODE9");
      write_file(start + "/SATCH2.CFG", changed);
    } else if (std::string(c.what) == "NWORK") {
      fs::remove_all(node2 + "/NWORK");
    } else {
      fs::remove(node2 + "/NWORK/DOORS.TMP");
    }
    NodeDoor d(start, 2);
    EXPECT_EQ(d.door->wait_exit(), 1);
    const std::string &raw = d.door->raw();
    EXPECT_NE(raw.find(on_terminal("\nUnable to find " + c.missing + "\n\n")), std::string::npos) << raw;
    EXPECT_EQ(d.caller->raw().find("Command? "), std::string::npos);
    write_file(start + "/SATCH2.CFG", config);
    fs::remove_all(node2 + "/NWORK");
    fs::copy(keep.path() + "/NWORK", node2 + "/NWORK");
  }
}

}  // namespace
}  // namespace satchel::e2e
