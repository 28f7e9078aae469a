// Main menu D with the real satchel binary on a sample BBS made by mkbbs: a
// remote caller on a socket line downloads the packet with Zmodem (lrzsz's
// rz on the caller's end) and the zip front end; the packet unpacks to the
// files the door built, and the caller's last-read pointers in USERS.SUP
// move only once the transfer succeeded. An aborted transfer and an N
// answer move none; a local caller's packet lands in the local directory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) {
      names.insert(e.path().filename().string());
    }
  }
  return names;
}

// The door's children find the archiver front ends and the protocol driver.
void door_path() {
  const std::string hxprot = fs::path(HXPROT_BINARY).parent_path().string();
  ::setenv("PATH", (std::string(ARCHIVERS_DIR) + ":" + hxprot + ":" + kSystemPath).c_str(), 1);
}

struct SampleBbs {
  // `remote_rate`, when given, puts the caller on COM1 at that rate.
  explicit SampleBbs(const char *remote_rate = nullptr) {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
    conferences = options.conferences;
    record_size = static_cast<std::size_t>(options.conferences) * sizeof(store::UserConfEntry) +
                  static_cast<std::size_t>(options.file_areas) * 2;
    sup_before = read_file(users_sup());
    if (remote_rate != nullptr) {
      put_caller_on_com1(bbs.node_dir, remote_rate);
    }
  }
  [[nodiscard]] std::string users_sup() const { return bbs.main_dir + "/MWORK/USERS.SUP"; }
  [[nodiscard]] std::string work() const { return bbs.node_dir + "/WORK1"; }
  // The caller's last-read pointers, from the file.
  [[nodiscard]] std::vector<std::int32_t> pointers() const {
    const std::string sup = read_file(users_sup());
    std::vector<std::int32_t> out;
    for (int c = 0; c < conferences; ++c) {
      store::UserConfEntry e{};
      std::memcpy(&e,
                  sup.data() + static_cast<std::size_t>(bbs.caller_recno - 1) * record_size +
                      static_cast<std::size_t>(c) * sizeof e,
                  sizeof e);
      out.push_back(e.last_read);
    }
    return out;
  }

  TempDir dir;
  mkbbs::BbsSummary bbs;
  int conferences = 0;
  std::size_t record_size = 0;
  std::string sup_before;
};

class RemoteDownload : public ::testing::Test {
 protected:
  RemoteDownload() {
    received = bbs.dir.path() + "/caller";
    fs::create_directories(received);
  }

  // Main menu D up to the protocol menu, answering the question with `answer`.
  void download(const char *answer) {
    ASSERT_TRUE(caller->shows_after(0, "Command? ")) << caller->screen().dump();
    caller->type("D\r");
    ASSERT_TRUE(caller->shows_after(0, "Download This Packet (Y/n)? ")) << caller->screen().dump();
    EXPECT_NE(caller->raw().find("Main Board"), std::string::npos);
    caller->type(answer);
  }
  void goodbye() {
    const std::size_t at = caller->raw().size();
    ASSERT_TRUE(caller->shows_after(at > 200 ? at - 200 : 0, "Command? ")) << caller->screen().dump();
    caller->type("G\r");
    EXPECT_EQ(door->wait_exit(), 0);
  }

  SampleBbs bbs{"19200"};
  SocketDoor remote{bbs.bbs.node_dir, door_path};
  std::unique_ptr<PtyDoor> &door = remote.door;
  std::unique_ptr<SocketCaller> &caller = remote.caller;
  std::string received;
};

TEST_F(RemoteDownload, ZmodemPacketArrivesAndThePointersMoveAfterIt) {
  const std::vector<std::int32_t> before = bbs.pointers();
  download("Y");
  caller->choose_zmodem(0);
  // The transfer has not happened yet: nothing is committed.
  EXPECT_EQ(bbs.pointers(), before);
  EXPECT_EQ(caller->run_on_line({"rz", "-b"}, received), 0);
  const std::size_t after = caller->raw().size();
  ASSERT_TRUE(caller->shows_after(after, "Download Successful!")) << caller->screen().dump();
  goodbye();

  // The packet unpacks to the files the door built.
  const std::string qwk = received + "/HARBOR.QWK";
  ASSERT_TRUE(fs::exists(qwk));
  const std::string unpacked = bbs.dir.path() + "/unpacked";
  fs::create_directories(unpacked);
  ASSERT_EQ(std::system(("cd '" + unpacked + "' && unzip -q '" + qwk + "'").c_str()), 0);
  std::set<std::string> built = files_in(bbs.work());
  built.erase("HARBOR.QWK");
  EXPECT_EQ(files_in(unpacked), built);
  for (const char *name : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID", "HARBOR.PTR", "000.NDX"}) {
    EXPECT_TRUE(built.count(name) == 1) << name;
    EXPECT_EQ(read_file(unpacked + "/" + name), read_file(bbs.work() + "/" + name)) << name;
  }
  // MESSAGES.DAT: the banner and whole blocks.
  const std::string messages = read_file(unpacked + "/MESSAGES.DAT");
  EXPECT_EQ(messages.size() % 128, 0u);
  EXPECT_EQ(messages.substr(0, 22), "Produced By Satchel...");

  // The pointers moved to the pointer file's values, and some moved.
  const std::string ptr = read_file(unpacked + "/HARBOR.PTR");
  ASSERT_EQ(ptr.size(), 4u * static_cast<std::size_t>(bbs.conferences));
  std::vector<std::int32_t> expected(static_cast<std::size_t>(bbs.conferences));
  std::memcpy(expected.data(), ptr.data(), ptr.size());
  EXPECT_EQ(bbs.pointers(), expected);
  EXPECT_NE(bbs.pointers(), before);
}

