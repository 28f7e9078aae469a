// The conference queue on sample BBSes: paging and wrapping, the access
// rule, choosing a conference by number, the queue modes, the pointer
// prompt's limits, and changes written at once on a freshly read record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit/app_support.h"

namespace satchel::app {
namespace {

using testing::AppRig;
using testing::ScriptLine;

// The numbers in the first column of every list row the caller saw, page by
// page (a page starts at a clear screen).
std::vector<std::vector<int>> pages_seen(const std::string &sent) {
  std::vector<std::vector<int>> pages;
  std::size_t at = 0;
  // The dashed rule under the headings is printed once for each list page, so it marks where the
  // rows begin. The rule of equal signs is drawn twice a page and could not serve. The conference
  // screen clears the screen too but draws no dashes, so it is not counted as a page.
  const std::string top = std::string(79, '-') + "\n\r";
  while ((at = sent.find(top, at)) != std::string::npos) {
    at += top.size();
    std::vector<int> numbers;
    // Rows run until the closing rule of equal signs. atoi reads the left-aligned number and stops
    // at the blank after it; adding 2 steps over "\n\r" to the first character of the next row.
    while (at < sent.size() && sent[at] != '=') {
      numbers.push_back(std::atoi(sent.c_str() + at));
      at = sent.find("\n\r", at) + 2;
    }
    pages.push_back(numbers);
  }
  return pages;
}

// Both ends are included: range(15, 19) gives five numbers, and a `from` above `to` gives none.
std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) {
    v.push_back(i);
  }
  return v;
}

// Sets the caller's member flag for conference c in USERS.SUP.
void set_member(AppRig &a, int c, std::int16_t member) {
  // The whole record is read, one flag changed and the whole written back, so the other
  // conferences keep what they hold. c counts from 1 and sits at index c - 1.
  store::UserSupplement sup = a.app.store().usersup_read(a.app.session().caller_recno);
  sup.conferences[static_cast<std::size_t>(c - 1)].member = member;
  a.app.store().usersup_write(a.app.session().caller_recno, sup);
}

// The six columns add up to the 79 characters of the rules: 5 + 11 + 38 + 13 + 6 + 6. The first
// column shows the number the caller types, which is one below the number the store uses for the
// same conference.
TEST(QueueScreen, TheFirstPageExactly) {
  AppRig a(4);
  a.start_up();
  ScriptLine &line = a.go_remote();
  line.type("Q\r");
  a.app.queue_screen();
  const std::string eq(79, '='), dash(79, '-');
  // mkbbs tiny: 6 messages per conference, the caller has read 3 of each.
  EXPECT_EQ(line.sent,
            "\f" + eq +
                "\n\r"
                "No.  Queued     Conference                            Network        High  Last\n\r" +
                dash +
                "\n\r"
                "0    All        Main Board                            Local             6     3\n\r"
                "1    All        Sysop Lounge                          Local             6     3\n\r"
                "2    All        HarborNet Chat                        HarborNet         6     3\n\r"
                "3    All        HarborNet Mail                        HarborNet         6     3\n\r" +
                eq + "\n\r<###> Select Conference, <ENTER> More Conference, <Q> to Quit: Q\n\r\n\r");
}

// The first ENTER moves the page start from 0 to 15, where the rows stop at number 19; the second
// moves it to 30, which is past 20 and so goes back to 0. The small q ends the screen as Q would.
TEST(QueueScreen, TwentyConferencesPageAndWrap) {
  AppRig a(20);
  a.start_up();
  ScriptLine &line = a.go_remote();
  line.type("\r\rq\r");
  a.app.queue_screen();
  const auto pages = pages_seen(line.sent);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0], range(0, 14));
  EXPECT_EQ(pages[1], range(15, 19));
  EXPECT_EQ(pages[2], range(0, 14));
}

// `keys` leaves out the final Q, which the test adds. `pages` holds the numbers expected on each
// list page, in the order the pages are drawn.
struct PageCase {
  const char *name;
  int conferences;
  std::string keys;
  std::vector<std::vector<int>> pages;
};

