// Reply upload for a local caller (the REP copied from the local directory)
// and for a REP a download left behind: unpacking with the real archivers
// through the front ends, the archive and its members found in any case and
// never through a symbolic link, the pointer file, the identification
// block, the hang-up for Goodbye After Upload and the POSTED flag file, and
// each way a packet is refused.
#include "rep/receive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "rep/todoor.h"
#include "store/crc32.h"
#include "testkit/import_rig.h"
#include "testkit/temp_dir.h"

namespace satchel::rep {
namespace {

namespace fs = std::filesystem;
using testing::ImportRig;
using testing::qwk_text;
using testing::reply_file;
using testing::ReplySpec;

ReplySpec a_reply(const std::string &line = "Hello Mary.") {
  ReplySpec r;
  r.text = qwk_text({line});
  return r;
}

std::string pointers(const std::vector<std::int32_t> &values) {
  std::string s;
  for (std::int32_t v : values) {
    for (int i = 0; i < 4; ++i) {
      s += static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
    }
  }
  return s;
}

class ReceiveTest : public ::testing::Test {
 protected:
  ReceiveTest() {
    // A remote caller whose REP a download left in the work directory,
    // unless a test says otherwise: what he is shown is read off the line.
    fs::create_directories(work());
    rig.kit.m->env.set("PATH", std::string(ARCHIVERS_DIR) + ":/usr/bin:/bin");
    rig.session.local_dir = rig.tree.host("LOCAL");
    fs::create_directories(rig.session.local_dir);
    fs::create_directories(staging);
    rig.ctx.clear_work_dir = [this] {
      for (const auto &e : fs::directory_iterator(work())) {
        if (e.is_regular_file()) {
          fs::remove(e.path());
        }
      }
    };
  }
  ~ReceiveTest() override {
    std::error_code ec;
    fs::remove_all(staging, ec);
  }

  std::string work() const { return rig.tree.host("NODE1/WORK1"); }
  std::string posted() const { return rig.tree.host("NODE1/POSTED"); }

