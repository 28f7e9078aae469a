// Extended replies: kludge lines at the start of a reply's text complete
// the header's To and Subject (up to the base's 30 and 40 characters) and
// leave the stored text; a From kludge counts only when it names the
// caller (or his alias where the conference allows aliases). A caller on
// plain QWK gets his text posted as he wrote it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "rep/import.h"
#include "testkit/import_rig.h"

namespace satchel::rep {
namespace {

using testing::ImportRig;
using testing::qwk_text;
using testing::ReplySpec;

const std::string kLongTo = "Harriet Montgomery Wellingtons";
const std::string kSubject40 = "Forty characters of subject, every one!!";

// The stored form of lines: each ended by a NUL.
std::string stored(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) {
    s += l + '\0';
  }
  return s;
}

ReplySpec long_reply(const std::vector<std::string> &lines) {
  ReplySpec r;
  r.to = kLongTo.substr(0, 25);
  r.subject = kSubject40.substr(0, 25);
  r.text = qwk_text(lines);
  return r;
}

struct KludgeCase {
  const char *name;
  store::PacketKind kind;
  ReplySpec reply;
  int conference;
  std::string to;       // as posted
  std::string from;     // as posted
  std::string subject;  // as posted
  std::string text;     // as stored
};

void PrintTo(const KludgeCase &c, std::ostream *os) { *os << c.name; }

class Kludges : public ::testing::TestWithParam<KludgeCase> {};

TEST_P(Kludges, CompleteTheHeaderAndLeaveTheText) {
  const KludgeCase &t = GetParam();
  ASSERT_EQ(kLongTo.size(), 30u);
  ASSERT_EQ(kSubject40.size(), 40u);
  ImportRig rig;
  rig.session.packet_kind = t.kind;
  ReplySpec r = t.reply;
  r.conference = t.conference;
  const std::string shown = rig.import({r});
  const auto headers = rig.headers(t.conference);
  ASSERT_EQ(headers.size(), 1u) << shown;
  EXPECT_EQ(store::get_text(headers[0].to), t.to);
  EXPECT_EQ(store::get_text(headers[0].from), t.from);
  EXPECT_EQ(store::get_text(headers[0].subject), t.subject);
  EXPECT_EQ(rig.stored(t.conference, headers[0]).text, t.text);
  // The caller's listing shows what was posted.
  EXPECT_NE(shown.find(t.subject), std::string::npos) << shown;
}

ReplySpec from_kludge(const std::string &from_header, const std::string &from_kludge) {
  ReplySpec r;
  r.from = from_header;
  r.text = qwk_text({"From: " + from_kludge, "", "Hi."});
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Kludges,
    ::testing::Values(
        KludgeCase{"ToAndSubjectWithTheEmptyLine", store::PacketKind::qwke,
                   long_reply({"To: " + kLongTo, "Subject: " + kSubject40, "", "Hello.", "", "Bye."}), 0,
                   kLongTo, "JOHN SMITH", kSubject40, stored({"Hello.", " ", "Bye."})},
        KludgeCase{"WithoutTheEmptyLine", store::PacketKind::qwke,
                   long_reply({"Subject: " + kSubject40, "Hello."}), 0, "Harriet Montgomery Wellin",
                   "JOHN SMITH", kSubject40, stored({"Hello."})},
        // The header holds exactly 25: the kludge adds nothing, and goes.
        KludgeCase{"ExactlyTwentyFive", store::PacketKind::qwke,
                   long_reply({"Subject: " + kSubject40.substr(0, 25), "", "Hello."}), 0,
                   "Harriet Montgomery Wellin", "JOHN SMITH", kSubject40.substr(0, 25), stored({"Hello."})},
        // Over what the base holds: cut there.
        KludgeCase{"CutToWhatTheBaseHolds", store::PacketKind::qwke,
                   long_reply({"Subject: " + kSubject40 + "and more", "", "Hello."}), 0,
                   "Harriet Montgomery Wellin", "JOHN SMITH", kSubject40, stored({"Hello."})},
        // Text that only looks like a kludge: it does not complete the
        // header's subject, so it is the writer's and stays.
        KludgeCase{"ALineThatDoesNotCompleteTheHeaderStays", store::PacketKind::qwke,
                   [] {
                     ReplySpec r;
                     r.subject = "Re: Question";
                     r.text = qwk_text({"Subject: something else", "", "Hello."});
                     return r;
                   }(),
                   0, "MARY JONES", "JOHN SMITH", "Re: Question",
                   stored({"Subject: something else", " ", "Hello."})},
        // Plain QWK: the text as written, the header's 25 characters.
        KludgeCase{"PlainQwkPostsTheTextAsWritten", store::PacketKind::qwk,
                   long_reply({"Subject: " + kSubject40, "", "Hello."}), 0, "Harriet Montgomery Wellin",
                   "JOHN SMITH", kSubject40.substr(0, 25), stored({"Subject: " + kSubject40, " ", "Hello."})},
        // From: a longer name that begins with the caller's is not his;
        // the kludge is ignored and the header's sender, the caller, stays.
        KludgeCase{"AFromNamingSomebodyElseIsIgnored", store::PacketKind::qwke,
                   from_kludge("JOHN SMITH", "John Smithson-Worthington Jr"), 0, "MARY JONES", "JOHN SMITH",
                   "Hello", stored({"Hi."})},
        // His alias, where the conference allows aliases.
        KludgeCase{"HisAliasWhereAliasesAreOn", store::PacketKind::qwke, from_kludge("Skipper", "Skipper"), 6,
                   "MARY JONES", "Skipper", "Hello", stored({"Hi."})}),
    [](const ::testing::TestParamInfo<KludgeCase> &p) { return std::string(p.param.name); });

// The duplicate table holds the text as stored: the same text sent again
// later without its kludge lines is a duplicate.
TEST(Kludges, TheDuplicateCheckIsOnTheStoredText) {
  ImportRig rig;
  rig.session.packet_kind = store::PacketKind::qwke;
  ReplySpec plain;
  plain.text = qwk_text({"Hello."});
  rig.import({long_reply({"To: " + kLongTo, "Subject: " + kSubject40, "", "Hello."})});
  const std::string shown = rig.import({plain});
  EXPECT_NE(shown.find("<Duplicate Message>"), std::string::npos) << shown;
  EXPECT_EQ(rig.headers(0).size(), 1u);
}

}  // namespace
}  // namespace satchel::rep
