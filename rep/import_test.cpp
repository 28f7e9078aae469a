// Reply import on hand-built reply files: which conference a reply goes to,
// the listing line and the five rejection notes in their order, control
// addressees, the text conversion and how texts are stored, the
// network-mail rule, duplicates, and what a posted reply writes into the
// message base, the counters and the callers log.
#include "rep/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "testkit/import_rig.h"

namespace satchel::rep {
namespace {

using testing::ImportRig;
using testing::qwk_text;
using testing::ReplySpec;

ReplySpec reply_in(int conference, const std::string &text = qwk_text({"Hello Mary."})) {
  ReplySpec r;
  r.conference = conference;
  r.text = text;
  return r;
}

// What the caller was shown, without its colour sequences.
std::string plain(const std::string &shown) {
  std::string s;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\x1b') {
      i = shown.find('m', i);
      continue;
    }
    s += shown[i];
  }
  return s;
}

// The colour (0-15) the local screen shows `text` in (for a caller with
// ANSI); -1 when it shows nowhere.
int colour_of(const ImportRig &rig, const std::string &text) {
  for (int r = 1; r <= 23; ++r) {
    const std::size_t at = rig.kit.row(r).find(text);
    if (at != std::string::npos) {
      return rig.kit.attr(r, static_cast<int>(at) + 1) & 0x0F;
    }
  }
  return -1;
}

// ---- pieces ----

TEST(ImportPieces, NamesAreCapitalisedWordByWord) {
  EXPECT_EQ(capitalize_name("JOHN SMITH"), "John Smith");
  EXPECT_EQ(capitalize_name("qmail"), "Qmail");
  EXPECT_EQ(capitalize_name("mARY  o'NEIL-jones"), "Mary  O'neil-jones");
  // Letters above 127 keep their case.
  EXPECT_EQ(capitalize_name("\x8E\x8E a"), "\x8E\x8E A");
}

TEST(ImportPieces, FieldsAreTrimmedTextAndLeadingNumbers) {
  EXPECT_EQ(field_text("  Hi there   ", 13), "Hi there");
  EXPECT_EQ(field_text("ab\0cd", 5), "ab");
  EXPECT_EQ(field_text("     ", 5), "");
  // Control bytes are blanks, then trimmed; code page 437 letters stay.
  EXPECT_EQ(field_text("\x1b[2JRe:\tM\x81"
                       "ller\x08\x7f",
                       16),
            "[2JRe: M\x81"
            "ller");
  EXPECT_EQ(field_number("3      ", 7), 3);
  EXPECT_EQ(field_number("   42x1", 7), 42);
  EXPECT_EQ(field_number("-5     ", 7), 0);
  EXPECT_EQ(field_number("999999", 6), 999999);
}

TEST(ImportPieces, TheConferenceComesFromNumberWhenConferenceHoldsABlank) {
  struct Case {
    std::uint8_t lo, hi;
    const char *number;
    std::int64_t expected;
  };
  for (const Case &t : std::vector<Case>{{' ', ' ', "3      ", 3},
                                         {' ', 0, "12     ", 12},
                                         {5, ' ', "  7    ", 7},
                                         {5, 0, "3      ", 5},
                                         {0x34, 0x12, "1      ", 0x1234}}) {
    std::uint8_t block[128] = {};
    std::memcpy(block + 1, t.number, 7);
    block[123] = t.lo;
    block[124] = t.hi;
    EXPECT_EQ(reply_conference(block), t.expected) << t.number;
  }
}

std::string convert(const std::string &qwk, std::size_t limit = kMaxStoredText) {
  std::vector<std::uint8_t> out(40000);
  TextConverter c(out.data(), limit);
  c.feed(reinterpret_cast<const std::uint8_t *>(qwk.data()), qwk.size());
  return {reinterpret_cast<const char *>(out.data()), c.length()};
}

TEST(ImportPieces, TextBecomesLinesOfAtMost127CharactersEachEndedByANul) {
  EXPECT_EQ(convert("Hi\xE3\xE3"), std::string("Hi\0 \0", 5));
  const std::string x300(300, 'x');
  EXPECT_EQ(convert(x300 + "\xE3"),
            std::string(127, 'x') + '\0' + std::string(127, 'x') + '\0' + std::string(46, 'x') + '\0');
  // Without a line end the last 46 are dropped.
  EXPECT_EQ(convert(x300 + "   "), std::string(127, 'x') + '\0' + std::string(127, 'x') + '\0');
  // A NUL adds nothing; the blanks after the last line end are dropped.
  EXPECT_EQ(convert(std::string("a\0b\xE3   ", 7)), std::string("ab\0", 3));
}

