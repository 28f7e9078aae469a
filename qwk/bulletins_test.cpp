/*
 * Checks the @-code expansion, the copying of display files, the choice of new bulletins and news,
 * and the reading of last-call dates. The tests that need a caller build their own rig, put
 * records into it and then call load(), after which the code under test works on the rig's
 * context. Expansion tests compare strings; the file tests write menus and screens into the rig's
 * directory tree and look at what arrives in the work directory. Whether a bulletin is taken
 * depends on three things set up together: the caller's security, the last-call date and time, and
 * the stamp of the display file.
 */
#include "qwk/bulletins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit/qwk_extras.h"

namespace satchel::qwk {
namespace {

using platform::DosDateTime;
using testing::crlf;
using testing::ExtrasRig;

// Yellow on blue, PC attribute 1Eh: bold (yellow is bright brown), ANSI
// foreground 33, background 44; worked out by hand.
const std::string kYellowOnBlue = "\x1b[0;1;33;44m";
// Attribute 8Fh: blink, bold, white on black.
const std::string kBlinkingWhite = "\x1b[0;5;1;37;40m";

// JOHN SMITH with every field the codes show.
void full_caller(ExtrasRig &r) {
  // Must run before r.load(), as in the tests that use it; they expand from the session's record,
  // not from this one.
  store::UserRecord &u = r.users[0];
  store::set_text(u.city, "Portland, OR");
  store::set_text(u.phone, "503-555-0142");
  store::set_text(u.birth_date, "07-04-60");
  store::set_text(u.first_date, "01-02-91");
  store::set_text(u.last_date, "03-07-94");
  store::set_text(u.last_time, "14:05");
  store::set_text(u.file_check_date, "03-01-94");
  u.calls = 321;
  u.calls_today = 2;
  // Does not fit in 16 bits: a count narrowed on its way to the text would come out as 4464 (70000
  // - 65536).
  u.uploads = 70000;
  u.downloads = 123456;
  u.k_uploaded = 4096;
  u.k_downloaded = 99999;
  u.messages = 77;
  r.sys.calls_today = 41;
  r.sys.msgs_today = 12;
  r.sys.uploads_today = 3;
  r.sys.downloads_today = 9;
  r.sys.total_calls = 1234567;
  store::set_text(r.sys.start_date, "01-01-90");
  // Three conferences against two file areas, so that a code reading the wrong count shows up.
  r.conferences.assign(3, store::testing::make_conference("C"));
  r.areas.assign(2, store::FileAreaRecord{});
}

// Runs the expansion in a buffer of exactly `size` bytes, as its callers do. `size` must be at
// least 1, and text longer than size - 1 is cut before the expansion sees it, line feed included.
std::string expand(ExtrasRig &r, const std::string &text, std::size_t size = kMessageLineSize) {
  std::vector<char> buffer(size, '\0');
  std::memcpy(buffer.data(), text.c_str(), std::min(text.size() + 1, size));
  buffer[size - 1] = '\0';
  atcode_expand_line(*r.ctx, buffer.data(), size);
  return buffer.data();
}

TEST(AtCodes, TheTextRules) {
  ExtrasRig r;
  full_caller(r);
  r.load();
  // The token fills up at '@' and 254 letters; the next 'A' writes it out as plain text and the
  // others follow one by one. The closing '@' then opens a new token, which the end of the line
  // writes out too, so nothing is lost.
  const std::string long_run(300, 'A');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Hello @FIRST@!", "Hello JOHN!"},
      {"Signed, @USER", "Signed, @USER"},      // no closing '@': the text stays
      {"see you at 5@pm", "see you at 5@pm"},  // a lower-case letter ends the token
      {"a@NOSUCHCODE@b", "ab"},                // unknown codes vanish with both '@'
      {"a@@b", "ab"},
      {"@X1Ehi", kYellowOnBlue + "hi"},
      {"@X8F", kBlinkingWhite},
      {"@X1ehi", "@X1ehi"},  // lower-case hex is no colour code
      {"@XZZ@", ""},         // an unknown name, not a colour
      {"@X1", "@X1"},
      {"to @user@ here", "to @user@ here"},
      {"@USER@@FIRST@", "JOHN SMITHJOHN"},
      {"mail@USER@.com", "mailJOHN SMITH.com"},
      {"@ USER@", "@ USER@"},
      {"@" + long_run + "@", "@" + long_run + "@"},  // a token stops at 255 characters
      {"line\n", "line\n"},
  };
  // A colour code needs no closing '@': "@X1E" is complete at its fourth character, giving 1 * 16
  // + 14 = 30, and "hi" is plain text again. "@XZZ@" also reaches four characters, but Z is no hex
  // digit, so it runs on to the closing '@' and is dropped as an unknown name.
  for (const Case &c : cases) {
    EXPECT_EQ(expand(r, c.in), c.out) << c.in;
  }
}

TEST(AtCodes, EveryNamedCode) {
  ExtrasRig r;
  full_caller(r);
  r.load();
  struct Case {
    const char *code, *value;
  } cases[] = {
      {"@USER@", "JOHN SMITH"},       {"@FIRST@", "JOHN"},
      {"@PHONE@", "503-555-0142"},    {"@PHONESTYLE@", ""},
      {"@BIRTHDATE@", "07-04-60"},    {"@UPLOADS@", "70000"},
      {"@DOWNLOADS@", "123456"},      {"@LASTDATEON@", "03-07-94"},
      {"@LASTTIMEON@", "14:05"},      {"@CALLS@", "321"},
      {"@CALLSTODAY@", "2"},          {"@SYSTEMCALLS@", "1234567"},
      {"@SYSTEMCALLSTODAY@", "41"},   {"@BOARDNAME@", "Harbor Test BBS"},
      {"@SYSOPNAME@", "Sam Sysop"},   {"@BAUDRATE@", "0"},
      {"@CITY@", "Portland, OR"},     {"@SECURITY@", "20"},
      {"@SYSTEMDATE@", "03/07/94"},   {"@SYSTEMTIME@", "09:05"},
      {"@SUBSCRIPTIONDATE@", "None"}, {"@ORIGINAL@", "01-02-91"},
      {"@MESSAGES@", "77"},           {"@KUPLOADED@", "4096"},
      {"@KDOWNLOADED@", "99999"},     {"@MESSAGESTODAY@", "12"},
      {"@ALIAS@", "Johnny"},          {"@UPLOADSTODAY@", "3"},
      {"@DOWNLOADSTODAY@", "9"},      {"@BBSSTARTDATE@", "01-01-90"},
      {"@TOTALUSERS@", "2"},          {"@TOTALCONFERENCES@", "3"},
      {"@TOTALFILEAREAS@", "2"},      {"@LASTFILECHECK@", "03-01-94"},
  };
  // The name, alias, security, board and sysop names are the rig's own, as full_caller leaves them
  // alone. PHONESTYLE is blank and SUBSCRIPTIONDATE "None" because neither field is set here; the
  // next test covers their other outcome.
  for (const Case &c : cases) {
    EXPECT_EQ(expand(r, c.code), c.value) << c.code;
  }
}

TEST(AtCodes, SwitchesAndTheLine) {
  ExtrasRig r;
  full_caller(r);
  r.sys.phone_style = 1;
  store::set_text(r.users[0].subscription_date, "12-31-94");
  r.load();
  // The connect rate comes from the door information, not from the records, so it is set through
  // the kit after loading.
  r.kit.go_remote(14400);
  EXPECT_EQ(expand(r, "@PHONESTYLE@"), "###-###-####");
  EXPECT_EQ(expand(r, "@SUBSCRIPTIONDATE@"), "12-31-94");
  EXPECT_EQ(expand(r, "@BAUDRATE@"), "14400");
}

TEST(AtCodes, ValuesComeFromTheRecordInMemory) {
  // The values are whatever the session's caller record holds; a packet's
  // build reads it fresh as it starts.
  ExtrasRig r;
  r.load();
  // Changed after load() and only in the session, so a result of "JOHN" would mean that the value
  // came from somewhere else.
  store::set_text(r.session.caller_record.name, "MARY JONES");
  EXPECT_EQ(expand(r, "@FIRST@"), "MARY");
}

TEST(AtCodes, AResultThatDoesNotFitIsCutAndKeepsItsLineEnd) {
  ExtrasRig r;
  r.load();
  // The full result has 21 characters and the buffer has room for 15. The cut leaves "JOHN
  // SMITHJOHN " and its last character, the blank, gives way to the line feed.
  EXPECT_EQ(expand(r, "@USER@@USER@\n", 16), "JOHN SMITHJOHN\n");
  // Without a line feed in the input the same cut keeps the blank as its 15th character.
  EXPECT_EQ(expand(r, "@USER@@USER@", 16), "JOHN SMITHJOHN ");
  std::string many;
  for (int i = 0; i < 60; ++i) {
    many += "@BOARDNAME@";  // 60 x 15 characters
  }
  // The input is 660 characters, so expand() already cuts it to 511: 46 whole codes and "@BOAR".
  // These grow to 46 * 15 + 5 = 695 characters, which the expansion cuts to 511 again.
  const std::string message_line = expand(r, many, kMessageLineSize);
  EXPECT_EQ(message_line.size(), 511u);
  EXPECT_EQ(message_line.substr(0, 30), "Harbor Test BBSHarbor Test BBS");
  // The 220 characters are 20 more whole codes. The input of 881 characters fits the buffer with
  // its line feed, and only the result, 80 * 15 + 1 = 1201, has to be cut.
  const std::string display_line = expand(r, many + many.substr(0, 220) + "\n", kDisplayLineSize);
  EXPECT_EQ(display_line.size(), 1023u);
  EXPECT_EQ(display_line.back(), '\n');
}

// ---- display files ----

TEST(DisplayFile, CopiedLineByLineWithCodesExpandedUpToTheEndMark) {
  ExtrasRig r;
  r.load();
  // The byte 1Ah is the DOS end-of-file mark, and what follows it must not reach the packet. The
  // word after it may not start with a hex digit, or the compiler would take that letter into the
  // escape.
  r.tree.write("DISPLAY/LOGON1.BBS", "Welcome, @FIRST@!\r\n\r\nBoard: @BOARDNAME@\r\nlast\x1ahidden\r\n");
  qwk_copy_display_file(*r.ctx, r.tree.host("DISPLAY/LOGON1.BBS"), "WELCOME");
  EXPECT_EQ(r.work_file("WELCOME"), "Welcome, JOHN!\r\n\r\nBoard: Harbor Test BBS\r\nlast");
}

TEST(DisplayFile, ALineLongerThanTheBufferComesThroughWhole) {
  ExtrasRig r;
  r.load();
  // The buffer holds 1023 characters at a time, so this line passes through in at least three
  // pieces; none of them may gain a line end of its own.
  const std::string long_line(3000, 'z');
  r.tree.write("DISPLAY/GOODBYE.BBS", long_line + "\r\nend\r\n");
  qwk_copy_display_file(*r.ctx, r.tree.host("DISPLAY/GOODBYE.BBS"), "GOODBYE");
  EXPECT_EQ(r.work_file("GOODBYE"), long_line + "\r\nend\r\n");
}

TEST(DisplayFile, AMissingSourceLeavesThePacketFileAlone) {
  ExtrasRig r;
  r.load();
  qwk_copy_display_file(*r.ctx, r.tree.host("DISPLAY/LOGON1.ANS"), "WELCOME");
  EXPECT_FALSE(r.in_work("WELCOME"));
  // Opening the packet file for writing would empty it, so the old text survives only because the
  // source is opened first.
  r.tree.write("NODE1/WORK1/WELCOME", "plain copy\r\n");
  qwk_copy_display_file(*r.ctx, r.tree.host("DISPLAY/LOGON1.ANS"), "WELCOME");
  EXPECT_EQ(r.work_file("WELCOME"), "plain copy\r\n");
}

TEST(DisplayFile, OnlyBareNamesInTheWorkDirectory) {
  ExtrasRig r;
  r.load();
  r.tree.write("DISPLAY/LOGON1.BBS", "hi\r\n");
  for (const char *name : {"..\\ESCAPE", "../ESCAPE", "C:ESCAPE", "..", ""}) {
    qwk_copy_display_file(*r.ctx, r.tree.host("DISPLAY/LOGON1.BBS"), name);
  }
  // The work directory is NODE1/WORK1, so a name with ".." that was followed would land here, one
  // level up.
  EXPECT_FALSE(r.tree.exists("NODE1/ESCAPE"));
  EXPECT_FALSE(r.tree.exists("NODE1/WORK1/ESCAPE"));
}

// ---- new bulletins and news ----

// The caller's last call was 7 March 1994 at 14:05.
constexpr DosDateTime kBefore{1994, 3, 7, 14, 5, 58, 0, 1};  // the same minute: not new
// The first minute that counts as new, and the default stamp of bulletin(); a test that expects a
// file to stay out with this stamp is testing something other than its age.
constexpr DosDateTime kAfter{1994, 3, 7, 14, 6, 0, 0, 1};

// Menus and display files go straight into the directory tree, so they may be written before
// load(). The caller's security and last call are put into the user record ahead of r.load(), the
// ANSI switch into the door information after it.
class Bulletins : public ::testing::Test {
 protected:
  void load(std::int16_t security, bool ansi = false) {
    r.users[0].security = security;
    store::set_text(r.users[0].last_date, "03-07-94");
    store::set_text(r.users[0].last_time, "14:05");
    r.load();
    doorkit::testing::edit_info(r.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = ansi ? 1 : 0; });
  }
  void menu(const char *name, const std::string &text) {
    r.tree.write("NODE1/NWORK/" + std::string(name), text);
  }
  void bulletin(const std::string &name, const DosDateTime &when = kAfter) {
    // The text names its own file, so a packet file shows which source it came from, and @FIRST@
    // shows that the codes were expanded.
    r.write_stamped("DISPLAY/" + name, name + " for @FIRST@\r\n", when);
  }