  // Zips the members (name, bytes) into `archive` with Info-ZIP.
  void make_zip(const std::string &archive, const std::vector<std::pair<std::string, std::string>> &members) {
    std::string names;
    for (const auto &[name, bytes] : members) {
      std::ofstream(staging + "/" + name, std::ios::binary) << bytes;
      names += " '" + name + "'";
    }
    const std::string cmd =
        "cd '" + staging + "' && zip -q -X '" + archive + "'" + names + " && rm -f" + names;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  void clear_work() { rig.ctx.clear_work_dir(); }
  // The REP as a download's transfer leaves it.
  void left_rep(const std::vector<std::pair<std::string, std::string>> &members) {
    clear_work();
    make_zip(work() + "/HARBOR.REP", members);
  }

  // The local screen's rows 1-23, trailing blanks dropped.
  std::string screen() const {
    std::string s;
    for (int r = 1; r <= 23; ++r) {
      std::string row = rig.kit.row(r);
      row.erase(row.find_last_not_of(' ') + 1);
      s += row + "\n";
    }
    return s;
  }

  int receive(int pre_received = 1) {
    const int result = rep_receive(rig.ctx, pre_received);
    shown = rig.take();
    return result;
  }

  ImportRig rig;
  std::string staging = rig.tree.host("STAGING");
  std::string shown;
};

TEST_F(ReceiveTest, ALocalCallersRepIsCopiedUnpackedCheckedAndImported) {
  // Offline readers name the archive and its members in lower case.
  make_zip(rig.session.local_dir + "/harbor.rep", {{"harbor.msg", reply_file({a_reply()})}});
  rig.tree.write("NODE1/WORK1/OLD.QWK", "last packet");
  doorkit::testing::edit_info(rig.kit.kit, [&](doorkit::DoorInfo &d) { d.baud = 0; });
  EXPECT_EQ(receive(0), 1);
  EXPECT_EQ(shown, "");  // nothing on the line for a local caller
  EXPECT_NE(screen().find("Uncompressing HARBOR.REP....Please Wait....\n"
                          "Upload Successful!\n\n"
                          "Processing REP packet...Please wait...\n\n"
                          "   0 Main Board     To: Mary Jones                Hello\n"),
            std::string::npos)
      << screen();
  EXPECT_EQ(rig.headers(0).size(), 1u);
  EXPECT_EQ(rig.stored(0, rig.headers(0)[0]).text, std::string("Hello Mary.\0", 12));
  EXPECT_TRUE(fs::exists(posted()));
  EXPECT_EQ(fs::file_size(posted()), 0u);
  EXPECT_EQ(fs::file_size(rig.tree.host("NODE1/DUPES.CRC")), 20004u);
  // The work directory was emptied first; it is not emptied after.
  EXPECT_FALSE(fs::exists(work() + "/OLD.QWK"));
  EXPECT_TRUE(fs::exists(work() + "/HARBOR.REP"));
}

TEST_F(ReceiveTest, ARemoteCallerIsShownEachStep) {
  left_rep({{"HARBOR.MSG", reply_file({a_reply()})}});
  EXPECT_EQ(receive(), 1);
  EXPECT_EQ(shown,
            "\nUncompressing HARBOR.REP....Please Wait....\nUpload Successful!\n\n"
            "Processing REP packet...Please wait...\n\n"
            "   0 Main Board     To: Mary Jones                Hello\n");
}

TEST_F(ReceiveTest, MissingRepIsReported) {
  doorkit::testing::edit_info(rig.kit.kit, [&](doorkit::DoorInfo &d) { d.baud = 0; });
  EXPECT_EQ(receive(0), 0);
  EXPECT_NE(screen().find("Unable to find HARBOR.REP!!!"), std::string::npos);
  doorkit::testing::edit_info(rig.kit.kit, [&](doorkit::DoorInfo &d) { d.baud = 2400; });
  EXPECT_EQ(receive(1), 0);
  EXPECT_EQ(shown, "\nUnable to find HARBOR.REP!!!\n\n");
  EXPECT_FALSE(fs::exists(posted()));
}

TEST_F(ReceiveTest, AnArchiveTheArchiverRefusesIsAnUncompressingError) {
  rig.tree.write("NODE1/WORK1/HARBOR.REP", "this is no zip archive");
  EXPECT_EQ(receive(), 0);
  EXPECT_EQ(shown, "\nUncompressing HARBOR.REP....Please Wait....\nError Uncompressing File\n");
  EXPECT_FALSE(fs::exists(posted()));
}

TEST_F(ReceiveTest, ARepWithoutItsReplyFileOrWithAnotherBbsIdChangesNothing) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> members;
    const char *logged;  // why, in the sysop's log
  };
  const std::vector<Case> cases = {
      {"NoReplyFile", {{"OTHER.MSG", reply_file({a_reply()})}}, "HARBOR.REP holds no HARBOR.MSG"},
      {"AnotherId",
       {{"HARBOR.MSG", reply_file({a_reply()}, "OTHERBBS")}},
       "HARBOR.MSG is for another BBS (its first block begins OTHERBBS)"},
      {"ShorterId",
       {{"HARBOR.MSG", reply_file({a_reply()}, "HARBO")}},
       "HARBOR.MSG is for another BBS (its first block begins HARBO"},
      {"NoWholeBlock", {{"HARBOR.MSG", "HARBOR"}}, "HARBOR.MSG is shorter than one block"},
  };
  for (const Case &t : cases) {
    left_rep(t.members);
    rig.store.user_update(1, [](store::UserRecord &u) { u.goodbye_after_upload = 1; });
    EXPECT_EQ(receive(), 0) << t.name;
    EXPECT_EQ(shown.find("ATH0"), std::string::npos) << t.name;
    EXPECT_TRUE(shown.ends_with("\nUpload Successful!\n\n\nImproper REP file format!!!\n\n"))
        << t.name << shown;
    EXPECT_FALSE(fs::exists(posted())) << t.name;
    EXPECT_FALSE(fs::exists(rig.tree.host("NODE1/DUPES.CRC"))) << t.name;
    EXPECT_EQ(rig.headers(0).size(), 0u) << t.name;
    ASSERT_FALSE(rig.kit.m->sysop_log.entries().empty()) << t.name;
    EXPECT_NE(
        rig.kit.m->sysop_log.entries().back().find(std::string("warning: reply packet refused: ") + t.logged),
        std::string::npos)
        << rig.kit.m->sysop_log.entries().back();
  }
}

TEST_F(ReceiveTest, TheIdIsComparedInUpperCaseOverItsOwnLength) {
  for (const std::string &id :
       {std::string("harbor"), std::string("HARBORXY"), std::string("Harbor\0X", 8)}) {
    left_rep({{"HARBOR.MSG", reply_file({a_reply("from " + id.substr(0, 6))}, id)}});
    EXPECT_EQ(receive(), 1) << id;
  }
  EXPECT_EQ(rig.headers(0).size(), 3u);
}

TEST_F(ReceiveTest, APointerFileSetsTheCallersPointersItCovers) {
  rig.store.usersup_update(1, [](store::UserSupplement &sup) {
    for (std::size_t c = 0; c < sup.conferences.size(); ++c) {
      sup.conferences[c].last_read = 100 + static_cast<std::int32_t>(c);
    }
  });
  // Two whole values and a partial third; the reply file names another BBS,
  // and the pointers are set all the same.
  left_rep({{"harbor.ptr", pointers({7, -3}) + std::string("\x05\x00", 2)},
            {"HARBOR.MSG", reply_file({a_reply()}, "OTHERBBS")}});
  EXPECT_EQ(receive(), 0);
  EXPECT_NE(shown.find("\nHARBOR.PTR found...Resetting message pointers!!!\n\n"), std::string::npos) << shown;
  EXPECT_EQ(rig.sup(1, 0).last_read, 7);
  EXPECT_EQ(rig.sup(1, 1).last_read, -3);
  EXPECT_EQ(rig.sup(1, 2).last_read, 102);
  EXPECT_EQ(rig.sup(1, 6).last_read, 106);
}

// A reader that adds TODOOR.EXT (in whatever case) speaks the extended
// kind: its caller gets extended packets from now on, this packet's
// kludge lines are read, and the commands are carried out after the
// replies.
TEST_F(ReceiveTest, TodoorExtSwitchesTheCallerToExtendedPacketsAndIsCarriedOutAfterTheReplies) {
  ASSERT_EQ(rig.session.packet_kind, store::PacketKind::qwk);
  ReplySpec r = a_reply();
  r.subject = "A subject of exactly for";
  r.text = qwk_text({"Subject: A subject of exactly forty characters ok", "", "Hello Mary."});
  rig.store.usersup_update(1, [](store::UserSupplement &sup) {
    store::set_queue_mode(sup.conferences[3], store::QueueMode::all);
  });
  left_rep({{"harbor.msg", reply_file({r})}, {"todoor.ext", "AREA 3 D\r\n"}});
  EXPECT_EQ(receive(), 1);
  EXPECT_NE(shown.find(
                "   0 Main Board     To: Mary Jones                A subject of exactly forty characters ok\n"
                "   3 No Private     Conference # 4 is dropped\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(store::get_text(rig.headers(0).at(0).subject), "A subject of exactly forty characters ok");
  EXPECT_EQ(store::queue_mode_of(rig.sup(1, 3)), store::QueueMode::none);
  EXPECT_EQ(rig.session.packet_kind, store::PacketKind::qwke);
  EXPECT_EQ(rig.store.door_users().packet_kind(1), store::PacketKind::qwke);
}

// A TODOOR.EXT larger than any reader writes is not read: nothing of it is
// carried out, the caller stays on plain packets, and the sysop learns why.
TEST_F(ReceiveTest, AnOversizedTodoorExtIsNotRead) {
  const std::string sup = rig.tree.read("MWORK/USERS.SUP");
  left_rep({{"HARBOR.MSG", reply_file({a_reply()})},
            {"TODOOR.EXT", "AREA 0 D\r\n" + std::string(kMaxDoorFileBytes, '\n')}});
  EXPECT_EQ(receive(), 1);
  EXPECT_EQ(rig.headers(0).size(), 1u);
  EXPECT_EQ(rig.tree.read("MWORK/USERS.SUP").substr(0, 70), sup.substr(0, 70));  // the caller's record
  EXPECT_EQ(rig.store.door_users().packet_kind(1), store::PacketKind::qwk);
  EXPECT_FALSE(fs::exists(rig.tree.host("SATCHEL.USR")));
  bool logged = false;
  for (const std::string &e : rig.kit.m->sysop_log.entries()) {
    logged = logged || e == "warning: TODOOR.EXT from JOHN SMITH not read: larger than 65536 bytes";
  }
  EXPECT_TRUE(logged);
}

// The door stops in the middle of a packet: a file another node holds
// past every retry, while the replies are posted or while TODOOR.EXT's
// commands are carried out after them. The replies already in the base are
// in DUPES.CRC when it ends, so the caller's next upload of the same packet
// posts only the rest and none twice. A reply whose header was written is
// in the base (the next posting gives it its index entry) and counts as
// posted; one whose text alone was written does not.
struct HeldMidPacket {
  const char *what;
  const char *file;    // in MWORK
  bool deny_write;     // held open deny-write, else locked
  int locked_records;  // of the file's records (0 = its first 64 KB), if locked
  std::size_t posted_before_stop;
};

void PrintTo(const HeldMidPacket &c, std::ostream *os) { *os << c.what; }

class StopMidPacketTest : public ReceiveTest, public ::testing::WithParamInterface<HeldMidPacket> {};

TEST_P(StopMidPacketTest, ThePostedRepliesAreDuplicatesOfTheSamePacketSentAgain) {
  const HeldMidPacket &c = GetParam();
  // Main Board, No Private, Main Board, then a command for after them.
  std::vector<ReplySpec> replies;
  std::vector<std::string> stored;
  for (const int conference : {0, 3, 0}) {
    const std::string line = "Reply " + std::to_string(replies.size()) + " of a packet sent twice.";
    ReplySpec r = a_reply(line);
    r.conference = conference;
    replies.push_back(r);
    stored.push_back(line + '\0');
  }
  const std::vector<std::pair<std::string, std::string>> rep = {{"HARBOR.MSG", reply_file(replies)},
                                                                {"TODOOR.EXT", "AREA 3 a\r\n"}};
  const auto count = [](const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };

  const std::string held = std::string("MWORK/") + c.file;
  rig.tree.write(held, rig.tree.read(held));
  auto holder = platform::DosFile::open(*rig.kit.m, rig.tree.host(held), "r+b",
                                        c.deny_write ? platform::kDenyWrite : platform::kDenyNone, nullptr);
  ASSERT_NE(holder, nullptr);
  if (!c.deny_write) {
    // USERS.SUP: the caller's record, the first of the two users'.
    const std::uint32_t length =
        c.locked_records == 0 ? 65536 : static_cast<std::uint32_t>(rig.tree.read(held).size() / 2);
    ASSERT_EQ(holder->lock(0, length), platform::DosError::none);
  }
  left_rep(rep);
  EXPECT_EQ(platform::exit_code_of([&] { rep_receive(rig.ctx, 1); }), 1);
  shown = rig.take();
  holder.reset();
  rig.store.store_cleanup();

  // The table: the CRC of each reply in the base, in the order posted.
  const std::string table = rig.tree.read("NODE1/DUPES.CRC");
  ASSERT_EQ(table.size(), 20004u);
  const auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, table.data() + at, 4);
    return v;
  };
  EXPECT_EQ(word(0), c.posted_before_stop);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t expected =
        i < c.posted_before_stop
            ? store::crc32_buffer(stored[i].data(), static_cast<std::uint16_t>(stored[i].size()))
            : 0;
    EXPECT_EQ(word(4 + 4 * i), expected) << "slot " << i;
  }
  bool logged = false;
  for (const std::string &e : rig.kit.m->sysop_log.entries()) {
    logged = logged || e == "info: the duplicate table keeps the " + std::to_string(c.posted_before_stop) +
                                " replies posted before the stop: the same packet sent again posts only "
                                "the rest";
  }
  EXPECT_TRUE(logged);