TEST(ImportPieces, ATextPastTheLimitIsCutAtAWholeLine) {
  std::string qwk;
  for (int i = 0; i < 10; ++i) {
    qwk += "line " + std::to_string(i) + "\xE3";  // 7 bytes each in line form
  }
  const std::string out = convert(qwk, 30);
  EXPECT_EQ(out, std::string("line 0\0line 1\0line 2\0line 3\0", 28));
  // Once cut, nothing more is taken, however long the lines that follow.
  const std::string after = convert(qwk + std::string(1000, 'x') + "\xE3" + std::string(300, 'y'), 30);
  EXPECT_EQ(after, out);
}

TEST(ImportPieces, TheNetworkAddressLineFillsTheDestination) {
  struct Case {
    std::string first;
    bool taken;
    int zone, net, node, point;
  };
  for (const Case &t : std::vector<Case>{{"->1:234/56", true, 1, 234, 56, 0},
                                         {"->1:234/56.7", true, 1, 234, 56, 7},
                                         {"->2:250/1", true, 2, 250, 1, 0},
                                         {"->1234/56", false, 0, 0, 0, 0},
                                         {"->1:23456", false, 0, 0, 0, 0},
                                         {"-> 1:234/56", true, 1, 234, 56, 0},
                                         // 16-bit fields keep the low 16 bits of the number read;
                                         // a tab is not a blank here.
                                         {"->70000:65537/-1.99999999999999", true, 4464, 1, -1, 16383},
                                         {"->\t1:2/3", true, 0, 2, 3, 0},
                                         {"1:234/56", false, 0, 0, 0, 0}}) {
    std::string text = t.first + '\0' + "Hello" + '\0';
    store::MessageHeader h{};
    const std::size_t n = apply_net_address(reinterpret_cast<std::uint8_t *>(text.data()), text.size(), h);
    if (t.taken) {
      EXPECT_EQ(text.substr(0, n), std::string("Hello\0", 6)) << t.first;
      EXPECT_EQ(h.private_, 1) << t.first;
    } else {
      EXPECT_EQ(n, text.size()) << t.first;
      EXPECT_EQ(h.private_, 0) << t.first;
    }
    EXPECT_EQ(h.dest_zone, t.zone) << t.first;
    EXPECT_EQ(h.dest_net, t.net) << t.first;
    EXPECT_EQ(h.dest_node, t.node) << t.first;
    EXPECT_EQ(h.dest_point, t.point) << t.first;
  }
  // The ':' and '/' must be on the first line.
  std::string text = std::string("->1\0:234/56\0", 12);
  store::MessageHeader h{};
  EXPECT_EQ(apply_net_address(reinterpret_cast<std::uint8_t *>(text.data()), text.size(), h), text.size());
}

// ---- the import ----

TEST(Import, APostedReplyWritesHeaderIndexTextCountersAndLog) {
  ImportRig rig;
  // Message 1 of Main Board, by Mary, which the reply answers.
  store::MessageHeader question{};
  store::set_text(question.from, "MARY JONES");
  store::set_text(question.to, "JOHN SMITH");
  const char first[] = "Question\0";
  rig.store.mconf_open();
  ASSERT_EQ(rig.store.add_message(1, question, first, sizeof first - 1, 0), 1);
  rig.store.mconf_close();

  ReplySpec r = reply_in(0, qwk_text({"Hi", ""}));
  r.status = '*';
  r.reference = "1";
  r.from = "john smith";
  r.to = "mary jones";
  r.subject = "  Re: Question  ";
  const std::string shown = rig.import({r});
  EXPECT_EQ(shown, "   0 Main Board   P To: Mary Jones                Re: Question\n");

  const auto headers = rig.headers(0);
  ASSERT_EQ(headers.size(), 2u);
  const store::MessageHeader &h = headers[1];
  EXPECT_EQ(std::string(h.date, 15), std::string("12-16-26 13:30\0", 15));
  // Names as the BBS keeps them: this BBS keeps them in upper case.
  EXPECT_EQ(store::get_text(h.from), "JOHN SMITH");
  EXPECT_EQ(store::get_text(h.to), "MARY JONES");
  EXPECT_EQ(store::get_text(h.subject), "Re: Question");
  EXPECT_EQ(h.net_flag, 0);
  EXPECT_EQ(h.has_reply, 0);
  EXPECT_EQ(h.private_, 1);
  EXPECT_EQ(h.deleted, 0);
  EXPECT_EQ(h.received, 0);
  EXPECT_EQ(h.dest_zone, 0);
  EXPECT_EQ(h.number, 2);
  EXPECT_EQ(h.reply_to, 1);
  EXPECT_EQ(h.attachment[0], '\0');
  // The answered message is marked.
  EXPECT_EQ(headers[0].has_reply, 1);

  const auto index = rig.index(0);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[1].from_crc, store::crc32_string("JOHN SMITH"));
  EXPECT_EQ(index[1].to_crc, store::crc32_string("MARY JONES"));
  EXPECT_EQ(index[1].number, 2);
  EXPECT_EQ(index[1].reply_to, 1);

  // "Hi" and an empty line: five bytes, stored plain (LZSS is no shorter).
  const auto text = rig.stored(0, h);
  EXPECT_EQ(text.kind, 0);
  EXPECT_EQ(text.data, std::string("\x48\x69\x00\x20\x00", 5));

  EXPECT_EQ(rig.conference(0).high_msg, 2);
  EXPECT_EQ(rig.system().msgs_today, 6);
  EXPECT_EQ(rig.user(1).messages, 1);
  EXPECT_EQ(rig.sup(2, 0).waiting, 1);
  EXPECT_EQ(rig.first[0], 2);
  EXPECT_EQ(rig.last[0], 2);
  EXPECT_EQ(rig.callers_log(), "    Entered message 2 in Main Board.\r\n");
}

