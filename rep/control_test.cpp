// Control messages: who is the mail door, and each command's change to the
// caller's settings, queue and pointers on a sample BBS, with the message
// the caller sees.
#include "rep/control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/records.h"
#include "testkit/node_support.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::rep {
namespace {

using testing::NodeRig;
using testing::read_file;

// The whole addressee has to match, so a longer word, an inner blank or a second word each makes
// it an ordinary one: "Qmail2", "Q mail" and "Satchel Door" are all refused, as is an empty
// addressee.
TEST(RepIsControl, TheMailDoorInAnyCaseButNoSecondWord) {
  struct Case {
    std::string addressee;
    bool control;
  };
  // The NUL case passes its length, 27, because a string built from the bare literal would end at
  // the NUL and the junk behind it would never reach the function.
  const std::vector<Case> cases = {
      {"Qmail", true},         {"QMAIL", true},
      {"qmail", true},         {"  Dovetail   ", true},
      {"DOVETAIL", true},      {"satchel", true},
      {"SaTcHeL", true},       {std::string("SATCHEL\0 junk after the end", 27), true},
      {"Satchel Door", false}, {"SATCHEL DOOR", false},
      {"Qmail2", false},       {"Q mail", false},
      {"Sysop", false},        {"", false},
      {"John Smith", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(rep_is_control(c.addressee), c.control) << '"' << c.addressee << '"';
  }
}

class RepControlTest : public ::testing::Test {
 protected:
  // The preset is applied first so that the directory and the four conferences set after it stand;
  // valid conference numbers in these tests are therefore 0 to 3. The store is loaded here, before
  // a test edits the files, which is what makes those edits look like another node's. ANSI is
  // switched on because red() expects a colour sequence.
  RepControlTest() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    options.conferences = 4;
    bbs = mkbbs::build_bbs(options);
    node = std::make_unique<NodeRig>(bbs.node_dir, bbs.main_dir);
    node->store.store_load();
    node->session.caller_recno = bbs.caller_recno;
    doorkit::testing::edit_info(node->kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 1; });
  }

  // A message as the caller receives it: light red (colour 12) from the
  // colour 7 the test set, each line feed followed by a carriage return.
  static std::string red(const std::string &text) {
    // The sequence resets attributes, then sets bold, red on black, which is colour 12.
    std::string out = "\x1b[0;1;31;40m";
    for (char ch : text) {
      out += ch;
      if (ch == '\n') {
        out += '\r';
      }
    }
    return out;
  }

  [[nodiscard]] std::string sup_path() const { return bbs.main_dir + "/MWORK/USERS.SUP"; }
  [[nodiscard]] std::string users_path() const { return bbs.main_dir + "/MWORK/USERS.DAT"; }
  // Byte offset of an entry: records are numbered from 1 and entries from 0. For record 3 and
  // conference 2 it is two whole records plus two entries. Nothing checks c, so a number past the
  // last conference would land outside the caller's record.
  [[nodiscard]] std::size_t entry_at(int c) const {
    return static_cast<std::size_t>(bbs.caller_recno - 1) *
               static_cast<std::size_t>(node->store.usersup_record_size()) +
           static_cast<std::size_t>(c) * sizeof(store::UserConfEntry);
  }

  // The caller's entry for conference c (0-based), straight from the file.
  store::UserConfEntry entry(int c) const {
    // The file is read anew on each call, so the result shows what a command really wrote, not
    // what the node holds in memory.
    const std::string sup = read_file(sup_path());
    store::UserConfEntry e{};
    std::memcpy(&e, sup.data() + entry_at(c), sizeof e);
    return e;
  }
  // Another node changes the caller's entry in the file.
  void put_entry(int c, const store::UserConfEntry &e) const {
    // Opening for both reading and writing keeps the rest of the file; output alone would truncate
    // it. The stream closes on return, so the bytes are in the file before the command runs.
    std::fstream f(sup_path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(entry_at(c)));
    f.write(reinterpret_cast<const char *>(&e), sizeof e);
  }
  store::UserRecord user() const {
    const std::string dat = read_file(users_path());
    store::UserRecord r{};
    std::memcpy(&r, dat.data() + static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof r, sizeof r);
    return r;
  }
  // The whole record is overwritten, so start from user() and change only the fields wanted.
  void put_user(const store::UserRecord &r) const {
    std::fstream f(users_path(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof r));
    f.write(reinterpret_cast<const char *>(&r), sizeof r);
  }

