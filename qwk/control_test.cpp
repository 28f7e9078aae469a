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