// A caller's escape sequences, backspaces and bells in the header fields
// reach neither his screen nor the base: each control byte is a blank, so
// the subject cannot move the cursor over the listing. The text keeps its
// colour sequences.
TEST(Import, ControlBytesInTheHeaderFieldsAreBlanksOnScreenAndInTheBase) {
  ImportRig rig;
  ReplySpec r = reply_in(0, qwk_text({"\x1b[1;31mRed", ""}));
  r.from = "john smith\x07";
  r.to = "mary\x08jones";
  r.subject =
      "Hi\x1b[1A\x1b[2K\x9b"
      "2Jyou";
  const std::string shown = rig.import({r});
  EXPECT_EQ(plain(shown),
            "   0 Main Board     To: Mary Jones                Hi [1A [2K\x9b"
            "2Jyou\n");
  const auto headers = rig.headers(0);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(store::get_text(headers[0].from), "JOHN SMITH");
  EXPECT_EQ(store::get_text(headers[0].to), "MARY JONES");
  EXPECT_EQ(store::get_text(headers[0].subject),
            "Hi [1A [2K\x9b"
            "2Jyou");
  const auto text = rig.stored(0, headers[0]);
  ASSERT_EQ(text.kind, 0);
  EXPECT_EQ(text.data, std::string("\x1b[1;31mRed\0 \0", 13));
}

TEST(Import, RepliesGoToTheirConferencesAndOutOfRangeOnesAreRefusedWithANote) {
  ImportRig rig;
  ReplySpec by_number = reply_in(0);
  by_number.conference_blank = true;
  by_number.number = "3";
  ReplySpec too_far = reply_in(ImportRig::kConferences, qwk_text({std::string(300, 'z')}));
  ReplySpec far_by_number = reply_in(0);
  far_by_number.conference_blank = true;
  far_by_number.number = "7";
  ReplySpec after = reply_in(6);
  after.subject = "Last";
  const std::string shown = rig.import({by_number, too_far, far_by_number, after});
  EXPECT_EQ(shown,
            "   3 No Private     To: Mary Jones                Hello\n"
            "   7                To: Mary Jones                Hello\n"
            "     <No such conference>\n"
            "   7                To: Mary Jones                Hello\n"
            "     <No such conference>\n"
            "   6 Alias Corner   To: Mary Jones                Last\n");
  // The callers log and the sysop's log say what was not posted.
  const std::string log = rig.callers_log();
  std::size_t missing = 0;
  const std::string line = "    Tried to enter a message in conference 7, which does not exist.\r\n";
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
    ++missing;
  }
  EXPECT_EQ(missing, 2u) << log;
  std::size_t warned = 0;
  for (const std::string &e : rig.kit.m->sysop_log.entries()) {
    warned += e.find(
                  "warning: reply from JOHN SMITH to conference 7 not posted: the BBS has conferences 0 to 6 "
                  "only") != std::string::npos
                  ? 1
                  : 0;
  }
  EXPECT_EQ(warned, 2u);
  EXPECT_EQ(rig.headers(3).size(), 1u);
  EXPECT_EQ(rig.headers(6).size(), 1u);
  EXPECT_EQ(rig.headers(0).size(), 0u);
  EXPECT_EQ(rig.first[3], 1);
  EXPECT_EQ(rig.first[6], 1);
  EXPECT_EQ(rig.first[0], -1);
}