  ExtrasRig r;
};

TEST_F(Bulletins, TheMenuSaysWhoMayReadWhich) {
  // The first line is the title and has no display file: "News,10" is bulletin 1 and "Rules" is
  // bulletin 2. A skipped bulletin keeps its number, so "Rules" arrives as BLT-0.2 even when it is
  // the only one.
  menu("BULLETIN.MNU", crlf({"Bulletins", "News,10", "Rules"}));
  bulletin("BULLET1.BBS");
  bulletin("BULLET2.BBS");
  load(5);
  auto &line = r.kit.go_remote();
  qwk_new_bulletins(*r.ctx);
  EXPECT_FALSE(r.in_work("BLT-0.1"));
  EXPECT_EQ(r.work_file("BLT-0.2"), "BULLET2.BBS for JOHN\r\n");
  EXPECT_NE(line.sent.find("Searching for new bulletins.....\n"), std::string::npos);
  EXPECT_NE(line.sent.find("Searching for new door bulletins.....\n"), std::string::npos);
}

TEST_F(Bulletins, ACallerAtTheLevelGetsTheRestrictedOne) {
  // The number is read with the blank in front of it skipped, and a security equal to the level is
  // enough.
  menu("BULLETIN.MNU", crlf({"Bulletins", "  News , 10  ", "Rules"}));
  bulletin("BULLET1.BBS");
  bulletin("BULLET2.BBS");
  load(10);
  qwk_new_bulletins(*r.ctx);
  EXPECT_EQ(r.work_file("BLT-0.1"), "BULLET1.BBS for JOHN\r\n");
  EXPECT_TRUE(r.in_work("BLT-0.2"));
}