  // Declared first and so destroyed last: the node is gone before its directory is.
  doorkit::testing::TempDir dir;
  mkbbs::BbsSummary bbs;
  // A pointer, because the rig needs paths that exist only once the BBS is built.
  std::unique_ptr<NodeRig> node;
};

// A conference whose highest message is 500, the caller's entry queued for
// his own mail with the pointer at 123 and 7 waiting; the waiting count is
// set by another node after the store was loaded, so a command that wrote
// back a cached entry would lose it.
TEST_F(RepControlTest, EachPointerCommandWithItsNumbers) {
  struct Case {
    std::string subject;
    std::int16_t queue_mode;
    std::int32_t last_read;
    std::string shown;  // empty: ignored without a message
  };
  // ADD with a minus counts back from the highest message: 500 - 20 = 480, while -900 stops at 0.
  // RESET does not count back, so -5 gives 0, not 495. Text with no number after the command, as
  // in "ADDX" or "RESETTING 77", gives 0, but a bare ADD goes to 500. In the last case the 25th
  // character is the 4 of 4567, so the pointer becomes 4.
  const std::vector<Case> cases = {
      {"ADD -20", 1, 480, "Conf # 3 added and pointer set to 480\n"},
      {"add -20", 1, 480, "Conf # 3 added and pointer set to 480\n"},
      {"ADD -900", 1, 0, "Conf # 3 added and pointer set to 0\n"},
      {"ADD 1000", 1, 500, "Conf # 3 added and pointer set to 500\n"},
      {"ADD 100", 1, 100, "Conf # 3 added and pointer set to 100\n"},
      {"ADDX", 1, 0, "Conf # 3 added and pointer set to 0\n"},
      {"ADD   +42 newest", 1, 42, "Conf # 3 added and pointer set to 42\n"},
      {"ADD -99999999999999999999", 1, 0, "Conf # 3 added and pointer set to 0\n"},
      {"ADD", 1, 500, "Conference # 3 is added\n"},
      {"  add  ", 1, 500, "Conference # 3 is added\n"},
      {"RESET", 2, 0, "Last message read pointer set to 0\n"},
      {"RESET 99999", 2, 500, "Last message read pointer set to 500\n"},
      {"RESET -5", 2, 0, "Last message read pointer set to 0\n"},
      {"reset 250", 2, 250, "Last message read pointer set to 250\n"},
      {"RESET99999999999999999999", 2, 500, "Last message read pointer set to 500\n"},
      {"RESETTING 77", 2, 0, "Last message read pointer set to 0\n"},
      {"DROP", 0, 123, "Conference # 3 is dropped\n"},
      {"drop", 0, 123, "Conference # 3 is dropped\n"},
      {"DROP 5", 2, 123, ""},
      {"BLTS  ON", 2, 123, ""},
      {"FILES", 2, 123, ""},
      {"HELLO", 2, 123, ""},
      {"", 2, 123, ""},
      // Only the first 25 characters are the subject.
      {"ADD 1234567890123456789012345", 1, 500, "Conf # 3 added and pointer set to 500\n"},
      {"RESET                   4567", 2, 4, "Last message read pointer set to 4\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.subject);
    // Every case starts from the same entry. Queue mode 2 differs from what ADD (1) and DROP (0)
    // leave, so an untouched mode can be told from a written one.
    store::UserConfEntry before = entry(2);
    before.queue_mode = 2;
    before.last_read = 123;
    before.waiting = 7;
    before.member = 1;
    put_entry(2, before);
    node->kit.kit.door_set_color(7, 0);
    // Discards what setting the colour may have sent, so the next take holds only the command's
    // output.
    node->take();

    rep_control(node->ctx, 2, c.subject, 500);

    const store::UserConfEntry after = entry(2);
    EXPECT_EQ(after.queue_mode, c.queue_mode);
    EXPECT_EQ(after.last_read, c.last_read);
    EXPECT_EQ(after.waiting, 7);
    EXPECT_EQ(after.member, 1);
    EXPECT_EQ(node->take(), c.shown.empty() ? "" : red(c.shown));
    if (!c.shown.empty()) {
      // The command leaves colour 12 in force, which is why each round sets 7 again.
      EXPECT_EQ(node->kit.kit.door_get_fg(), 12);
    }
  }
}

TEST_F(RepControlTest, AddInConferenceZeroShowsTheBbsNumberOne) {
  node->kit.kit.door_set_color(7, 0);
  node->take();
  // A bare ADD moves the pointer to the highest message, here 9.
  rep_control(node->ctx, 0, "ADD", 9);
  EXPECT_EQ(node->take(), red("Conference # 1 is added\n"));
  EXPECT_EQ(entry(0).queue_mode, 1);
  EXPECT_EQ(entry(0).last_read, 9);
}

TEST_F(RepControlTest, OnlyTheReplysConferenceChanges) {
  const store::UserConfEntry others[] = {entry(0), entry(1), entry(3)};
  rep_control(node->ctx, 2, "ADD -20", 500);
  // RESET runs on the entry ADD has just changed: the pointer goes from 480 to 7 and queue mode 1
  // must survive.
  rep_control(node->ctx, 2, "RESET 7", 500);
  const store::UserConfEntry now[] = {entry(0), entry(1), entry(3)};
  // Compares all three neighbouring entries byte by byte, so a write at a wrong offset shows up in
  // whichever field it hits.
  EXPECT_EQ(std::memcmp(others, now, sizeof now), 0);
  EXPECT_EQ(entry(2).last_read, 7);
  EXPECT_EQ(entry(2).queue_mode, 1);
}

TEST_F(RepControlTest, ASettingCommandChangesOnlyItsSettingOnTheRecordAsItIsNow) {
  struct Case {
    std::string subject;
    std::int16_t bulletins;
    std::int16_t files;
    std::string shown;
  };
  // Both settings start at 5, a value no command writes, so the one that should stay alone is
  // recognisable. "FILES ONLY" begins with "FILES ON" and must still be ignored, since these
  // commands match the whole text.
  const std::vector<Case> cases = {
      {"BLTS ON", 1, 5, "Bulletins are now ON\n"},
      {"blts off", 0, 5, "Bulletins are now OFF\n"},
      {"FILES ON", 5, 1, "New files search is now ON\n"},
      {"Files Off", 5, 0, "New files search is now OFF\n"},
      {"BLTS", 5, 5, ""},
      {"FILES ONLY", 5, 5, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.subject);
    // Another node set these after the store was loaded.
    store::UserRecord r = user();
    r.get_bulletins = 5;
    r.get_new_files = 5;
    // Fields no command here touches; they would revert if the record loaded earlier were written
    // back.
    r.get_newsletter = 3;
    r.messages = 4242;
    put_user(r);
    node->kit.kit.door_set_color(7, 0);
    node->take();

    rep_control(node->ctx, 1, c.subject, 10);

    const store::UserRecord after = user();
    EXPECT_EQ(after.get_bulletins, c.bulletins);
    EXPECT_EQ(after.get_new_files, c.files);
    EXPECT_EQ(after.get_newsletter, 3);
    EXPECT_EQ(after.messages, 4242);
    EXPECT_EQ(node->take(), c.shown.empty() ? "" : red(c.shown));
  }
}

// Conferences 4 and -1 lie just outside 0 to 3 on either side. Comparing the whole file also
// catches a write that strays into another caller's record.
TEST_F(RepControlTest, AConferenceOutsideTheCallersRecordChangesNothing) {
  const std::string sup = read_file(sup_path());
  rep_control(node->ctx, 4, "ADD", 10);
  rep_control(node->ctx, -1, "DROP", 10);
  EXPECT_EQ(read_file(sup_path()), sup);
  EXPECT_EQ(node->take(), "");
}

}  // namespace
}  // namespace satchel::rep