// Replies back and forth between conferences: each lands in its own
// conference with header n, index entry n and its text in step, every one
// is counted and logged in order, and once the import is over it holds none
// of the files it wrote open.
TEST(Import, RepliesBackAndForthBetweenConferencesLandInStepAndLeaveNoFileOpen) {
  ImportRig rig;
  const std::vector<int> order = {0, 3, 6, 0, 3, 0};
  std::vector<ReplySpec> replies;
  for (std::size_t i = 0; i < order.size(); ++i) {
    replies.push_back(reply_in(order[i], qwk_text({"Reply " + std::to_string(i)})));
  }
  rig.import(replies);

  const char *names[] = {"Main Board", "", "", "No Private", "", "", "Alias Corner"};
  std::string log;
  std::vector<std::size_t> seen(ImportRig::kConferences, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int c = order[i];
    const std::size_t n = ++seen[static_cast<std::size_t>(c)];
    log += "    Entered message " + std::to_string(n) + " in " + names[c] + ".\r\n";
    const auto headers = rig.headers(c);
    const auto index = rig.index(c);
    ASSERT_GE(headers.size(), n);
    ASSERT_GE(index.size(), n);
    EXPECT_EQ(headers[n - 1].number, static_cast<std::int32_t>(n));
    EXPECT_EQ(index[n - 1].number, static_cast<std::int32_t>(n));
    EXPECT_EQ(rig.stored(c, headers[n - 1]).text, "Reply " + std::to_string(i) + std::string(1, '\0'));
  }
  for (const int c : {0, 3, 6}) {
    EXPECT_EQ(rig.headers(c).size(), seen[static_cast<std::size_t>(c)]);
    EXPECT_EQ(rig.index(c).size(), seen[static_cast<std::size_t>(c)]);
    EXPECT_EQ(rig.conference(c).high_msg, static_cast<std::int32_t>(seen[static_cast<std::size_t>(c)]));
  }
  EXPECT_EQ(rig.callers_log(), log);
  EXPECT_EQ(rig.system().msgs_today, 5 + 6);
  EXPECT_EQ(rig.user(1).messages, 6);

  for (const std::string file : {"MWORK/M0001.PTR", "MWORK/M0001.IDX", "MWORK/M0004.PTR", "MWORK/M0007.IDX",
                                 "SYSDAT1.DAT", "NODE1/NWORK/CALLERS.LOG"}) {
    platform::DosError error{};
    EXPECT_NE(platform::DosFile::open(*rig.kit.m, rig.tree.host(file), "r+b", platform::kDenyAll, &error),
              nullptr)
        << file;
  }
}

struct RejectCase {
  const char *name;
  int conference;
  char status;
  const char *from;
  const char *note;  // null: posted
};