  // The caller sends the packet again, with nothing held now.
  rig.store.store_load();
  left_rep(rep);
  EXPECT_EQ(receive(), 1);
  EXPECT_EQ(count(shown, "<Duplicate Message>"), c.posted_before_stop) << shown;
  std::vector<std::string> in_base;
  for (const int conference : {0, 3}) {
    const auto headers = rig.headers(conference);
    const auto index = rig.index(conference);
    // A header whose entry was never written gets it at the conference's
    // next posting; nothing was posted there since.
    EXPECT_LE(index.size(), headers.size());
    EXPECT_GE(index.size() + 1, headers.size());
    for (std::size_t n = 0; n < headers.size(); ++n) {
      if (n < index.size()) {
        EXPECT_EQ(index[n].number, headers[n].number);
      }
      in_base.push_back(rig.stored(conference, headers[n]).text);
    }
  }
  std::sort(in_base.begin(), in_base.end());
  EXPECT_EQ(in_base, stored);
  EXPECT_EQ(store::queue_mode_of(rig.sup(1, 3)), store::QueueMode::all);
}

INSTANTIATE_TEST_SUITE_P(
    HeldFiles, StopMidPacketTest,
    ::testing::Values(HeldMidPacket{"text_file_open_elsewhere", "M0004.TXT", true, 0, 1},
                      HeldMidPacket{"header_place_locked", "M0004.PTR", false, 0, 1},
                      HeldMidPacket{"index_entry_place_locked", "M0004.IDX", false, 0, 2},
                      HeldMidPacket{"callers_supplement_locked_for_todoor_commands", "USERS.SUP", false, 1,
                                    3}),
    [](const ::testing::TestParamInfo<HeldMidPacket> &p) { return std::string(p.param.what); });