TEST_F(RemoteDownload, AbortedTransferMovesNoPointer) {
  download("Y");
  caller->choose_zmodem(0);
  const std::vector<std::int32_t> before = bbs.pointers();
  // Once the sender has started, the caller cancels: a run of Ctrl-X, as
  // the door told him.
  const std::size_t at = caller->raw().size();
  ASSERT_TRUE(caller->shows_after(at, "B00000000000000")) << caller->screen().dump();
  caller->type(std::string(10, '\x18'));
  ASSERT_TRUE(caller->shows_after(at, "Download Aborted!")) << caller->screen().dump();
  goodbye();
  EXPECT_EQ(bbs.pointers(), before);
}

// (The scan's received marks and waiting counts stay: they are committed as
// the messages are packed.)
TEST_F(RemoteDownload, NoAnswerMovesNoPointer) {
  const std::vector<std::int32_t> before = bbs.pointers();
  download("N");
  goodbye();
  EXPECT_EQ(bbs.pointers(), before);
  EXPECT_TRUE(fs::exists(bbs.work() + "/MESSAGES.DAT"));
  EXPECT_FALSE(fs::exists(bbs.work() + "/HARBOR.QWK"));
}

// A local caller's D: the packet is copied to the local directory and the
// pointers move; the packet's MESSAGES.DAT, as the door built it.
std::string local_download(const SampleBbs &bbs) {
  const std::vector<std::int32_t> before = bbs.pointers();
  PtyDoor door(bbs.bbs.node_dir, {"SATCH1.CFG", "LOCAL"}, door_path);
  EXPECT_TRUE(sign_on_locally(door, bbs.bbs.caller)) << door.screen().dump();
  door.type("D\r");
  EXPECT_TRUE(door.wait_for([&] { return door.screen().shows("Download This Packet (Y/n)? "); }))
      << door.screen().dump();
  door.type("\r");
  EXPECT_TRUE(door.wait_for([&] { return door.raw().find("minutes.") != std::string::npos; }))
      << door.screen().dump();
  EXPECT_NE(door.raw().find("0.0 "), std::string::npos);
  const std::string local = bbs.bbs.main_dir + "/LOCAL/HARBOR.QWK";
  EXPECT_TRUE(door.wait_for([&] { return fs::exists(local) && bbs.pointers() != before; }));
  EXPECT_EQ(read_file(local), read_file(bbs.work() + "/HARBOR.QWK"));
  door.type("Q\r");
  EXPECT_EQ(door.wait_exit(), 0);
  return read_file(bbs.work() + "/MESSAGES.DAT");
}

TEST(LocalDownload, PacketLandsInTheLocalDirectory) {
  SampleBbs bbs;
  EXPECT_FALSE(local_download(bbs).empty());
}

// Limits per conference and per packet (lines 10 and 11 of SATCH1.CFG)
// beyond a 16-bit number: 100000 packs what the sample's own limits, far
// above its size, pack; it never wraps into an empty packet.
TEST(LocalDownload, LimitsOfAHundredThousandPackWhatSmallerOnesDo) {
  SampleBbs usual;
  const std::string expected = local_download(usual);
  SampleBbs large;
  const std::string cfg = large.bbs.node_dir + "/SATCH1.CFG";
  std::string text = read_file(cfg);
  std::size_t at = 0;
  for (int line = 1; line < 10; ++line) {
    at = text.find("\r\n", at) + 2;
  }
  const std::size_t end = text.find("\r\n", text.find("\r\n", at) + 2);
  ASSERT_NE(end, std::string::npos) << text;
  text.replace(at, end - at, "100000\r\n100000");
  write_file(cfg, text);
  const std::string packed = local_download(large);
  EXPECT_GT(expected.size(), 128u);  // more than the banner block
  EXPECT_EQ(packed, expected);
}

// A packet that cannot be copied to the local directory (the BBS has none)
// has not reached the caller: he is told, no pointer moves, and the sysop
// log names the host path and the reason.
TEST(LocalDownload, AFailedCopyIsReportedAndMovesNoPointer) {
  SampleBbs bbs;
  const std::string local = bbs.bbs.main_dir + "/LOCAL";
  fs::remove_all(local);
  const std::string log = bbs.dir.path() + "/sysop.log";
  const std::vector<std::int32_t> before = bbs.pointers();
  PtyDoor door(bbs.bbs.node_dir, {"SATCH1.CFG", "LOCAL"}, [&log] {
    door_path();
    ::setenv("SATCHEL_LOG", log.c_str(), 1);
  });
  ASSERT_TRUE(sign_on_locally(door, bbs.bbs.caller)) << door.screen().dump();
  door.type("D\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Download This Packet (Y/n)? "); }))
      << door.screen().dump();
  door.type("\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Error Copying File"); }))
      << door.screen().dump();
  EXPECT_TRUE(door.screen().shows("minutes."));
  const std::size_t error_at = door.raw().find("Error Copying File");
  ASSERT_TRUE(door.wait_for([&] { return door.raw().find("Command? ", error_at) != std::string::npos; }))
      << door.screen().dump();
  EXPECT_EQ(bbs.pointers(), before);
  EXPECT_FALSE(fs::exists(local));
  EXPECT_NE(read_file(log).find("error: packet not copied to the local directory: create " + local +
                                "/HARBOR.QWK: No such file or directory"),
            std::string::npos)
      << read_file(log);
  door.type("Q\r");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(bbs.pointers(), before);
}

}  // namespace
}  // namespace satchel::e2e