class Rejections : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejections, TheFirstRuleBrokenGivesItsNoteAndNothingIsWritten) {
  const RejectCase &t = GetParam();
  ImportRig rig;
  ReplySpec r = reply_in(t.conference);
  r.status = t.status;
  r.from = t.from;
  const std::string shown = rig.import({r});
  const std::size_t end_of_listing = shown.find('\n') + 1;
  if (t.note != nullptr) {
    EXPECT_EQ(shown.substr(end_of_listing), t.note);
    EXPECT_EQ(rig.headers(t.conference).size(), 0u);
    EXPECT_EQ(rig.conference(t.conference).high_msg, 0);
    EXPECT_EQ(rig.system().msgs_today, 5);
    // Why, in the callers log and the sysop's log: the note's words.
    const std::string note = t.note;
    const std::string why = note.substr(note.find('<') + 1, note.rfind('>') - note.find('<') - 1);
    const std::string conf(store::get_text(rig.conference(t.conference).name));
    EXPECT_EQ(rig.callers_log(), "    Refused a message in " + conf + ": " + why + "\r\n");
    const std::vector<std::string> &log = rig.kit.m->sysop_log.entries();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string &e) {
      return e.find("warning: reply from ") != std::string::npos &&
             e.find(" in " + conf + " not posted: " + why) != std::string::npos;
    })) << why;
  } else {
    EXPECT_EQ(shown.substr(end_of_listing), "");
    EXPECT_EQ(rig.headers(t.conference).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rejections,
    ::testing::Values(
        // Another name: the netstatus note even where the conference's rules
        // are broken too.
        RejectCase{"AnotherName", 0, ' ', "MARY JONES", "     <You do NOT have netstatus.>\n"},
        RejectCase{"AnotherNameInRestricted", 1, '*', "MARY JONES", "     <You do NOT have netstatus.>\n"},
        RejectCase{"Restricted", 1, ' ', "JOHN SMITH", "     <PUBLIC message in a private conference.>\n"},
        RejectCase{"SecurityTooLow", 2, ' ', "JOHN SMITH", "     <Security level too low for conference.>\n"},
        RejectCase{"PrivateInNoPrivate", 3, '*', "JOHN SMITH",
                   "     <No PRIVATE message in that conference.>\n"},
        RejectCase{"ReceivedPrivateInNoPrivate", 3, '+', "JOHN SMITH",
                   "     <No PRIVATE message in that conference.>\n"},
        RejectCase{"PublicInNoPublic", 4, ' ', "JOHN SMITH",
                   "      <No PUBLIC message in that conference.>\n"},
        RejectCase{"ReadPublicInNoPublic", 4, '-', "JOHN SMITH",
                   "      <No PUBLIC message in that conference.>\n"},
        RejectCase{"OtherStatusEscapesNoPublic", 4, '`', "JOHN SMITH", nullptr},
        RejectCase{"PrivateInNoPublic", 4, '*', "JOHN SMITH", nullptr},
        RejectCase{"PublicInNoPrivate", 3, ' ', "JOHN SMITH", nullptr},
        // The alias passes only where the system and the conference allow it.
        RejectCase{"AliasWhereAllowed", 6, ' ', "SKIPPER", nullptr},
        RejectCase{"AliasElsewhere", 0, ' ', "Skipper", "     <You do NOT have netstatus.>\n"}),
    [](const ::testing::TestParamInfo<RejectCase> &p) { return std::string(p.param.name); });

TEST(Import, NetstatusLetsTheCallerPostUnderAnyName) {
  ImportRig rig;
  rig.store.user_update(1, [](store::UserRecord &u) { u.netstatus = 1; });
  ReplySpec r = reply_in(0);
  r.from = "Someone Else";
  const std::string shown = rig.import({r});
  EXPECT_EQ(shown, "   0 Main Board     To: Mary Jones                Hello\n");
  ASSERT_EQ(rig.headers(0).size(), 1u);
  EXPECT_EQ(store::get_text(rig.headers(0)[0].from), "Someone Else");
  // Nobody of that name is counted; Mary's waiting count still is.
  EXPECT_EQ(rig.user(1).messages, 0);
  EXPECT_EQ(rig.sup(2, 0).waiting, 1);
}

// After the counters of a posted reply the caller's record is in memory
// again, as the file holds it: read back when another user was counted,
// as the count wrote it when the caller himself was.
TEST(Import, TheCallersRecordIsInMemoryAfterEveryReply) {
  ImportRig rig;
  rig.store.user_update(1, [](store::UserRecord &u) { u.netstatus = 1; });
  ReplySpec as_mary = reply_in(0);
  as_mary.from = "Mary Jones";
  as_mary.to = "All";
  rig.import({as_mary});
  EXPECT_EQ(rig.user(2).messages, 1);
  EXPECT_EQ(store::get_text(rig.session.caller_record.name), "JOHN SMITH");
  EXPECT_EQ(rig.session.caller_record.messages, 0);

  rig.import({reply_in(0, qwk_text({"Another text."}))});
  EXPECT_EQ(rig.user(1).messages, 1);
  EXPECT_EQ(store::get_text(rig.session.caller_record.name), "JOHN SMITH");
  EXPECT_EQ(rig.session.caller_record.messages, 1);
}

// Membership of a restricted conference is taken from the file as it is
// when the reply comes: another node's change between imports counts.
TEST(Import, MembershipOfARestrictedConferenceIsReadForEachReply) {
  ImportRig rig;
  const auto set_member = [&rig](std::int16_t member) {
    std::string sup = rig.tree.read("MWORK/USERS.SUP");
    const std::size_t at = static_cast<std::size_t>(1) * 10 + offsetof(store::UserConfEntry, member);
    sup[at] = static_cast<char>(member);
    sup[at + 1] = 0;
    rig.tree.write("MWORK/USERS.SUP", sup);
  };
  set_member(1);
  EXPECT_EQ(rig.import({reply_in(1)}), "   1 Restricted     To: Mary Jones                Hello\n");
  EXPECT_EQ(rig.headers(1).size(), 1u);
  set_member(0);
  EXPECT_EQ(rig.import({reply_in(1, qwk_text({"Again."}))}),
            "   1 Restricted     To: Mary Jones                Hello\n"
            "     <PUBLIC message in a private conference.>\n");
  EXPECT_EQ(rig.headers(1).size(), 1u);
}

TEST(Import, RepliesToTheMailDoorAreControlMessagesAndNeverPosted) {
  ImportRig rig;
  std::vector<ReplySpec> replies;
  for (const char *to : {"QMAIL", "satchel", " DoveTail "}) {
    ReplySpec r = reply_in(0);
    r.to = to;
    r.subject = "ADD";
    replies.push_back(r);
  }
  ReplySpec door = reply_in(6);
  door.to = "Satchel Door";
  door.subject = "ADD";
  replies.push_back(door);
  const std::string shown = rig.import(replies);
  EXPECT_EQ(rig.headers(0).size(), 0u);
  EXPECT_EQ(rig.conference(0).high_msg, 0);
  EXPECT_EQ(rig.sup(1, 0).queue_mode, 1);
  EXPECT_NE(shown.find("Conference # 1 is added\n"), std::string::npos) << shown;
  // Two words are an ordinary addressee: posted in conference 6.
  ASSERT_EQ(rig.headers(6).size(), 1u);
  EXPECT_EQ(store::get_text(rig.headers(6)[0].to), "Satchel Door");
  EXPECT_EQ(rig.sup(1, 6).queue_mode, 0);
  EXPECT_EQ(rig.callers_log(), "    Entered message 1 in Alias Corner.\r\n");
}

TEST(Import, ControlMessagesObeyTheConferenceRulesToo) {
  ImportRig rig;
  ReplySpec r = reply_in(1);
  r.to = "QMAIL";
  r.subject = "ADD";
  const std::string shown = rig.import({r});
  EXPECT_NE(shown.find("<PUBLIC message in a private conference.>"), std::string::npos);
  EXPECT_EQ(rig.sup(1, 1).queue_mode, 0);
}

TEST(Import, LongLinesAreSplitAnd300CharactersWithoutALineEndLoseTheirTail) {
  ImportRig rig;
  const std::string x300(300, 'x');
  std::string y300(300, 'y');
  ReplySpec ended = reply_in(0, x300 + "\xE3");
  ReplySpec unended = reply_in(0, "short\xE3" + y300);
  rig.import({ended, unended});
  const auto headers = rig.headers(0);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(rig.stored(0, headers[0]).text,
            std::string(127, 'x') + '\0' + std::string(127, 'x') + '\0' + std::string(46, 'x') + '\0');
  EXPECT_EQ(rig.stored(0, headers[1]).text,
            std::string("short\0", 6) + std::string(127, 'y') + '\0' + std::string(127, 'y') + '\0');
}

// Lines of pseudo-random words, so that LZSS finds something but not much.
std::vector<std::string> wordy_lines(std::size_t bytes, unsigned seed, int vocabulary) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < vocabulary; ++i) {
    std::string w;
    const int n = 3 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) {
      w += static_cast<char>('a' + rng() % 26);
    }
    words.push_back(w);
  }
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < bytes) {
    std::string line;
    while (line.size() < 70) {
      line += words[rng() % words.size()] + ' ';
    }
    total += line.size() + 1;
    lines.push_back(line);
  }
  return lines;
}

