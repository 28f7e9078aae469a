// The packet's extras on a sample BBS made by mkbbs: the bulletins, the
// news, the new-files listing and CONTROL.DAT come out of the BBS's own
// files as the caller JOHN SMITH should see them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "qwk/bulletins.h"
#include "qwk/control.h"
#include "qwk/new_files.h"
#include "store/data_store.h"
#include "testkit/doorkit_support.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::qwk {
namespace {

// Binary mode keeps the CRLF pairs that the comparisons depend on. A file that cannot be opened
// reads as an empty string.
std::string slurp(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a small board in a temporary directory, loads its store and fills a session for the
// sample caller. The tests run the packet's writers on `ctx_` and compare what lands in `work_`
// with the board's own files.
class SampleBbs : public ::testing::Test {
 protected:
  SampleBbs() : cwd_(std::filesystem::current_path()) {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir_.path() + "/bbs";
    options.file_areas = 4;  // an open, a second open, a restricted and an excluded area
    bbs_ = mkbbs::build_bbs(options);
    files_.node_dir = bbs_.node_dir;
    store_ = std::make_unique<store::DataStore>(files_, bbs_.main_dir);
    store_->store_load();
    session_.caller_record = store_->user_read(bbs_.caller_recno);
    ctx_ = std::make_unique<QwkContext>(QwkContext{.machine = *rig_.m,
                                                   .kit = rig_.kit,
                                                   .spawn = spawn_,
                                                   .files = files_,
                                                   .store = *store_,
                                                   .protocols = protocols_,
                                                   .session = session_});
    session_.main_dir = bbs_.main_dir;
    session_.node_dir = bbs_.node_dir;
    session_.packet_id = options.packet_id;
    // qwk_new_files reads the caller's USERS.SUP flags only for a record number above 0, and those
    // flags are what open a restricted area.
    session_.caller_recno = bbs_.caller_recno;
    work_ = bbs_.node_dir + "/WORK1";
    std::filesystem::create_directories(work_);
    session_.work_dir = work_;
    // qwk_new_files creates NEWFILES.DAT by its bare name, so the current directory has to be the
    // one that `work` reads from.
    std::filesystem::current_path(work_);
    doorkit::testing::edit_info(rig_.kit, [&](doorkit::DoorInfo &d) { d.ansi = 0; });
  }
  ~SampleBbs() override {
    std::error_code ec;
    // Leaves the temporary tree before `dir_` is destroyed, which happens after this body. The
    // error code overload does not throw on failure.
    std::filesystem::current_path(cwd_, ec);
  }

  std::string work(const std::string &name) const { return slurp(work_ + "/" + name); }
  bool in_work(const std::string &name) const { return std::filesystem::exists(work_ + "/" + name); }

  doorkit::testing::TempDir dir_;
  doorkit::testing::KitRig rig_;
  mkbbs::BbsSummary bbs_;
  store::FileAccess files_{*rig_.m};
  std::unique_ptr<store::DataStore> store_;
  programs::SpawnKit spawn_{*rig_.m};
  programs::Protocols protocols_{rig_.kit, spawn_, files_};
  session::Session session_;
  std::unique_ptr<QwkContext> ctx_;
  std::string work_;

 private:
  std::filesystem::path cwd_;
};

TEST_F(SampleBbs, BulletinsAndNewsChangedSinceTheLastCall) {
  // The caller (level 50) last called on 12-10-94 at 14:05. Bulletin 1 is
  // older, 2 newer, 3 needs level 255; door bulletin 1 is older, 2 newer.
  qwk_new_bulletins(*ctx_);
  qwk_news(*ctx_);
  EXPECT_FALSE(in_work("BLT-0.1"));
  EXPECT_EQ(work("BLT-0.2"), slurp(bbs_.main_dir + "/DISPLAY/BULLET2.BBS"));
  EXPECT_FALSE(in_work("BLT-0.3"));
  EXPECT_FALSE(in_work("BLT-1.1"));
  EXPECT_EQ(work("BLT-1.2"), slurp(bbs_.main_dir + "/DISPLAY/DRBULL2.BBS"));
  const std::string news = work("BBSNEWS");
  EXPECT_NE(news.find("The board has 4 users and 4 conferences.\r\n"), std::string::npos) << news;
  EXPECT_EQ(news.find('@'), std::string::npos) << news;
}

TEST_F(SampleBbs, NewFilesOfTheAreasTheCallerMayUse) {
  qwk_new_files(*ctx_);
  // The listing worked out here from the list files themselves: entries of
  // 12-10-94 or later, areas 1 to 3 (the caller is a member of the
  // restricted one), area 4 excluded.
  std::string expected = "BBS: " + std::string(store::get_text(store_->system().bbs_name)) +
                         "\r\nList of new files since: 12-10-94\r\n" + std::string(79, '-') + "\r\n";
  const char *names[] = {"General Utilities", "Games and Fun", "Sysop Uploads"};
  int listed = 0;
  for (int k = 1; k <= 3; ++k) {
    expected += std::string("File Area: ") + names[k - 1] + "\r\n\r\n";
    char list_name[32];
    std::snprintf(list_name, sizeof list_name, "/FILES/AREA%02d.LST", k);
    const std::string list = slurp(bbs_.main_dir + list_name);
    bool taking = false;
    // A record is 76 characters of text and two more bytes. An incomplete one at the end is left
    // out, as in FileList::start.
    for (std::size_t at = 0; at + 78 <= list.size(); at += 78) {
      std::string line = list.substr(at, 76);
      line.erase(line.find_last_not_of(' ') + 1);
      // A record with text in its first column starts an entry, and its date settles `taking`. The
      // indented records after it keep that answer, so an entry is taken or left whole.
      if (line[0] != ' ') {
        const int mm = std::stoi(line.substr(24, 2));
        const int dd = std::stoi(line.substr(27, 2));
        const int yy = std::stoi(line.substr(30, 2));
        // The year decides before the month and the month before the day: 01-02-95 and 12-10-94
        // are taken, 12-09-94 is not.
        taking = yy > 94 || (yy == 94 && (mm > 12 || (mm == 12 && dd >= 10)));
        listed += taking ? 1 : 0;
      }
      if (taking) {
        expected += line + "\r\n";
      }
    }
    expected += "\r\n";
  }
  expected += std::string(79, '-') + "\r\n";
  EXPECT_EQ(work("NEWFILES.DAT"), expected);
  // `listed` counts entries, not lines; without this check two listings with headings alone would
  // also match.
  EXPECT_GT(listed, 0);
}

TEST_F(SampleBbs, ControlListsEveryConferenceByTheCallersAccess) {
  qwk_write_control(*ctx_);
  // The list worked out here from MCONF.DAT and the caller's USERS.SUP
  // record as they lie on disk.
  const std::string mconf = slurp(bbs_.main_dir + "/MWORK/MCONF.DAT");
  const std::string sup = slurp(bbs_.main_dir + "/MWORK/USERS.SUP");
  const std::size_t conferences = mconf.size() / 256;
  // Ten bytes for each conference, then a 16-bit flag for each of the four file areas; 4
  // conferences would give 48 bytes.
  const std::size_t sup_size = conferences * 10 + 4 * 2;
  const std::string caller_sup = sup.substr((bbs_.caller_recno - 1) * sup_size, sup_size);
  // Low byte first. The casts to unsigned keep a low byte above 127 from being sign-extended over
  // the high one.
  auto i16 = [](const std::string &bytes, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                     static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  };
  std::string list = std::to_string(conferences - 1) + "\r\n";
  for (std::size_t c = 0; c < conferences; ++c) {
    const std::string rec = mconf.substr(c * 256, 256);
    // A nonzero word at 10 makes the caller's own flag decide, whatever his level; otherwise his
    // level of 50 has to reach the word at 0.
    const bool may = i16(rec, 10) != 0 ? i16(caller_sup, c * 10 + 2) != 0 : 50 >= i16(rec, 0);
    std::string name = rec.substr(20, 41);
    // The name ends at its NUL or after 12 characters, whichever comes first; without a NUL `find`
    // gives npos and the 12 holds.
    name = name.substr(0, std::min(name.find('\0'), std::size_t{12}));
    list += std::to_string(c) + "\r\n" + (may ? name : "Restricted") + "\r\n";
  }
  list += "WELCOME\r\nBBSNEWS\r\nGOODBYE\r\n";
  const std::string text = work("CONTROL.DAT");
  // Stops the test on a short file, where the unsigned subtraction below would wrap and `substr`
  // would throw.
  ASSERT_GE(text.size(), list.size());
  EXPECT_EQ(text.substr(text.size() - list.size()), list);
  // Ties the 50 written into the access rule above to the caller's record.
  EXPECT_EQ(session_.caller_record.security, 50);
  EXPECT_NE(text.find("\r\nJOHN SMITH\r\n\r\n0\r\n0\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace satchel::qwk