// The table itself held by another node all the while: the stop keeps its
// own message and exit code, and the sysop learns that the replies posted
// before it are not in the table.
TEST_F(ReceiveTest, ATableThatCannotBeSavedAtTheStopIsNamedInTheSysopsLog) {
  std::vector<ReplySpec> replies(2, a_reply());
  replies[1].conference = 3;
  rig.tree.write("NODE1/DUPES.CRC", std::string(kDupesTableSize, '\0'));
  rig.tree.write("MWORK/M0004.TXT", "");
  auto text = platform::DosFile::open(*rig.kit.m, rig.tree.host("MWORK/M0004.TXT"), "r+b",
                                      platform::kDenyWrite, nullptr);
  auto table = platform::DosFile::open(*rig.kit.m, rig.tree.host("NODE1/DUPES.CRC"), "r+b",
                                       platform::kDenyNone, nullptr);
  ASSERT_TRUE(text && table);
  ASSERT_EQ(table->lock(0, kDupesTableSize), platform::DosError::none);
  left_rep({{"HARBOR.MSG", reply_file(replies)}});
  EXPECT_EQ(platform::exit_code_of([&] { rep_receive(rig.ctx, 1); }), 1);
  shown = rig.take();
  EXPECT_TRUE(shown.ends_with("\nCan't open conference TXT file\n\n")) << shown;
  EXPECT_EQ(rig.headers(0).size(), 1u);
  EXPECT_EQ(rig.tree.read("NODE1/DUPES.CRC"), std::string(kDupesTableSize, '\0'));
  bool logged = false;
  for (const std::string &e : rig.kit.m->sysop_log.entries()) {
    logged = logged || (e.starts_with("warning: the duplicate table could not keep the replies posted before "
                                      "the stop (") &&
                        e.ends_with("): the same packet sent again posts them again"));
  }
  EXPECT_TRUE(logged);
}