class QueuePaging : public ::testing::TestWithParam<PageCase> {};

TEST_P(QueuePaging, ShowsThesePages) {
  const PageCase &t = GetParam();
  AppRig a(t.conferences);
  a.start_up();
  ScriptLine &line = a.go_remote();
  line.type(t.keys + "Q\r");
  a.app.queue_screen();
  EXPECT_EQ(pages_seen(line.sent), t.pages);
}

// With fifteen conferences the next page start, 15, already equals the count and wraps to 0, so no
// empty page appears. The number 15 is refused because the last one is 14. A refused -1 redraws
// the page the caller was on. After conference 17 the page start is 17 / 15 * 15 = 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueuePaging,
    ::testing::Values(
        PageCase{"FifteenEnterShowsTheFirstPageAgain", 15, "\r", {range(0, 14), range(0, 14)}},
        PageCase{"FifteenIsOutOfRangeWithFifteen", 15, "15\r", {range(0, 14), range(0, 14)}},
        PageCase{"NegativeIsOutOfRange", 20, "\r-1\r", {range(0, 14), range(15, 19), range(15, 19)}},
        PageCase{"ChoosingReturnsToThePageOfTheConference", 20, "17\rN", {range(0, 14), range(15, 19)}}),
    [](const ::testing::TestParamInfo<PageCase> &p) { return std::string(p.param.name); });

TEST(QueueScreen, ARestrictedConferenceOfWhichTheCallerIsNoMemberIsRefused) {
  AppRig a(4);
  a.start_up();
  // The store's conference 2 is the one listed and typed as number 1.
  set_member(a, 2, 0);  // Sysop Lounge is restricted
  ScriptLine &line = a.go_remote();
  line.type("1\rQ\r");
  a.app.queue_screen();
  const auto pages = pages_seen(line.sent);
  EXPECT_EQ(pages.size(), 2u);  // the list again, no conference screen
  // Only the name is hidden from a caller without access; his queue mode and the network are still
  // shown.
  EXPECT_NE(line.sent.find("1    All        Restricted                            Local"), std::string::npos)
      << line.sent;
  // The colon matters: the list's heading and its prompt also hold the word "Conference", but only
  // the conference screen follows it with a colon.
  EXPECT_EQ(line.sent.find("Conference: "), std::string::npos);
  EXPECT_EQ(a.sup_entry(2).queue_mode, 1);
}

TEST(QueueScreen, AccessRuleMembershipForRestrictedSecurityForOthers) {
  AppRig a(4);
  a.start_up();
  // A restricted conference is open to a member whatever his level; an
  // unrestricted one to callers at or above its level.
  store::UserRecord &caller = a.app.session().caller_record;
  // The access rule looks at the session's copy of the record, so the lower level is set there
  // through the reference and also written to the file, which keeps the two alike.
  caller = a.app.store().user_read(a.app.session().caller_recno);
  caller.security = 15;  // Main Board needs 10, HarborNet 20
  a.app.store().user_write(a.app.session().caller_recno, caller);
  ScriptLine &line = a.go_remote();
  line.type("Q\r");
  a.app.queue_screen();
  EXPECT_NE(line.sent.find("0    All        Main Board "), std::string::npos) << line.sent;
  EXPECT_NE(line.sent.find("1    All        Sysop Lounge "), std::string::npos);
  // Level 15 is below the 20 this conference needs, so its name gives way to "Restricted". Sysop
  // Lounge above stays open by membership alone.
  EXPECT_NE(line.sent.find("2    All        Restricted                            HarborNet"),
            std::string::npos);
  EXPECT_NE(line.sent.find("3    All        Restricted "), std::string::npos);
}