std::string line_form(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) {
    s += l + '\0';
  }
  return s;
}

std::size_t stream_length(const std::string &text) {
  std::vector<std::uint8_t> out(codec::lzss_compress_bound(static_cast<std::uint16_t>(text.size())));
  std::vector<std::uint8_t> w(codec::kLzssCompressWork);
  return static_cast<std::size_t>(codec::lzss_compress(reinterpret_cast<const std::uint8_t *>(text.data()),
                                                       static_cast<std::uint16_t>(text.size()), out.data(),
                                                       w.data()));
}

TEST(Import, TextsAreStoredLzssOnlyWhenTheStreamIsShorterAndReadsBack) {
  ImportRig rig;
  struct Case {
    const char *name;
    std::vector<std::string> lines;
    std::uint16_t kind;
  };
  std::vector<Case> cases;
  // Compresses well: stored LZSS.
  cases.push_back({"Repetitive", std::vector<std::string>(100, "the same line again and again"), 1});
  // Does not compress: plain.
  {
    std::mt19937 rng(7);
    std::string noise;
    for (int i = 0; i < 120; ++i) {
      noise += static_cast<char>(33 + rng() % 90);
    }
    cases.push_back({"Noise", {noise}, 0});
  }
  // A stream shorter than the text but longer than 17,000 bytes: the base's
  // readers would not expand it, so plain.
  cases.push_back({"LongStream", wordy_lines(30000, 3, 4000), 0});
  // A text of 36,864 bytes or more: the expander would give one blank line
  // for it however small its stream, so plain.
  cases.push_back({"LongText", wordy_lines(37500, 5, 20), 0});
  // The same kind of text below that size: LZSS.
  cases.push_back({"ShorterText", wordy_lines(30000, 5, 20), 1});

  // The premises, from the codec itself.
  const std::string long_stream = line_form(cases[2].lines);
  ASSERT_LT(stream_length(long_stream), long_stream.size());
  ASSERT_GT(stream_length(long_stream), kMaxStoredStream);
  const std::string long_text = line_form(cases[3].lines);
  ASSERT_GE(long_text.size(), 36864u);
  ASSERT_LT(long_text.size(), 40000u);
  ASSERT_LT(stream_length(long_text), kMaxStoredStream);

  std::vector<ReplySpec> replies;
  for (const Case &c : cases) {
    replies.push_back(reply_in(0, qwk_text(c.lines)));
  }
  rig.import(replies);
  const auto headers = rig.headers(0);
  ASSERT_EQ(headers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto text = rig.stored(0, headers[i]);
    EXPECT_EQ(text.kind, cases[i].kind) << cases[i].name;
    EXPECT_EQ(text.text, line_form(cases[i].lines)) << cases[i].name;
    if (text.kind == 1) {
      EXPECT_LT(text.length, line_form(cases[i].lines).size()) << cases[i].name;
    }
  }
}

