// A real offline reader against the door, the whole round trip: a local
// caller presses D in the real satchel binary and the QWK packet lands in
// the BBS's local directory; MultiMail (the Debian package multimail) opens
// that packet, the caller replies to a message of Main Board and writes a
// new message to All in HarborNet Chat, and MultiMail writes its REP. The
// REP goes into the local directory under the name MultiMail gave it, and a
// later local call takes it with U and posts both messages; the BBS's files
// are then read back on their own (headers, index, stored texts expanded with
// the codec, counters, the callers log). The same REP taken again in a third
// call is all duplicates and posts nothing.
//
// MultiMail runs in a tmux server of its own (-L) with HOME in a scratch
// directory; its editor is a small script that writes each message's text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "store/crc32.h"
#include "store/records.h"
#include "tests/e2e/multimail_reader.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

// The messages the caller types, one per call of the editor.
const std::vector<std::string> kTyped = {
    "Thanks, that answers it.\n\nSee you at the harbor.\n",
    "Is anyone sailing to Kittery on Saturday?\nI have room for two.\n",
};

// The record number of the user of that name, 0 for none.
int user_recno(const UploadBbs &bbs, std::string_view name) {
  const auto users = records_of<store::UserRecord>(bbs.mwork("USERS.DAT"));
  for (std::size_t i = 0; i < users.size(); ++i) {
    std::string a(store::get_text(users[i].name));
    std::string b(name);
    for (char &c : a) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (char &c : b) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (a == b) {
      return static_cast<int>(i + 1);
    }
  }
  return 0;
}