// Text with no digits counts as 0, which is a valid number, so X opens the first conference
// instead of being refused. The n then acts without ENTER, and the Q after it already answers the
// list.
TEST(QueueScreen, TextWithoutDigitsSelectsConferenceZero) {
  AppRig a(4);
  a.start_up();
  ScriptLine &line = a.go_remote();
  line.type("X\rnQ\r");
  a.app.queue_screen();
  EXPECT_NE(line.sent.find("Conference: Main Board\n\r\n\r"), std::string::npos) << line.sent;
  EXPECT_EQ(a.sup_entry(1).queue_mode, 0);
}

TEST(QueueScreen, TheConferenceScreenExactlyAndOtherKeysIgnored) {
  AppRig a(4);
  a.start_up();
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  line.type("2\r");
  // The conference screen takes single keys and passes over x, z, 1 and even the ENTER, none of
  // them echoed. The b is turned into a capital before it is echoed.
  line.type("xz1\rb");  // only b counts, as B
  line.type("4\r");
  line.type("Q\r");
  a.app.queue_screen();
  const std::string sent = line.sent;
  const std::size_t at = sent.find("Conference: ");
  ASSERT_NE(at, std::string::npos);
  // The piece compared runs from the conference heading to the next form feed, which is the list
  // clearing the screen again.
  EXPECT_EQ(sent.substr(at, sent.find("\f", at) - at),
            "Conference: HarborNet Chat <HarborNet>\n\r\n\r"
            "<A> All Messages         \n\r"
            "<B> Messages Addressed to You \n\r"
            "<C> Messages Addressed to \"All\" and You \n\r"
            "<N> No Queue             \n\r"
            "\n\r(0 used, 60 left) Command? B\n\r\n\r"
            "Highest Message: 6     \n\r"
            "Your Highest...: 3     \n\r\n\r"
            "New Last Message Read Pointer: 4\n\r\n\r");
  const store::UserConfEntry e = a.sup_entry(3);
  EXPECT_EQ(e.queue_mode, 2);
  EXPECT_EQ(e.last_read, 4);
}

// `key` picks the queue mode and `answer` is what is typed at the pointer prompt, without its
// ENTER. `mode` and `last_read` are the values expected in the record afterwards.
struct PointerCase {
  const char *name;
  std::string key;
  std::string answer;
  std::int16_t mode;
  std::int32_t last_read;
};

class PointerPrompt : public ::testing::TestWithParam<PointerCase> {};

TEST_P(PointerPrompt, StoresTheModeAndTheLimitedPointer) {
  const PointerCase &t = GetParam();
  AppRig a(4);
  a.start_up();
  ScriptLine &line = a.go_remote();
  line.type("0\r" + t.key + t.answer + "\rQ\r");
  a.app.queue_screen();
  const store::UserConfEntry e = a.sup_entry(1);
  EXPECT_EQ(e.queue_mode, t.mode);
  EXPECT_EQ(e.last_read, t.last_read);
}

// The pointer starts at 3 and the highest message is 6, so answers are held between 0 and 6.
// 99999999999 is too large for the 32-bit field and is cut to 6 before it is narrowed. An empty
// answer keeps the 3 but still stores the mode, while a typed 0 is a real value and is stored.
INSTANTIATE_TEST_SUITE_P(Cases, PointerPrompt,
                         ::testing::Values(PointerCase{"MinusFiveIsStoredAsZero", "A", "-5", 1, 0},
                                           PointerCase{"AboveTheHighestIsTheHighest", "c", "99", 3, 6},
                                           PointerCase{"FarAboveDoesNotWrap", "C", "99999999999", 3, 6},
                                           PointerCase{"EmptyKeepsThePointerModeChanged", "B", "", 2, 3},
                                           PointerCase{"DigitsUpToTheFirstOther", "a", "5x7", 1, 5},
                                           PointerCase{"ZeroIsStored", "A", "0", 1, 0}),
                         [](const ::testing::TestParamInfo<PointerCase> &p) {
                           return std::string(p.param.name);
                         });