TEST(Import, ATextPastTheBufferIsCutAtAWholeLineAndStoredWhole) {
  ImportRig rig;
  std::vector<std::string> lines;
  for (int i = 0; i < 600; ++i) {
    lines.push_back("Line " + std::to_string(i) + " " + std::string(90, 'a' + static_cast<char>(i % 26)));
  }
  rig.import({reply_in(0, qwk_text(lines))});
  const auto headers = rig.headers(0);
  ASSERT_EQ(headers.size(), 1u);
  const auto text = rig.stored(0, headers[0]);
  // Whole lines up to what the base's readers take.
  std::string expected;
  for (const std::string &l : lines) {
    if (expected.size() + l.size() + 1 > kMaxStoredText) {
      break;
    }
    expected += l + '\0';
  }
  EXPECT_EQ(text.kind, 0);
  EXPECT_EQ(text.text, expected);
  EXPECT_LE(text.length, 39999);
}

// A text cut to what a stored text holds is posted with a note under its
// listing line, and the sysop log says how much was kept; a text that fits
// to the byte gets none.
TEST(Import, ACutTextIsPostedWithANote) {
  // 399 lines of 99 and one of 98: 39,999 bytes in line form, the most a
  // stored text holds.
  std::vector<std::string> fits(399, std::string(99, 'a'));
  fits.push_back(std::string(98, 'b'));
  std::vector<std::string> over = fits;
  over.push_back("c");
  const std::string listing = "   0 Main Board     To: Mary Jones                Hello\n";
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "one line over" : "fits exactly");
    ImportRig rig;
    doorkit::testing::edit_info(rig.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 1; });
    const std::string shown = plain(rig.import({reply_in(0, qwk_text(cut ? over : fits))}));
    ASSERT_EQ(rig.headers(0).size(), 1u);
    EXPECT_EQ(rig.stored(0, rig.headers(0)[0]).text.size(), 39999u);
    const auto &log = rig.kit.m->sysop_log.entries();
    if (cut) {
      EXPECT_EQ(shown, listing + "     <Message too long: text cut>\n");
      EXPECT_EQ(colour_of(rig, "<Message too long: text cut>"), 12);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0],
                "warning: reply from JOHN SMITH entered as message 1 in Main Board cut to 39999 bytes: "
                "longer than a stored text may be");
    } else {
      EXPECT_EQ(shown, listing);
      EXPECT_TRUE(log.empty());
    }
  }
}

TEST(Import, NetworkMailLosesItsAddressLineOnlyInANetworkMailConference) {
  ImportRig rig;
  const std::string text = qwk_text({"->1:234/56", "Hello over the net."});
  rig.import({reply_in(5, text), reply_in(0, text)});
  const auto net = rig.headers(5);
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].private_, 1);
  EXPECT_EQ(net[0].net_flag, 1);
  EXPECT_EQ(net[0].dest_zone, 1);
  EXPECT_EQ(net[0].dest_net, 234);
  EXPECT_EQ(net[0].dest_node, 56);
  EXPECT_EQ(net[0].dest_point, 0);
  EXPECT_EQ(rig.stored(5, net[0]).text, std::string("Hello over the net.\0", 20));
  const auto local = rig.headers(0);
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(local[0].private_, 0);
  EXPECT_EQ(local[0].dest_zone, 0);
  EXPECT_EQ(rig.stored(0, local[0]).text, std::string("->1:234/56\0Hello over the net.\0", 31));
}