TEST_F(Bulletins, AMissingReadableBulletinEndsItsMenu) {
  menu("BULLETIN.MNU", crlf({"Bulletins", "One", "Two", "Three"}));
  menu("DOORBULL.MNU", crlf({"Door bulletins", "Door one"}));
  // BULLET2 is left out on purpose: the search stops there and never gets to BULLET3, though that
  // file is new and readable.
  bulletin("BULLET1.BBS");
  bulletin("BULLET3.BBS");
  bulletin("DRBULL1.BBS");
  load(20);
  qwk_new_bulletins(*r.ctx);
  EXPECT_TRUE(r.in_work("BLT-0.1"));
  EXPECT_FALSE(r.in_work("BLT-0.3"));
  EXPECT_EQ(r.work_file("BLT-1.1"), "DRBULL1.BBS for JOHN\r\n");  // the other menu goes on
}

// What went into the packet comes back with the menu's description of
// each (for TOREADER.EXT): the line without its security level, trimmed.
TEST_F(Bulletins, ThoseTakenComeBackWithTheirMenuDescriptions) {
  menu("BULLETIN.MNU", crlf({"Bulletins", "  News , 10  ", "Rules", "Sysop notes,90"}));
  menu("DOORBULL.MNU", crlf({"Door bulletins", "Door one"}));
  bulletin("BULLET1.BBS");
  bulletin("BULLET2.BBS");
  bulletin("BULLET3.BBS");
  bulletin("DRBULL1.BBS");
  load(20);
  const std::vector<PacketBulletin> taken = qwk_new_bulletins(*r.ctx);
  // "Sysop notes" needs level 90 and the caller has 20, so its file is not taken although it
  // exists.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].file, "BLT-0.1");
  EXPECT_EQ(taken[0].description, "News");
  EXPECT_EQ(taken[1].file, "BLT-0.2");
  EXPECT_EQ(taken[1].description, "Rules");
  EXPECT_EQ(taken[2].file, "BLT-1.1");
  EXPECT_EQ(taken[2].description, "Door one");
}