// N returns to the list without asking for a pointer, so the Q typed next is read by the list and
// last_read stays 3.
TEST(QueueScreen, NoQueueChangesOnlyTheMode) {
  AppRig a(4);
  a.start_up();
  ScriptLine &line = a.go_remote();
  line.type("3\rNQ\r");
  a.app.queue_screen();
  EXPECT_NE(line.sent.find("Command? N\n\r\n\r"), std::string::npos);
  const store::UserConfEntry e = a.sup_entry(4);
  EXPECT_EQ(e.queue_mode, 0);
  EXPECT_EQ(e.last_read, 3);
}

TEST(QueueScreen, WhatAnotherNodeWritesWhileThePointerPromptWaitsIsKept) {
  AppRig a(4);
  a.start_up();
  ScriptLine &line = a.go_remote();
  line.type("0\rA");
  // While the caller types his pointer, reply import on another node counts
  // a waiting message for him in conference 2.
  line.then([&] {
    // A second store on the same files stands in for the other node. It writes the caller's whole
    // record after the conference screen has read it to show his pointer; saving that earlier copy
    // would put the old waiting count back.
    store::DataStore other(a.app.files(), a.bbs.main_dir);
    other.store_load();
    store::UserSupplement sup = other.usersup_read(a.app.session().caller_recno);
    sup.conferences[1].waiting = 77;
    other.usersup_write(a.app.session().caller_recno, sup);
    other.store_cleanup();
  });
  line.type("2\rQ\r");
  a.app.queue_screen();
  // The count belongs to conference 2 while the caller was changing conference 1, yet both lie in
  // the same record.
  EXPECT_EQ(a.sup_entry(2).waiting, 77);
  EXPECT_EQ(a.sup_entry(1).last_read, 2);
  EXPECT_EQ(a.sup_entry(1).queue_mode, 1);
}

// The name passes through two limits: the field keeps 40 characters, dropping the "!", and the
// list keeps 37, ending at "Much M". The network name is cut to 12 in the list only. The percent
// signs survive because names are printed as arguments, not as the format.
TEST(QueueScreen, LongNamesAreCutAndPercentSignsShownAsStored) {
  AppRig a(4);
  a.start_up();
  a.app.store().mconf_open();
  store::ConferenceRecord conf = a.app.store().mconf_read(3);
  store::set_text(conf.name,
                  "100% Pure %s Chat and Talk and Much More!");  // cut to 40 by the field
  store::set_text(conf.network_name, "InternationalNet");
  a.app.store().mconf_write(3, conf);
  a.app.store().mconf_close();
  ScriptLine &line = a.go_remote();
  line.type("2\rnQ\r");
  a.app.queue_screen();
  EXPECT_NE(line.sent.find("2    All        100% Pure %s Chat and Talk and Much M Internationa  "),
            std::string::npos)
      << line.sent;
  EXPECT_NE(line.sent.find("Conference: 100% Pure %s Chat and Talk and Much More <InternationalNet>\n\r"),
            std::string::npos);
}

TEST(QueueScreen, StoredModesOutsideTheTableShowAsNone) {
  AppRig a(4);
  a.start_up();
  store::UserSupplement sup = a.app.store().usersup_read(a.app.session().caller_recno);
  // 2 and 3 are modes with words of their own; 9 and -1 match no mode and fall to "None". Index 0
  // here is the row numbered 0.
  sup.conferences[0].queue_mode = 2;
  sup.conferences[1].queue_mode = 3;
  sup.conferences[2].queue_mode = 9;
  sup.conferences[3].queue_mode = -1;
  a.app.store().usersup_write(a.app.session().caller_recno, sup);
  ScriptLine &line = a.go_remote();
  line.type("Q\r");
  a.app.queue_screen();
  EXPECT_NE(line.sent.find("0    Your       Main"), std::string::npos) << line.sent;
  EXPECT_NE(line.sent.find("1    All & Your Sysop"), std::string::npos);
  EXPECT_NE(line.sent.find("2    None       Harbor"), std::string::npos);
  EXPECT_NE(line.sent.find("3    None       Harbor"), std::string::npos);
}

}  // namespace
}  // namespace satchel::app