TEST(MultiMail, RepliesToAPacketOfTheDoorComeBackThroughUAndAgainAreAllDuplicates) {
  if (!have("mm") || !have("tmux")) {
    GTEST_SKIP() << "MultiMail (mm) and tmux are needed: scripts/packages.sh installs them";
  }
  UploadBbs bbs;
  const std::string local = bbs.bbs.main_dir + "/LOCAL";
  constexpr int kChat = 2;  // HarborNet Chat: public, no network-mail addresses

  // Call 1: D, and the packet lands in the local directory.
  {
    LocalCall call(bbs);
    call.door->type("D\r");
    ASSERT_TRUE(call.door->wait_for([&] {
      return call.door->screen().shows("Download This Packet (Y/n)? ");
    })) << call.text();
    ASSERT_TRUE(call.command("Y", [&] { return fs::exists(local + "/HARBOR.QWK"); })) << call.text();
    call.quit();
  }

  // MultiMail opens that packet; a reply to the second letter of Main Board
  // and a new message to All in HarborNet Chat.
  const std::string work = bbs.dir.path() + "/reader";
  Reader mm(work, kTyped);
  mm.start(local + "/HARBOR.QWK");
  ASSERT_TRUE(mm.shows("WELCOME")) << mm.screen();
  mm.keys("q");
  ASSERT_TRUE(mm.shows("View bulletins / new files?")) << mm.screen();
  mm.keys("n");
  ASSERT_TRUE(mm.shows("Active Areas")) << mm.screen();
  mm.keys("/ 'Main Board' Enter");
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Unread in Main Board")) << mm.screen();  // the letter list
  mm.keys("Down Enter");
  ASSERT_TRUE(mm.shows("Subj: ")) << mm.screen();  // the letter
  // The letter's number, as the reader shows it ("Msg#: 5 (2 of 3)").
  const std::string letter = mm.screen();
  const std::size_t msg_at = letter.find("Msg#: ");
  ASSERT_NE(msg_at, std::string::npos) << letter;
  const int answered_number = std::atoi(letter.c_str() + msg_at + 6);
  mm.keys("r");
  ASSERT_TRUE(mm.shows("Reply goes to area")) << mm.screen();
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Subj: Re: ")) << mm.screen();
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Make letter private?")) << mm.screen();
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Subj: ")) << mm.screen();  // back at the letter once the editor is done
  ASSERT_TRUE(mm.waited_edited(1)) << mm.screen();
  mm.keys("Left");
  mm.keys("Left");
  ASSERT_TRUE(mm.shows("Active Areas")) << mm.screen();
  mm.keys("/ 'HarborNet Ch' Enter");
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Unread in HarborNet Ch")) << mm.screen();
  mm.keys("e");
  ASSERT_TRUE(mm.shows("To: All")) << mm.screen();
  mm.keys("'Sailing Saturday' Enter");
  ASSERT_TRUE(mm.shows("Make letter private?")) << mm.screen();
  mm.keys("Enter");
  ASSERT_TRUE(mm.waited_edited(2)) << mm.screen();
  mm.keys("Left");
  ASSERT_TRUE(mm.shows("Letters written by you                                2")) << mm.screen();
  // Out of the packet (past its goodbye screen): MultiMail writes the REP
  // and ends.
  ASSERT_TRUE(mm.close_packet()) << mm.screen();
  const std::vector<fs::path> written = mm.reply_packets();
  ASSERT_EQ(written.size(), 1u);
  const std::string rep_name = written[0].filename().string();
  EXPECT_EQ(rep_name, "harbor.rep");  // offline readers name it in lower case
  const std::string rep = read_file(written[0].string());

  // The BBS as it was before the upload, and who the reply goes to.
  const auto main_before = bbs.headers(0);
  const auto chat_before = bbs.headers(kChat);
  const auto found = std::find_if(main_before.begin(), main_before.end(),
                                  [&](const store::MessageHeader &h) { return h.number == answered_number; });
  ASSERT_NE(found, main_before.end()) << answered_number;
  const store::MessageHeader answered = *found;
  const auto answered_at = static_cast<std::size_t>(found - main_before.begin());
  ASSERT_EQ(answered.has_reply, 0);
  const std::string caller = bbs.user_name(bbs.bbs.caller_recno);
  const std::string addressee(store::get_text(answered.from));
  const int addressee_recno = user_recno(bbs, addressee);
  ASSERT_NE(addressee_recno, 0) << addressee;
  ASSERT_NE(addressee_recno, bbs.bbs.caller_recno);
  const std::int16_t addressee_waiting = bbs.waiting(addressee_recno, 0);
  const store::SystemRecord system_before = bbs.system();
  const store::UserRecord caller_before = bbs.user(bbs.bbs.caller_recno);
  const std::int32_t main_high = bbs.conference(0).high_msg;
  const std::int32_t chat_high = bbs.conference(kChat).high_msg;

  const std::string reply_subject = ("Re: " + std::string(store::get_text(answered.subject))).substr(0, 25);

  // Call 2: the REP in the local directory under MultiMail's name, and U.
  // The callers log gets its last line when the import is done.
  const std::string chat_posted =
      "    Entered message " + std::to_string(chat_high + 1) + " in HarborNet Chat.\r\n";
  write_file(local + "/" + rep_name, rep);
  {
    LocalCall call(bbs);
    ASSERT_TRUE(call.command("U\r", [&] { return bbs.callers_log().find(chat_posted) != std::string::npos; }))
        << call.text();
    // The listing, one line a message, above the menu.
    EXPECT_EQ(call.rows_showing(reply_subject), 1) << call.door->screen().dump();
    EXPECT_EQ(call.rows_showing("Sailing Saturday"), 1) << call.door->screen().dump();
    EXPECT_EQ(call.rows_showing("<Duplicate Message>"), 0) << call.door->screen().dump();
    call.quit();
  }

  // Main Board: the reply, numbered on from the conference's high message.
  const auto main_after = bbs.headers(0);
  ASSERT_EQ(main_after.size(), main_before.size() + 1);
  const store::MessageHeader &r = main_after.back();
  EXPECT_EQ(r.number, main_high + 1);
  EXPECT_EQ(r.reply_to, answered_number);
  EXPECT_EQ(store::get_text(r.from), caller);
  EXPECT_EQ(store::get_text(r.to), addressee);
  EXPECT_EQ(store::get_text(r.subject), reply_subject);
  EXPECT_EQ(r.private_, 0);
  EXPECT_EQ(r.has_reply, 0);
  EXPECT_EQ(main_after.at(answered_at).has_reply, 1);  // the answered message is marked
  expect_typed_text(bbs.stored_text(0, r), kTyped[0]);
  const auto main_index = bbs.index(0);
  ASSERT_EQ(main_index.size(), main_after.size());
  EXPECT_EQ(main_index.back().number, r.number);
  EXPECT_EQ(main_index.back().reply_to, answered_number);
  EXPECT_EQ(main_index.back().from_crc, store::crc32_string(caller.c_str()));
  EXPECT_EQ(main_index.back().to_crc, store::crc32_string(addressee.c_str()));

  // HarborNet Chat: the new message to All.
  const auto chat_after = bbs.headers(kChat);
  ASSERT_EQ(chat_after.size(), chat_before.size() + 1);
  const store::MessageHeader &n = chat_after.back();
  EXPECT_EQ(n.number, chat_high + 1);
  EXPECT_EQ(n.reply_to, 0);
  EXPECT_EQ(store::get_text(n.from), caller);
  EXPECT_EQ(store::get_text(n.to), "All");
  EXPECT_EQ(store::get_text(n.subject), "Sailing Saturday");
  EXPECT_EQ(n.private_, 0);
  expect_typed_text(bbs.stored_text(kChat, n), kTyped[1]);
  const auto chat_index = bbs.index(kChat);
  ASSERT_EQ(chat_index.size(), chat_after.size());
  EXPECT_EQ(chat_index.back().number, n.number);
  EXPECT_EQ(chat_index.back().reply_to, 0);
  EXPECT_EQ(chat_index.back().from_crc, store::crc32_string(caller.c_str()));
  EXPECT_EQ(chat_index.back().to_crc, store::crc32_string("All"));

  // Counters: each conference's high message, today's messages, the sender,
  // and the addressee of the reply.
  EXPECT_EQ(bbs.conference(0).high_msg, main_high + 1);
  EXPECT_EQ(bbs.conference(kChat).high_msg, chat_high + 1);
  EXPECT_EQ(bbs.system().msgs_today, system_before.msgs_today + 2);
  EXPECT_EQ(bbs.user(bbs.bbs.caller_recno).messages, caller_before.messages + 2);
  EXPECT_EQ(bbs.waiting(addressee_recno, 0), addressee_waiting + 1);
  const std::string log = bbs.callers_log();
  EXPECT_NE(log.find("    Entered message " + std::to_string(main_high + 1) + " in Main Board.\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(chat_posted), std::string::npos) << log;

  // Call 3: the same REP again is all duplicates; the message base is as it was.
  const std::string conferences_after = read_file(bbs.mwork("MCONF.DAT"));
  std::vector<std::string> base_after;
  for (int c : {0, kChat}) {
    for (const char *ext : {"PTR", "IDX", "TXT"}) {
      base_after.push_back(read_file(bbs.conf_file(c, ext)));
    }
  }
  const store::SystemRecord system_after = bbs.system();
  const store::UserRecord caller_after = bbs.user(bbs.bbs.caller_recno);
  const std::string chat_duplicate = "    Tried to enter a duplicate message in HarborNet Chat.\r\n";
  write_file(local + "/" + rep_name, rep);
  {
    LocalCall call(bbs);
    ASSERT_TRUE(call.command("U\r", [&] {
      return bbs.callers_log().find(chat_duplicate) != std::string::npos;
    })) << call.text();
    EXPECT_EQ(call.rows_showing("<Duplicate Message>"), 2) << call.door->screen().dump();
    call.quit();
  }
  std::vector<std::string> base_again;
  for (int c : {0, kChat}) {
    for (const char *ext : {"PTR", "IDX", "TXT"}) {
      base_again.push_back(read_file(bbs.conf_file(c, ext)));
    }
  }
  EXPECT_TRUE(base_again == base_after);
  EXPECT_TRUE(read_file(bbs.mwork("MCONF.DAT")) == conferences_after);
  EXPECT_EQ(bbs.system().msgs_today, system_after.msgs_today);
  EXPECT_EQ(bbs.user(bbs.bbs.caller_recno).messages, caller_after.messages);
  EXPECT_EQ(bbs.waiting(addressee_recno, 0), addressee_waiting + 1);
  EXPECT_NE(bbs.callers_log().find("    Tried to enter a duplicate message in Main Board.\r\n"),
            std::string::npos);
  EXPECT_NE(bbs.callers_log().find(chat_duplicate), std::string::npos);
}

}  // namespace
}  // namespace satchel::e2e