TEST_F(Bulletins, AMissingBulletinTheCallerMayNotReadDoesNotMatter) {
  menu("BULLETIN.MNU", crlf({"Bulletins", "One", "Two,50", "Three"}));
  // The security check comes before the file is looked for, so the absent BULLET2 is passed over
  // instead of ending the search.
  bulletin("BULLET1.BBS");
  bulletin("BULLET3.BBS");
  load(20);
  qwk_new_bulletins(*r.ctx);
  EXPECT_TRUE(r.in_work("BLT-0.1"));
  EXPECT_TRUE(r.in_work("BLT-0.3"));
}

TEST_F(Bulletins, NewMeansLaterThanTheMinuteOfTheLastCall) {
  menu("BULLETIN.MNU", crlf({"Bulletins", "A", "B", "C", "D", "E", "F"}));
  bulletin("BULLET1.BBS", kBefore);
  bulletin("BULLET2.BBS", kAfter);
  // The first field that differs decides, from the year down to the minute. 23:59 on the 6th is
  // old despite its later hour, midnight on the 8th is new despite its earlier one, and December
  // 1993 is old despite its higher month.
  bulletin("BULLET3.BBS", DosDateTime{1994, 3, 6, 23, 59, 0, 0, 0});
  bulletin("BULLET4.BBS", DosDateTime{1994, 3, 8, 0, 0, 0, 0, 2});
  bulletin("BULLET5.BBS", DosDateTime{1993, 12, 31, 23, 59, 0, 0, 5});
  bulletin("BULLET6.BBS", DosDateTime{2001, 1, 1, 0, 0, 0, 0, 1});
  load(20);
  qwk_new_bulletins(*r.ctx);
  const bool expected[] = {false, true, false, true, false, true};
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(r.in_work("BLT-0." + std::to_string(k)), expected[k - 1]) << k;
  }
}