TEST(Import, ADuplicateGivesItsNumberBackAndWritesNothingButTheLog) {
  ImportRig rig;
  const std::string body = qwk_text({"Same words.", "---", " * Reader 1.0"});
  // Two equal replies in one packet are both posted.
  rig.import({reply_in(0, body), reply_in(0, body)});
  ASSERT_EQ(rig.headers(0).size(), 2u);
  EXPECT_EQ(rig.conference(0).high_msg, 2);

  // In a later packet, even with another tagline, it is a duplicate.
  const std::string shown = rig.import({reply_in(0, qwk_text({"Same words.", "---", " * Reader 2.0"}))});
  EXPECT_EQ(shown,
            "   0 Main Board     To: Mary Jones                Hello\n"
            "     <Duplicate Message>\n");
  EXPECT_EQ(rig.headers(0).size(), 2u);
  EXPECT_EQ(rig.index(0).size(), 2u);
  EXPECT_EQ(rig.conference(0).high_msg, 2);
  EXPECT_EQ(rig.system().msgs_today, 7);
  EXPECT_EQ(rig.user(1).messages, 2);
  EXPECT_EQ(rig.callers_log(),
            "    Entered message 1 in Main Board.\r\n"
            "    Entered message 2 in Main Board.\r\n"
            "    Tried to enter a duplicate message in Main Board.\r\n");
  // The reply ranges belong to this import: none posted.
  EXPECT_EQ(rig.first[0], -1);
}

TEST(Import, ReplyingToNothingOrToAMissingMessageMarksNothing) {
  ImportRig rig;
  const char first[] = "First\0";
  rig.store.mconf_open();
  ASSERT_EQ(rig.store.add_message(1, store::MessageHeader{}, first, sizeof first - 1, 0), 1);
  rig.store.mconf_close();
  ReplySpec none = reply_in(0, qwk_text({"one"}));
  ReplySpec missing = reply_in(0, qwk_text({"two"}));
  missing.reference = "77";
  rig.import({none, missing});
  const auto headers = rig.headers(0);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].has_reply, 0);
  EXPECT_EQ(headers[2].reply_to, 77);
}

// The walk ends at a header that cannot be a reply's; the caller, the
// callers log and the sysop learn that the rest was not posted.
TEST(Import, ABlockCountBelowOneEndsTheWalkWithANote) {
  ImportRig rig;
  doorkit::testing::edit_info(rig.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 1; });
  ReplySpec broken = reply_in(0);
  broken.block_count = "0";
  // Blocks: 1 the BBS, 2-3 "before", 4-5 the broken one, 6-7 "after".
  const std::string shown =
      plain(rig.import({reply_in(0, qwk_text({"before"})), broken, reply_in(0, qwk_text({"after"}))}));
  EXPECT_EQ(shown,
            "   0 Main Board     To: Mary Jones                Hello\n"
            "     <Damaged reply packet: rest ignored>\n");
  EXPECT_EQ(colour_of(rig, "<Damaged reply packet: rest ignored>"), 12);
  ASSERT_EQ(rig.headers(0).size(), 1u);
  EXPECT_EQ(rig.stored(0, rig.headers(0)[0]).text, std::string("before\0", 7));
  EXPECT_EQ(rig.callers_log(),
            "    Entered message 1 in Main Board.\r\n"
            "    Damaged reply packet: rest ignored.\r\n");
  const auto &log = rig.kit.m->sysop_log.entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "warning: damaged reply packet from JOHN SMITH: block 4 of 7 is a header of block count "
            "\"0     \"; it and the rest were ignored");
  // Blanks in the count read as 0 too.
  ReplySpec blank = reply_in(0);
  blank.block_count = "      ";
  EXPECT_EQ(plain(rig.import({blank})), "     <Damaged reply packet: rest ignored>\n");
}

TEST(Import, ABlockCountPastTheEndPostsTheTextThatIsThere) {
  ImportRig rig;
  ReplySpec r = reply_in(0, qwk_text({"All there is."}));
  r.block_count = "999999";
  rig.import({r});
  ASSERT_EQ(rig.headers(0).size(), 1u);
  EXPECT_EQ(rig.stored(0, rig.headers(0)[0]).text, std::string("All there is.\0", 14));
}

TEST(Import, TheCallerRecordIsNotWrittenBackOverAnotherNodesChange) {
  ImportRig rig;
  rig.session.caller_record = rig.store.user_read(1);  // the caller's record in memory, as start-up left it
  // Another node raises the caller's security meanwhile.
  store::UserRecord u = rig.user(1);
  u.calls = 42;
  std::vector<store::UserRecord> users = {u, rig.user(2)};
  rig.tree.write_records("MWORK/USERS.DAT", users);
  rig.import({reply_in(0)});
  EXPECT_EQ(rig.user(1).calls, 42);
  EXPECT_EQ(rig.user(1).messages, 1);
}

}  // namespace
}  // namespace satchel::rep
