#include "qwk/control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/qwk_extras.h"

namespace satchel::qwk {
namespace {

using store::testing::make_conference;
using testing::crlf;
using testing::ExtrasRig;

store::ConferenceRecord conference(const char *name, std::int16_t security, bool restricted) {
  store::ConferenceRecord c = make_conference(name);
  c.security = security;
  c.restricted = restricted ? 1 : 0;
  return c;
}

// Five conferences for JOHN SMITH (security 20): one open to all, one with
// a 20-character name at level 10, one above his level, a restricted one he
// is a member of and a restricted one he is not. None is queued.
void five_conferences(ExtrasRig &r) {
  r.conferences = {conference("General", 0, false), conference("Twenty Characters Ab", 10, false),
                   conference("Sysop Only", 100, false), conference("Members", 200, true),
                   conference("Secret Club", 0, true)};
  r.conference_members = {0, 0, 0, 1, 0};
  r.load();
}

std::string control_with_line9(const std::string &line9) {
  return crlf({"Harbor Test BBS",
               "",
               "",
               "Sam Sysop, Sysop",
               "0 ,HARBOR",
               "03-07-1994,09:05:03",
               "JOHN SMITH",
               "",
               line9,
               "0",
               "4",
               "0",
               "General",
               "1",
               "Twenty Chara",
               "2",
               "Restricted",
               "3",
               "Members",
               "4",
               "Restricted",
               "WELCOME",
               "BBSNEWS",
               "GOODBYE"});
}

TEST(Control, WithoutPersonalMailLineNineIsZero) {
  ExtrasRig r;
  five_conferences(r);
  qwk_write_control(*r.ctx);
  EXPECT_EQ(r.work_file("CONTROL.DAT"), control_with_line9("0"));
}

TEST(Control, WithPersonalMailLineNineIsMinusOne) {
  ExtrasRig r;
  five_conferences(r);
  r.tree.write("NODE1/WORK1/PERSONAL.NDX", std::string(5, '\0'));
  qwk_write_control(*r.ctx);
  EXPECT_EQ(r.work_file("CONTROL.DAT"), control_with_line9("-1"));
}

TEST(Control, LineSixIsTheClockWhenTheLineIsWritten) {
  ExtrasRig r;
  five_conferences(r);
  r.set_clock(platform::DosDateTime{2031, 11, 28, 23, 59, 58, 0, 5});
  qwk_write_control(*r.ctx);
  const std::string text = r.work_file("CONTROL.DAT");
  EXPECT_NE(text.find("\r\n11-28-2031,23:59:58\r\n"), std::string::npos) << text;
}

TEST(Control, MemberFlagsAreReadFromTheCallersSupplementRecord) {
  // The caller's record in memory may hold another user's flags (reply
  // import reads other users' records); the list goes by the file.
  ExtrasRig r;
  five_conferences(r);
  r.session.caller_supplement.conferences[3].member = 0;
  r.session.caller_supplement.conferences[4].member = 1;
  qwk_write_control(*r.ctx);
  EXPECT_EQ(r.work_file("CONTROL.DAT"), control_with_line9("0"));
}

TEST(Control, ABbsWithoutConferencesListsNone) {
  ExtrasRig r;
  r.load();
  qwk_write_control(*r.ctx);
  EXPECT_EQ(r.work_file("CONTROL.DAT"),
            crlf({"Harbor Test BBS", "", "", "Sam Sysop, Sysop", "0 ,HARBOR", "03-07-1994,09:05:03",
                  "JOHN SMITH", "", "0", "0", "-1", "WELCOME", "BBSNEWS", "GOODBYE"}));
}

TEST(Control, AFileThatCannotBeCreatedIsLeftOutWithoutAMessage) {
  ExtrasRig r;
  five_conferences(r);
  auto &line = r.kit.go_remote();
  std::filesystem::create_directory(r.work("CONTROL.DAT"));
  std::filesystem::create_directory(r.work("DOOR.ID"));
  qwk_write_control(*r.ctx);
  qwk_write_door_id(*r.ctx);
  EXPECT_EQ(line.sent, "");
  EXPECT_TRUE(std::filesystem::is_directory(r.work("CONTROL.DAT")));
}

// An extended packet names every conference the caller may read by its
// whole name; the others stay "Restricted", and the rest of the file is
// the plain one.
TEST(Control, AnExtendedPacketNamesTheConferencesWhole) {
  ExtrasRig r;
  five_conferences(r);
  r.session.packet_kind = store::PacketKind::qwke;
  qwk_write_control(*r.ctx);
  std::string expected = control_with_line9("0");
  const std::string cut = "\r\nTwenty Chara\r\n";
  expected.replace(expected.find(cut), cut.size(), "\r\nTwenty Characters Ab\r\n");
  EXPECT_EQ(r.work_file("CONTROL.DAT"), expected);
}

// TOREADER.EXT against the conferences' settings, for JOHN SMITH (security
// 20, alias Johnny). Each line's flags follow from the rules: his
// selection (a all, p his own, g his own and All), then P private only, O
// public only, X either, R where he may not post (level, membership, or
// neither kind allowed), N netmail, A where aliases are on; conferences he
// may not read have no line.
TEST(ToReader, AreaLinesFollowTheConferencesRulesAndHisSelection) {
  ExtrasRig r;
  r.sys.aliases_enabled = 1;
  store::ConferenceRecord general = conference("General", 0, false);
  store::ConferenceRecord public_only = conference("Public Only", 10, false);
  public_only.no_private = 1;
  store::ConferenceRecord netmail = conference("Netmail", 0, false);
  netmail.no_public = 1;
  netmail.networked = 1;
  netmail.net_mail = 1;
  store::ConferenceRecord high = conference("Sysop Only", 100, false);
  store::ConferenceRecord read_only = conference("Announcements", 0, false);
  read_only.post_security = 50;
  store::ConferenceRecord members = conference("Members", 200, true);
  members.aliases = 1;
  members.post_security = 200;  // a member posts whatever his level
  store::ConferenceRecord secret = conference("Secret Club", 0, true);
  store::ConferenceRecord closed = conference("Closed", 0, false);
  closed.no_private = 1;
  closed.no_public = 1;
  r.conferences = {general, public_only, netmail, high, read_only, members, secret, closed};
  r.conference_members = {0, 0, 0, 0, 0, 1, 0, 0};
  r.load();
  const store::QueueMode modes[] = {store::QueueMode::all,           store::QueueMode::yours,
                                    store::QueueMode::all_and_yours, store::QueueMode::all,
                                    store::QueueMode::none,          store::QueueMode::all,
                                    store::QueueMode::all,           store::QueueMode::none};
  r.store->usersup_update(1, [&](store::UserSupplement &sup) {
    for (std::size_t c = 0; c < std::size(modes); ++c) {
      store::set_queue_mode(sup.conferences[c], modes[c]);
    }
  });
  r.session.packet_kind = store::PacketKind::qwke;
  qwk_write_toreader(*r.ctx, {{"BLT-0.1", "System rules"}, {"BLT-0.3", ""}, {"BLT-1.2", "Door news"}});
  EXPECT_EQ(r.work_file("TOREADER.EXT"),
            crlf({"ALIAS Johnny", "AREA 0 aX", "AREA 1 pO", "AREA 2 gPN", "AREA 4 R", "AREA 5 aXA",
                  "AREA 7 R", "BULL BLT-0.1 System rules", "BULL BLT-1.2 Door news"}));

  // Aliases off for the BBS: no alias line and no A, whatever the
  // conference says.
  ExtrasRig plain;
  plain.conferences = {members};
  plain.conference_members = {1};
  plain.load();
  qwk_write_toreader(*plain.ctx, {});
  EXPECT_EQ(plain.work_file("TOREADER.EXT"), crlf({"AREA 0 X"}));
}

TEST(DoorId, EightLinesEveryTime) {
  ExtrasRig r;
  r.load();
  const std::string expected =
      "DOOR = Satchel\r\nVERSION = 8.1\r\nSYSTEM = Harbor 5.0\r\nCONTROLNAME = SATCHEL\r\n"
      "CONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\nCONTROLTYPE = RESET\r\nMIXEDCASE = YES\r\n";
  qwk_write_door_id(*r.ctx);
  EXPECT_EQ(r.work_file("DOOR.ID"), expected);
  r.tree.write("NODE1/WORK1/DOOR.ID", std::string(500, 'x'));  // truncated by the next one
  qwk_write_door_id(*r.ctx);
  EXPECT_EQ(r.work_file("DOOR.ID"), expected);
}

}  // namespace
}  // namespace satchel::qwk