TEST_F(Bulletins, ALastCallInThisCenturyComparesWithItsOwnYears) {
  menu("BULLETIN.MNU", crlf({"Bulletins", "Old", "New"}));
  bulletin("BULLET1.BBS", DosDateTime{2026, 12, 14, 8, 0, 0, 0, 1});
  bulletin("BULLET2.BBS", DosDateTime{2026, 12, 15, 10, 31, 0, 0, 2});
  // Set by hand, since the fixture's load() would put the 1994 date back. The year 26 has to
  // become 2026; taken as 1926 it would make BULLET1 new as well.
  r.users[0].security = 20;
  store::set_text(r.users[0].last_date, "12-15-26");
  store::set_text(r.users[0].last_time, "10:30");
  r.load();
  qwk_new_bulletins(*r.ctx);
  EXPECT_FALSE(r.in_work("BLT-0.1"));
  EXPECT_TRUE(r.in_work("BLT-0.2"));
}

TEST_F(Bulletins, WithAnsiTheAnsiFormComesFirst) {
  menu("BULLETIN.MNU", crlf({"Bulletins", "One", "Two"}));
  bulletin("BULLET1.BBS");
  bulletin("BULLET1.ANS");
  // No ANS form for this one, so the search falls back to the BBS file even with ANSI on.
  bulletin("BULLET2.BBS");
  load(20, true);
  qwk_new_bulletins(*r.ctx);
  EXPECT_EQ(r.work_file("BLT-0.1"), "BULLET1.ANS for JOHN\r\n");
  EXPECT_EQ(r.work_file("BLT-0.2"), "BULLET2.BBS for JOHN\r\n");
}

TEST_F(Bulletins, WithoutAnsiTheAnsiFormIsNotLookedFor) {
  menu("BULLETIN.MNU", crlf({"Bulletins", "One"}));
  bulletin("BULLET1.ANS");
  load(20, false);
  qwk_new_bulletins(*r.ctx);
  EXPECT_FALSE(r.in_work("BLT-0.1"));
}

