/*
 * Tables of cases check the kludge lines and the conference flags against strings written out by
 * hand, and a last test checks the posting rule. The functions need no set-up, so each case is
 * just its arguments and the expected result.
 */
#include "qwk/qwke.h"

#include <gtest/gtest.h>

#include <string>

namespace satchel::qwk {
namespace {

const std::string k25(25, 'n');
// The differing last character shows whether the whole value came through: a cut at 25 would lose
// the X.
const std::string k26 = std::string(25, 'n') + "X";
const std::string k40 = std::string(39, 's') + "Z";

TEST(QwkeKludges, OnlyValuesLongerThanTheHeaderFieldGetALineThenOneEmptyLine) {
  struct Case {
    const char *what;
    std::string to, from, subject;
    std::string expected;
  };
  // Kept as a string of its own because a hex escape takes in any hex digits that follow it.
  const std::string E = "\xE3";
  const Case cases[] = {
      {"all fit", "All", "John Smith", "Hello", ""},
      {"exactly 25 fits", k25, k25, k25, ""},
      {"25 and trailing blanks fits", k25 + "   ", "A", "B", ""},
      {"26 in To", k26, "A", "B", "To: " + k26 + E + E},
      {"26 in From", "A", k26, "B", "From: " + k26 + E + E},
      {"40 in Subject", "A", "B", k40, "Subject: " + k40 + E + E},
      {"all three, in order", k26, k26 + "Y", k40,
       "To: " + k26 + E + "From: " + k26 + "Y" + E + "Subject: " + k40 + E + E},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(qwke_kludges(c.to, c.from, c.subject), c.expected) << c.what;
  }
}

// The other fields stay zero, so a case varies only the three settings that the flags are made
// from.
store::ConferenceRecord conference(int no_private, int no_public, int net_mail) {
  store::ConferenceRecord record{};
  record.no_private = static_cast<std::int16_t>(no_private);
  record.no_public = static_cast<std::int16_t>(no_public);
  record.net_mail = static_cast<std::int16_t>(net_mail);
  return record;
}

TEST(QwkeReaderArea, FlagsFollowTheSelectionAndTheConferencesRules) {
  constexpr auto N = store::QueueMode::none;
  constexpr auto A = store::QueueMode::all;
  constexpr auto Y = store::QueueMode::yours;
  constexpr auto G = store::QueueMode::all_and_yours;
  struct Case {
    const char *what;
    ReaderArea area;
    store::ConferenceRecord conference;
    const char *flags;
  };
  // An area is given as number, selection, may_post and aliases. The last case fixes the order of
  // the letters: selection, posting rule, N, then A.
  const Case cases[] = {
      {"not queued, anything goes", {0, N, true, false}, conference(0, 0, 0), "X"},
      {"all", {1, A, true, false}, conference(0, 0, 0), "aX"},
      {"yours", {2, Y, true, false}, conference(0, 0, 0), "pX"},
      {"all and yours", {3, G, true, false}, conference(0, 0, 0), "gX"},
      {"no private: public only", {4, A, true, false}, conference(1, 0, 0), "aO"},
      {"no public: private only", {5, A, true, false}, conference(0, 1, 0), "aP"},
      {"neither may be posted", {6, A, true, false}, conference(1, 1, 0), "aR"},
      {"he may not post", {7, Y, false, false}, conference(0, 0, 0), "pR"},
      {"network mail", {8, A, true, false}, conference(0, 0, 1), "aXN"},
      {"aliases", {9, G, true, true}, conference(0, 1, 1), "gPNA"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(reader_area_flags(c.area, c.conference), c.flags) << c.what;
  }
}

TEST(QwkeReaderArea, PostingFollowsMembershipInARestrictedConferenceAndSecurityElsewhere) {
  store::ConferenceRecord open{};
  open.post_security = 20;
  // The copy keeps the posting level of 20. A member with security 0 passes and a stranger with
  // 100 does not, so the level plays no part here.
  store::ConferenceRecord restricted = open;
  restricted.restricted = 1;
  store::UserConfEntry member{};
  member.member = 1;
  store::UserConfEntry stranger{};
  // The level itself is enough; one below it is refused.
  EXPECT_TRUE(caller_may_post(open, stranger, 20));
  EXPECT_FALSE(caller_may_post(open, stranger, 19));
  EXPECT_TRUE(caller_may_post(restricted, member, 0));
  EXPECT_FALSE(caller_may_post(restricted, stranger, 100));
}

}  // namespace
}  // namespace satchel::qwk
