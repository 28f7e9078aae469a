// Reply upload end to end: the real satchel binary on a sample BBS made by
// mkbbs, a remote caller on a socket it inherits (SATCHEL_COM1=fd:3). The
// caller's side zips a reply file as an offline reader does (harbor.rep
// holding harbor.msg) and sends it with lrzsz's sz when the door asks; the
// door receives it with hxprot (Zmodem), unpacks it with the archiver front
// ends and posts the replies. Then the BBS's files are read back on their
// own: headers, stored texts (expanded with the codec), index entries,
// counters, the callers log, POSTED and DUPES.CRC.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "store/crc32.h"
#include "store/records.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/rep_caller.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;
using rep::testing::qwk_text;
using rep::testing::reply_file;
using rep::testing::ReplySpec;

TEST(RepUpload, ARemoteCallersRepliesArePostedWithZmodem) {
  UploadBbs bbs;
  const std::string mary = bbs.user_name(2);
  const store::MessageHeader answered = bbs.headers(0).at(2);  // message 3 of Main Board

  std::vector<ReplySpec> replies(4);
  replies[0].to = "all";
  replies[0].from = "john smith";
  replies[0].subject = "Re: " + std::string(store::get_text(answered.subject)).substr(0, 20);
  replies[0].reference = "3";
  replies[0].text = qwk_text({"I agree with you.", "", "See you on the board.", "---", " * Reader 1.0"});
  replies[1].status = '*';
  replies[1].to = mary;
  replies[1].subject = "Private word";
  replies[1].text = qwk_text({"Just for you, " + mary + "."});
  std::vector<std::string> long_lines;
  for (int i = 0; i < 60; ++i) {
    long_lines.push_back("Line " + std::to_string(i) + " of a long reply that says the same thing again.");
  }
  replies[2].to = "ALL";
  replies[2].subject = "A long one";
  replies[2].text = qwk_text(long_lines);
  replies[3].conference = 1;  // restricted, and the caller is no member
  replies[3].subject = "Not allowed";
  replies[3].text = qwk_text({"Should not be posted."});

  UploadSession s(bbs);
  ASSERT_TRUE(s.at_menu()) << s.caller_text();
  s.send_rep(reply_file(replies));
  ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
  const std::string seen = s.caller_text();
  EXPECT_NE(seen.find("Please upload your HARBOR.REP file now."), std::string::npos) << seen;
  EXPECT_NE(seen.find("Uncompressing HARBOR.REP....Please Wait....\nUpload Successful!\n\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("Processing REP packet...Please wait...\n\n"
                      "   0 Main Board     To: All                       Re: "),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("   1 Sysop Lounge   To: Mary Jones                Not allowed\n"
                      "     <PUBLIC message in a private conference.>\n"),
            std::string::npos)
      << seen;
  s.quit();

  // The three replies of Main Board, numbered on from its six messages.
  const auto headers = bbs.headers(0);
  ASSERT_EQ(headers.size(), 9u);
  const auto index = bbs.index(0);
  ASSERT_EQ(index.size(), 9u);
  const std::vector<std::string> to = {"All", mary, "All"};
  for (int i = 0; i < 3; ++i) {
    const store::MessageHeader &h = headers[static_cast<std::size_t>(6 + i)];
    EXPECT_EQ(h.number, 7 + i);
    EXPECT_EQ(std::string(h.date, 15), std::string("12-16-26 13:30\0", 15));
    EXPECT_EQ(store::get_text(h.from), "JOHN SMITH");
    EXPECT_EQ(store::get_text(h.to), to[static_cast<std::size_t>(i)]);
    EXPECT_EQ(store::get_text(h.subject), replies[static_cast<std::size_t>(i)].subject);
    EXPECT_EQ(h.private_, i == 1 ? 1 : 0);
    EXPECT_EQ(h.has_reply, 0);
    const store::MessageIndexEntry &e = index[static_cast<std::size_t>(6 + i)];
    EXPECT_EQ(e.number, 7 + i);
    EXPECT_EQ(e.from_crc, store::crc32_string("JOHN SMITH"));
    EXPECT_EQ(e.to_crc, store::crc32_string(to[static_cast<std::size_t>(i)].c_str()));
    EXPECT_EQ(e.reply_to, i == 0 ? 3 : 0);
  }
  EXPECT_EQ(headers[6].reply_to, 3);
  EXPECT_EQ(headers[2].has_reply, 1);  // the answered message is marked
  EXPECT_EQ(bbs.stored_text(0, headers[6]),
            std::string("I agree with you.\0 \0See you on the board.\0---\0 * Reader 1.0\0", 60));
  EXPECT_EQ(bbs.stored_text(0, headers[7]), "Just for you, " + mary + "." + std::string(1, '\0'));
  std::string long_text;
  for (const std::string &l : long_lines) {
    long_text += l + '\0';
  }
  EXPECT_EQ(bbs.stored_kind(0, headers[8]), 1);
  EXPECT_EQ(bbs.stored_text(0, headers[8]), long_text);

  // Nothing in the restricted conference.
  EXPECT_EQ(bbs.headers(1).size(), bbs.headers_before[1]);

  // Counters: the conference, today's messages, the sender and Mary.
  EXPECT_EQ(bbs.conference(0).high_msg, 9);
  EXPECT_EQ(bbs.system().msgs_today, bbs.system_before.msgs_today + 3);
  EXPECT_EQ(bbs.user(bbs.bbs.caller_recno).messages, bbs.caller_before.messages + 3);
  EXPECT_EQ(bbs.waiting(2, 0), bbs.waiting_before + 1);

  const std::string log = bbs.callers_log();
  EXPECT_NE(log.find("    Entered message 7 in Main Board.\r\n"
                     "    Entered message 8 in Main Board.\r\n"
                     "    Entered message 9 in Main Board.\r\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(bbs.bbs.node_dir + "/POSTED"));
  EXPECT_EQ(fs::file_size(bbs.bbs.node_dir + "/DUPES.CRC"), 20004u);
}

TEST(RepUpload, GoodbyeAfterUploadDropsTheLineAfterTheCheckAndTheImportCompletes) {
  UploadBbs bbs;
  bbs.set_caller([](store::UserRecord &u) { u.goodbye_after_upload = 1; });
  std::vector<ReplySpec> replies(2);
  replies[0].to = "ALL";
  replies[0].text = qwk_text({"First of two."});
  replies[1].to = "ALL";
  replies[1].text = qwk_text({"Second of two."});

  UploadSession s(bbs);
  ASSERT_TRUE(s.at_menu()) << s.caller_text();
  s.send_rep(reply_file(replies));
  // The line is dropped: the caller's end reads its end.
  EXPECT_TRUE(s.caller_hung_up()) << s.caller_text();
  EXPECT_EQ(s.door->wait_exit(), 0);
  const std::string seen = s.caller_text();
  EXPECT_NE(seen.find("Upload Successful!"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Processing REP packet"), std::string::npos) << seen;

  EXPECT_EQ(bbs.headers(0).size(), 8u);
  EXPECT_EQ(bbs.conference(0).high_msg, 8);
  EXPECT_EQ(bbs.stored_text(0, bbs.headers(0).at(7)), std::string("Second of two.\0", 15));
  EXPECT_NE(bbs.callers_log().find("    Entered message 8 in Main Board.\r\n"), std::string::npos);
  // Goodbye: the BBS is asked to end the call.
  EXPECT_EQ(bbs.doors_tmp()[34], 1);
}

// A header that cannot be a reply's ends the import: the caller is told
// that the rest was not posted, and the callers log and the sysop log say
// so too, also when Goodbye After Upload has already dropped the line.
TEST(RepUpload, ADamagedReplyHeaderEndsTheImportWithANote) {
  std::vector<ReplySpec> replies(3);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    replies[i].to = "ALL";
    replies[i].subject = "Part " + std::to_string(i + 1);
    replies[i].text = qwk_text({"Part " + std::to_string(i + 1) + " of three."});
  }
  replies[1].block_count = "0";  // blocks 4-5; the file has 7
  const std::string sysop_entry =
      "warning: damaged reply packet from JOHN SMITH: block 4 of 7 is a header of block count \"0     \"; "
      "it and the rest were ignored";
  for (const bool goodbye : {false, true}) {
    SCOPED_TRACE(goodbye ? "Goodbye After Upload" : "caller stays");
    UploadBbs bbs;
    if (goodbye) {
      bbs.set_caller([](store::UserRecord &u) { u.goodbye_after_upload = 1; });
    }
    UploadSession s(bbs);
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    s.send_rep(reply_file(replies));
    if (goodbye) {
      EXPECT_TRUE(s.caller_hung_up()) << s.caller_text();
      EXPECT_EQ(s.door->wait_exit(), 0);
    } else {
      ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
      const std::string seen = s.caller_text();
      EXPECT_NE(seen.find("   0 Main Board     To: All                       Part 1\n"
                          "     <Damaged reply packet: rest ignored>\n"),
                std::string::npos)
          << seen;
      EXPECT_EQ(seen.find("Part 3"), std::string::npos) << seen;
      // In light red.
      EXPECT_NE(s.raw().find("\x1b[0;1;31;40m     <Damaged reply packet: rest ignored>"), std::string::npos)
          << s.raw();
      s.quit();
    }
    // Only the reply before the damaged header was posted.
    ASSERT_EQ(bbs.headers(0).size(), bbs.headers_before[0] + 1);
    EXPECT_EQ(bbs.stored_text(0, bbs.headers(0).back()), std::string("Part 1 of three.\0", 17));
    const std::string log = bbs.callers_log();
    EXPECT_NE(log.find("    Entered message 7 in Main Board.\r\n"
                       "    Damaged reply packet: rest ignored.\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(s.sysop_log().find(sysop_entry), std::string::npos) << s.sysop_log();
  }
}

// A caller's escape sequences in a subject (cursor up, erase the line, a
// fake prompt) reach no screen and no file as control bytes: the caller's
// listing and the sysop's screen show blanks in their place, the stored
// header holds the same, the text keeps its colour sequences, and the sysop
// log escapes the 8-bit CSI of a damaged header's block count as well as
// its ESC.
TEST(RepUpload, ControlBytesACallerSendsReachNoScreenAndNoFileRaw) {
  std::vector<ReplySpec> replies(2);
  replies[0].to = "ALL\x08";
  replies[0].subject = "\x1b[1A\x1b[2KCommand? ";
  replies[0].text = qwk_text({"\x1b[1;33mYellow\x1b[0m text."});
  replies[1].block_count =
      "\x9b"
      "2J\x1b[K";
  const std::string subject = "[1A [2KCommand?";
  const std::string listing = "   0 Main Board     To: All                       " + subject + "\n";

  UploadBbs bbs;
  UploadSession s(bbs);
  ASSERT_TRUE(s.at_menu()) << s.caller_text();
  s.send_rep(reply_file(replies));
  ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
  EXPECT_NE(s.caller_text().find(listing), std::string::npos) << s.caller_text();
  EXPECT_EQ(s.raw().find("\x1b[1A"), std::string::npos);
  EXPECT_EQ(s.raw().find("\x1b[2K"), std::string::npos);
  // The sysop's screen: the listing line where it was written, nothing
  // written over the lines above it.
  const std::string on_screen = "To: All                       " + subject;
  EXPECT_TRUE(s.wait_for([&] { return s.door->screen().shows(on_screen); })) << s.door->screen().dump();
  int row = 0;
  for (int r = 1; r <= 23 && row == 0; ++r) {
    if (s.door->screen().row(r).find(on_screen) != std::string::npos) {
      row = r;
    }
  }
  const std::string rows = s.door->screen().dump();
  ASSERT_GT(row, 2) << rows;
  EXPECT_NE(s.door->screen().row(row - 2).find("Processing REP packet...Please wait..."), std::string::npos)
      << rows;
  EXPECT_EQ(s.door->screen().row(row - 1).find("Command?"), std::string::npos) << rows;
  s.quit();

  ASSERT_EQ(bbs.headers(0).size(), bbs.headers_before[0] + 1);
  const store::MessageHeader h = bbs.headers(0).back();
  EXPECT_EQ(store::get_text(h.subject), subject);
  EXPECT_EQ(store::get_text(h.to), "All");
  EXPECT_EQ(bbs.stored_text(0, h), std::string("\x1b[1;33mYellow\x1b[0m text.\0", 24));

  const std::string log = s.sysop_log();
  EXPECT_NE(log.find("is a header of block count \"\\x9B2J\\x1B[K\""), std::string::npos) << log;
  for (const char c : log) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte > 0x9F))) << int{byte};
  }
}

TEST(RepUpload, ARepForAnotherBbsChangesNothing) {
  UploadBbs bbs;
  bbs.set_caller([](store::UserRecord &u) { u.goodbye_after_upload = 1; });
  const std::string mwork_before = bbs.mwork_bytes();
  const std::string sysdat_before = bbs.sysdat_bytes();
  ReplySpec r;
  r.to = "ALL";
  r.text = qwk_text({"Meant for another board."});

  UploadSession s(bbs);
  ASSERT_TRUE(s.at_menu()) << s.caller_text();
  s.send_rep(reply_file({r}, "OTHERBBS"));
  ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
  EXPECT_NE(s.caller_text().find("Upload Successful!\n\n\nImproper REP file format!!!\n\n"),
            std::string::npos)
      << s.caller_text();
  // Still on line: Goodbye After Upload only follows an imported packet.
  s.quit();
  EXPECT_EQ(bbs.mwork_bytes(), mwork_before);
  EXPECT_EQ(bbs.sysdat_bytes(), sysdat_before);
  EXPECT_FALSE(fs::exists(bbs.bbs.node_dir + "/POSTED"));
  EXPECT_FALSE(fs::exists(bbs.bbs.node_dir + "/DUPES.CRC"));
  EXPECT_EQ(bbs.callers_log(), bbs.callers_log_before);
}

TEST(RepUpload, TheSameRepSentAgainIsAllDuplicates) {
  UploadBbs bbs;
  std::vector<ReplySpec> replies(2);
  replies[0].to = "ALL";
  replies[0].text = qwk_text({"Once only."});
  replies[1].to = "ALL";
  replies[1].text = qwk_text({"Twice never."});
  for (int call = 0; call < 2; ++call) {
    UploadSession s(bbs);
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    s.send_rep(reply_file(replies));
    ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
    const std::string seen = s.caller_text();
    const std::size_t dupes = [&] {
      std::size_t n = 0;
      for (std::size_t at = seen.find("<Duplicate Message>"); at != std::string::npos;
           at = seen.find("<Duplicate Message>", at + 1)) {
        ++n;
      }
      return n;
    }();
    EXPECT_EQ(dupes, call == 0 ? 0u : 2u) << seen;
    s.quit();
  }
  EXPECT_EQ(bbs.headers(0).size(), 8u);
  EXPECT_EQ(bbs.conference(0).high_msg, 8);
  EXPECT_NE(bbs.callers_log().find("    Tried to enter a duplicate message in Main Board.\r\n"
                                   "    Tried to enter a duplicate message in Main Board.\r\n"),
            std::string::npos);
}

TEST(RepUpload, RepliesToConferencesTheBbsDoesNotHaveAreListedWithANoteAndLogged) {
  UploadBbs bbs;
  const std::string mwork_before = bbs.mwork_bytes();
  std::vector<ReplySpec> replies(2);
  replies[0].conference = 99;
  replies[0].subject = "Lost one";
  replies[0].text = qwk_text({"To nowhere."});
  replies[1].conference = 300;
  replies[1].subject = "Lost two";
  replies[1].text = qwk_text({"To nowhere either."});
  UploadSession s(bbs);
  ASSERT_TRUE(s.at_menu()) << s.caller_text();
  s.send_rep(reply_file(replies));
  ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
  const std::string seen = s.caller_text();
  for (const auto &[number, subject] : {std::pair{"  99", "Lost one"}, std::pair{" 300", "Lost two"}}) {
    char listing[128];
    std::snprintf(listing, sizeof listing, "%s %-12s   To: %-25s %s\n     <No such conference>\n", number, "",
                  "Mary Jones", subject);
    EXPECT_NE(seen.find(listing), std::string::npos) << listing << seen;
  }
  s.quit();
  EXPECT_EQ(bbs.mwork_bytes(), mwork_before);
  const std::string log = bbs.callers_log();
  EXPECT_NE(log.find("    Tried to enter a message in conference 99, which does not exist.\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("    Tried to enter a message in conference 300, which does not exist.\r\n"),
            std::string::npos)
      << log;
  const std::string sysop = s.sysop_log();
  for (const char *c : {"to conference 99 not posted", "to conference 300 not posted"}) {
    EXPECT_NE(sysop.find(c), std::string::npos) << sysop;
  }
}

TEST(RepUpload, TwoNodesImportingIntoTheSameConferencesAtOncePostEveryReplyOnce) {
  UploadBbs node1;
  UploadBbs node2(2, node1.bbs.main_dir);
  constexpr int kEach = 150;
  // Each node's replies alternate between Main Board and HarborNet Chat.
  const auto replies_of = [](int node) {
    std::vector<ReplySpec> replies(kEach);
    for (int i = 0; i < kEach; ++i) {
      replies[static_cast<std::size_t>(i)].to = "ALL";
      replies[static_cast<std::size_t>(i)].conference = i % 2 == 0 ? 0 : 2;
      replies[static_cast<std::size_t>(i)].text =
          qwk_text({"Node " + std::to_string(node) + " reply " + std::to_string(i) + ".", "Some words."});
    }
    return replies;
  };
  UploadSession one(node1);
  UploadSession two(node2);
  ASSERT_TRUE(one.at_menu()) << one.caller_text();
  ASSERT_TRUE(two.at_menu()) << two.caller_text();
  one.pack_rep(reply_file(replies_of(1)));
  two.pack_rep(reply_file(replies_of(2)));
  const pid_t sz1 = one.begin_send("harbor.rep");
  const pid_t sz2 = two.begin_send("harbor.rep");
  // Both transfers and imports run side by side.
  const auto end = Clock::now() + std::chrono::seconds(120);
  bool done1 = false;
  bool done2 = false;
  while ((!done1 || !done2) && Clock::now() < end) {
    one.pump_once();
    two.pump_once();
    done1 = done1 || one.sz_done(sz1);
    done2 = done2 || two.sz_done(sz2);
  }
  ASSERT_TRUE(done1 && done2);
  ASSERT_TRUE(one.caller_sees("Command? ", 2)) << one.caller_text();
  ASSERT_TRUE(two.caller_sees("Command? ", 2)) << two.caller_text();
  one.quit();
  two.quit();

  int switches = 0;  // how often the base goes from one node's replies to the other's
  for (const int c : {0, 2}) {
    const auto headers = node1.headers(c);
    const auto index = node1.index(c);
    ASSERT_EQ(headers.size(), 6u + kEach);
    ASSERT_EQ(index.size(), headers.size());
    std::multiset<std::string> texts;
    std::string last_node;
    for (std::size_t n = 0; n < headers.size(); ++n) {
      // Numbers 1, 2, 3, ... without gaps or repeats; header and index in step.
      EXPECT_EQ(headers[n].number, static_cast<std::int32_t>(n + 1)) << c;
      EXPECT_EQ(index[n].number, headers[n].number) << c;
      EXPECT_EQ(index[n].from_crc,
                store::crc32_string(std::string(store::get_text(headers[n].from)).c_str()));
      if (n >= 6) {
        const std::string text = node1.stored_text(c, headers[n]);
        switches += !texts.empty() && text.compare(0, 6, last_node) != 0 ? 1 : 0;
        last_node = text.substr(0, 6);
        texts.insert(text);
      }
    }
    EXPECT_EQ(node1.conference(c).high_msg, static_cast<std::int32_t>(6 + kEach));
    // Every reply of both nodes, once.
    for (int node : {1, 2}) {
      for (int i = c == 0 ? 0 : 1; i < kEach; i += 2) {
        const std::string text = "Node " + std::to_string(node) + " reply " + std::to_string(i) + "." + '\0' +
                                 "Some words." + '\0';
        EXPECT_EQ(texts.count(text), 1u) << text;
      }
    }
  }
  RecordProperty("node_switches", switches);
  EXPECT_EQ(node1.system().msgs_today, node1.system_before.msgs_today + 2 * kEach);
  EXPECT_EQ(node1.user(node1.bbs.caller_recno).messages, node1.caller_before.messages + 2 * kEach);
}

}  // namespace
}  // namespace satchel::e2e