TEST_F(ReceiveTest, AfterADownloadTheLeftRepIsUsedAndTheDownloadsPointerFileIsNot) {
  left_rep({{"HARBOR.MSG", reply_file({a_reply()})}});
  rig.tree.write("NODE1/WORK1/HARBOR.PTR", pointers({55, 55, 55, 55, 55, 55, 55}));
  rig.tree.write("NODE1/WORK1/MESSAGES.DAT", "the packet");
  EXPECT_EQ(receive(1), 1);
  EXPECT_EQ(shown.find("Please upload"), std::string::npos);
  EXPECT_EQ(shown.find("found...Resetting"), std::string::npos);
  EXPECT_EQ(rig.sup(1, 0).last_read, 0);
  EXPECT_TRUE(fs::exists(work() + "/MESSAGES.DAT"));
  EXPECT_EQ(rig.headers(0).size(), 1u);
}

// A download may leave a file under the reply file's name in the work
// directory (an attachment another user wrote, say): only the reply file
// that comes out of the REP is ever taken.
TEST_F(ReceiveTest, AfterADownloadOnlyTheRepsOwnReplyFileIsTaken) {
  for (const char *stale : {"HARBOR.MSG", "harbor.msg"}) {
    SCOPED_TRACE(stale);
    left_rep({{"OTHER.TXT", "no reply file in this REP"}});
    rig.tree.write(std::string("NODE1/WORK1/") + stale, reply_file({a_reply("not the caller's")}));
    EXPECT_EQ(receive(1), 0);
    EXPECT_TRUE(shown.ends_with("\nImproper REP file format!!!\n\n")) << shown;
    EXPECT_EQ(rig.headers(0).size(), 0u);
    EXPECT_FALSE(fs::exists(posted()));
  }
  // The REP's own reply file, in the reader's lower case, beside one left
  // under the exact name.
  left_rep({{"harbor.msg", reply_file({a_reply("mine")})}});
  rig.tree.write("NODE1/WORK1/HARBOR.MSG", reply_file({a_reply("not the caller's")}));
  EXPECT_EQ(receive(1), 1);
  ASSERT_EQ(rig.headers(0).size(), 1u);
  EXPECT_EQ(rig.stored(0, rig.headers(0)[0]).text, std::string("mine\0", 5));
}