TEST_F(Bulletins, ALongMenuLineIsStillOneBulletin) {
  // The length 7 keeps the NUL and the text behind it; built from the bare literal, the string
  // would end at "Two".
  menu("BULLETIN.MNU", crlf({"Bulletins", std::string(120, 'x'), std::string("Two\0two", 7)}));
  // Twice as many files as menu entries, so a line wrongly counted as two bulletins would bring in
  // BLT-0.3.
  for (int k = 1; k <= 4; ++k) {
    bulletin("BULLET" + std::to_string(k) + ".BBS");
  }
  load(20);
  qwk_new_bulletins(*r.ctx);
  EXPECT_TRUE(r.in_work("BLT-0.1"));
  EXPECT_TRUE(r.in_work("BLT-0.2"));
  EXPECT_FALSE(r.in_work("BLT-0.3"));
  EXPECT_FALSE(r.in_work("BLT-0.4"));
}

TEST_F(Bulletins, AtMostNinetyNinePerMenu) {
  std::string text = "Bulletins\r\n";
  for (int k = 1; k <= 101; ++k) {
    text += "B" + std::to_string(k) + "\r\n";
  }
  menu("BULLETIN.MNU", text);
  // All 101 files exist, so the limit is what ends the search and not a missing file.
  for (int k = 1; k <= 101; ++k) {
    bulletin("BULLET" + std::to_string(k) + ".BBS");
  }
  load(20);
  qwk_new_bulletins(*r.ctx);
  EXPECT_TRUE(r.in_work("BLT-0.99"));
  EXPECT_FALSE(r.in_work("BLT-0.100"));
}

TEST_F(Bulletins, MissingOrEmptyMenusGiveNoBulletins) {
  menu("DOORBULL.MNU", "");
  bulletin("BULLET1.BBS");
  bulletin("DRBULL1.BBS");
  load(20);
  auto &line = r.kit.go_remote();
  qwk_new_bulletins(*r.ctx);
  EXPECT_FALSE(r.in_work("BLT-0.1"));
  EXPECT_FALSE(r.in_work("BLT-1.1"));
  // The spinner is started and erased once per menu, even when there is nothing to search.
  EXPECT_EQ(line.sent,
            "Searching for new bulletins.....\n\r|\b \bSearching for new door bulletins.....\n\r|\b \b");
}

TEST_F(Bulletins, NewsTakesTheAnsiFileWithAnsiOnAndThePlainOneOtherwise) {
  r.write_stamped("DISPLAY/BBSNEWS.ANS", "\x1b[1mnews\r\n", kAfter);
  r.write_stamped("DISPLAY/BBSNEWS.BBS", "news\r\n", kAfter);
  load(20, true);
  qwk_news(*r.ctx);
  EXPECT_EQ(r.work_file("BBSNEWS"), "\x1b[1mnews\r\n");
  doorkit::testing::edit_info(r.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 0; });
  // The second run replaces the first one's packet file, as the copy opens it for writing from the
  // start.
  qwk_news(*r.ctx);
  EXPECT_EQ(r.work_file("BBSNEWS"), "news\r\n");
}

TEST_F(Bulletins, OldNewsStaysOut) {
  r.write_stamped("DISPLAY/BBSNEWS.BBS", "news\r\n", kBefore);
  load(20);
  qwk_news(*r.ctx);
  EXPECT_FALSE(r.in_work("BBSNEWS"));
}

TEST(LastCall, FieldsAreReadAsTheRunTimeLibraryReadsNumbers) {
  EXPECT_EQ(field_number("07", 2), 7);
  // The width bounds the read: of "123" only two characters count. Parsing stops at the first
  // character that is no digit, so "7-" gives 7 and "x7" gives 0.
  EXPECT_EQ(field_number(" 7", 2), 7);
  EXPECT_EQ(field_number("7-", 2), 7);
  EXPECT_EQ(field_number("x7", 2), 0);
  EXPECT_EQ(field_number("123", 2), 12);
  EXPECT_EQ(field_number("-5", 2), -5);
  EXPECT_EQ(full_year(94), 1994);
  EXPECT_EQ(full_year(80), 1980);
  EXPECT_EQ(full_year(79), 2079);
  EXPECT_EQ(full_year(0), 2000);
  EXPECT_EQ(date_year("03-07-94"), 1994);
  EXPECT_EQ(date_year("12-15-26"), 2026);
  EXPECT_EQ(date_year("03-07-"), 0);
  EXPECT_EQ(date_year(""), 0);
  // Two blanks must not pass as the number 0, which full_year would turn into 2000; with year 0 a
  // blank date is older than any file stamp.
  EXPECT_EQ(date_year("03-07-  "), 0);
}

}  // namespace
}  // namespace satchel::qwk