TEST_F(ReceiveTest, GoodbyeAfterUploadHangsUpOnlyOnceThePacketHasPassed) {
  rig.store.user_update(1, [](store::UserRecord &u) { u.goodbye_after_upload = 1; });
  left_rep({{"HARBOR.MSG", reply_file({a_reply()}, "OTHERBBS")}});
  EXPECT_EQ(receive(1), 0);
  EXPECT_EQ(shown.find("ATH0"), std::string::npos);

  left_rep({{"HARBOR.MSG", reply_file({a_reply()})}});
  EXPECT_EQ(receive(1), 1);
  const std::size_t hangup = shown.find("+++ATH0\r");
  ASSERT_NE(hangup, std::string::npos) << shown;
  EXPECT_GT(hangup, shown.find("Upload Successful!"));
  EXPECT_LT(hangup, shown.find("Processing REP packet"));
  // The import ran all the same.
  EXPECT_EQ(rig.headers(0).size(), 1u);
}

TEST_F(ReceiveTest, ARemoteCallerIsAskedForTheRepAndTheTransferDecidesNothing) {
  rig.ctx.protocols.default_protocol = [] { return 0; };
  // The protocol menu is answered with Q: no transfer, no file.
  rig.ctx.protocols.menu.read_command = [] { return "Q"; };
  rig.ctx.protocols.menu.menu_item = [](char, const char *) {};
  rig.ctx.protocols.menu.new_line = [] {};
  rig.ctx.protocols.menu.show_time = [] {};
  EXPECT_EQ(receive(0), 0);
  EXPECT_TRUE(shown.starts_with("\nPlease upload your HARBOR.REP file now.\n")) << shown;
  EXPECT_TRUE(shown.ends_with("\nUnable to find HARBOR.REP!!!\n\n")) << shown;
}

// ---- what is never opened ----

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    machine->env.set("SATCHEL_DRIVE_C", dir);
    work = platform::HostDir::open(*machine, "C:\\");
  }
  ~EntryTest() override { ::close(fd); }
  void file(const std::string &name, const std::string &bytes = "x") const { scratch.write(name, bytes); }
  testkit::TempDir scratch;
  const std::string dir = scratch.path();
  int fd = -1;
  std::unique_ptr<platform::Machine> machine = platform::Machine::virtual_machine();
  std::unique_ptr<platform::HostDir> work;
};

TEST_F(EntryTest, EntriesAreFoundInAnyCaseExactNameFirst) {
  file("harbor.msg");
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.MSG"), "harbor.msg");
  file("Harbor.Msg");
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.MSG"), "Harbor.Msg");  // first in byte order
  file("HARBOR.MSG");
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.MSG"), "HARBOR.MSG");
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.PTR"), std::nullopt);
}

TEST_F(EntryTest, LinksDirectoriesAndOtherThingsAreNeverTaken) {
  const std::string outside = dir + "-outside";
  std::ofstream(outside) << "secret";
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "/HARBOR.MSG").c_str()), 0);
  fs::create_directory(dir + "/harbor.ptr");
  ASSERT_EQ(::mkfifo((dir + "/harbor.rep").c_str(), 0600), 0);
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.MSG"), std::nullopt);
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.PTR"), std::nullopt);
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.REP"), std::nullopt);
  ReplyFile reply;
  EXPECT_FALSE(reply.open_entry(fd, "HARBOR.MSG"));
  EXPECT_FALSE(reply.open_entry(fd, "harbor.rep"));
  // A plain file beside the link is the one found.
  file("harbor.msg", std::string(256, 'r'));
  EXPECT_EQ(find_plain_entry(*work, "HARBOR.MSG"), "harbor.msg");
  ASSERT_TRUE(reply.open_entry(fd, "harbor.msg"));
  EXPECT_EQ(reply.blocks(), 2);
  fs::remove(outside);
}

TEST_F(EntryTest, NamesThatReachOutOfTheDirectoryAreRefused) {
  file("x");
  file("x\x1b[2J");  // an escape sequence in a name is no name of the packet
  ReplyFile reply;
  for (const char *name : {"../x", "..", "a\\b", "c:x", "", ".", "x\x1b[2J"}) {
    EXPECT_FALSE(reply.open_entry(fd, name)) << name;
  }
}

TEST_F(EntryTest, BlocksAreReadWholeAndOnlyInsideTheFile) {
  file("R.MSG", std::string(128, 'a') + std::string(128, 'b') + "partial");
  ReplyFile reply;
  ASSERT_TRUE(reply.open_entry(fd, "R.MSG"));
  EXPECT_EQ(reply.blocks(), 2);
  std::uint8_t block[128];
  ASSERT_TRUE(reply.read_block(2, block));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 128), std::string(128, 'b'));
  EXPECT_FALSE(reply.read_block(3, block));
  EXPECT_FALSE(reply.read_block(0, block));
  EXPECT_FALSE(reply.read_block(-1, block));
}

// The file is read ahead; whatever the order and size of the reads, each
// block comes back as it is in the file.
TEST_F(EntryTest, ReadsInAnyOrderAndSizeGiveTheFilesBlocks) {
  constexpr int kBlocks = 1300;
  const auto fill = [](int n) { return static_cast<char>('A' + n % 23); };
  std::string bytes;
  for (int n = 1; n <= kBlocks; ++n) {
    std::string block(128, fill(n));
    std::memcpy(block.data(), &n, sizeof n);  // every block its own
    bytes += block;
  }
  file("R.MSG", bytes);
  ReplyFile reply;
  ASSERT_TRUE(reply.open_entry(fd, "R.MSG"));
  ASSERT_EQ(reply.blocks(), kBlocks);
  struct Read {
    std::int64_t first;
    std::int64_t count;
  };
  const std::vector<Read> reads = {
      {1, 1},   {2, 5},   {7, 600},  {607, 1}, {500, 20}, {1290, 11}, {1, 1300},   {510, 10},
      {511, 4}, {100, 1}, {1299, 2}, {1, 512}, {500, 14}, {513, 512}, {1025, 276},
  };
  for (const Read &r : reads) {
    SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
    std::vector<std::uint8_t> got(static_cast<std::size_t>(r.count) * 128);
    ASSERT_TRUE(reply.read_blocks(r.first, r.count, got.data()));
    EXPECT_EQ(std::string(got.begin(), got.end()),
              bytes.substr(static_cast<std::size_t>(r.first - 1) * 128, got.size()));
  }
  std::vector<std::uint8_t> past(3 * 128);
  EXPECT_FALSE(reply.read_blocks(1299, 3, past.data()));
  reply.close();
  EXPECT_FALSE(reply.read_blocks(1, 1, past.data()));
}

}  // namespace
}  // namespace satchel::rep
