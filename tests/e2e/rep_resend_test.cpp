// A packet sent again, end to end: the real satchel binary on a sample BBS
// made by mkbbs, the caller on a socket who zips his reply file and sends it
// with lrzsz's sz. Packets larger than the 5000 texts DUPES.CRC holds, sent
// again whole or after an import that was cut short, post each reply once;
// the BBS's files are read back on their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "store/records.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/rep_caller.h"

namespace satchel::e2e {
namespace {

using rep::testing::qwk_text;
using rep::testing::reply_file;
using rep::testing::ReplySpec;

// A long import's listing takes this long at most.
constexpr std::chrono::seconds kImportLimit{240};

std::string big_packet(int replies) {
  std::vector<ReplySpec> r(static_cast<std::size_t>(replies));
  for (int i = 0; i < replies; ++i) {
    r[static_cast<std::size_t>(i)].to = "ALL";
    r[static_cast<std::size_t>(i)].text = qwk_text({"Reply " + std::to_string(i) + " of a big packet."});
  }
  return reply_file(r);
}

// How often each reply of big_packet is in Main Board after the messages
// that were there before.
std::map<std::string, int> posted_texts(const UploadBbs &bbs) {
  const std::string txt = read_file(bbs.conf_file(0, "TXT"));
  const auto headers = bbs.headers(0);
  std::map<std::string, int> seen;
  for (std::size_t n = bbs.headers_before[0]; n < headers.size(); ++n) {
    ++seen[stored_text_at(txt, headers[n])];
  }
  return seen;
}

std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// One call: the packet sent, the import waited for, Quit.
void send_whole(const UploadBbs &bbs, const std::string &packet) {
  UploadSession s(bbs);
  ASSERT_TRUE(s.at_menu()) << s.caller_text();
  s.send_rep(packet);
  // The raw line is searched on from where the last look ended: a long
  // listing is not read again at each turn.
  std::size_t from = 0;
  int prompts = 0;
  ASSERT_TRUE(s.wait_for(
      [&] {
        for (std::size_t at = s.raw().find("Command? ", from); at != std::string::npos;
             at = s.raw().find("Command? ", from)) {
          ++prompts;
          from = at + 1;
        }
        return prompts >= 2;
      },
      kImportLimit))
      << s.caller_text().substr(0, 2000);
  s.quit();
}

void expect_each_once(const UploadBbs &bbs, int replies) {
  const std::map<std::string, int> seen = posted_texts(bbs);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(replies));
  int twice = 0;
  for (const auto &[text, times] : seen) {
    twice += times > 1 ? 1 : 0;
  }
  EXPECT_EQ(twice, 0) << "replies posted more than once";
  EXPECT_EQ(bbs.conference(0).high_msg, static_cast<std::int32_t>(bbs.headers_before[0]) + replies);
}

class RepResendTest : public ::testing::TestWithParam<int> {};

TEST_P(RepResendTest, APacketLargerThanTheDuplicateTableSentAgainPostsNothingTwice) {
  const int replies = GetParam();
  UploadBbs bbs;
  const std::string packet = big_packet(replies);
  send_whole(bbs, packet);
  send_whole(bbs, packet);
  expect_each_once(bbs, replies);
  EXPECT_EQ(count_of(bbs.callers_log(), "Tried to enter a duplicate message in Main Board."),
            static_cast<std::size_t>(replies));
}

// 6000 is past DUPES.CRC's 5000; a packet of 50,000 takes minutes on the
// line (the listing goes out byte by byte) and is shown on the table itself
// (ReplyMemoryTest in rep_tests).
INSTANTIATE_TEST_SUITE_P(Sizes, RepResendTest, ::testing::Values(6000));

TEST(RepResend, APacketSentAgainAfterACutImportPostsOnlyTheRest) {
  constexpr int kReplies = 12000;
  const std::string packet = big_packet(kReplies);
  enum class Cut { caller_hangs_up, door_stopped };
  for (const Cut cut : {Cut::caller_hangs_up, Cut::door_stopped}) {
    SCOPED_TRACE(cut == Cut::caller_hangs_up ? "the caller hangs up" : "the door is stopped");
    UploadBbs bbs;
    {
      UploadSession s(bbs);
      ASSERT_TRUE(s.at_menu()) << s.caller_text();
      s.pack_rep(packet);
      s.end_send(s.begin_send("harbor.rep"));
      // Half the listing has come: more replies are posted than DUPES.CRC
      // holds.
      ASSERT_TRUE(s.wait_for([&] { return count_of(s.caller_text(), "To: All") >= 6000; }, kImportLimit))
          << s.caller_text().substr(0, 2000);
      if (cut == Cut::caller_hangs_up) {
        s.hang_up();  // the import goes on without him
      } else {
        s.door->signal(SIGTERM);  // the door ends at its next wait, mid-import
      }
      EXPECT_EQ(s.door->wait_exit(), 0);
    }
    const std::size_t first_call = bbs.headers(0).size() - bbs.headers_before[0];
    if (cut == Cut::door_stopped) {
      EXPECT_LT(first_call, static_cast<std::size_t>(kReplies));
    }
    send_whole(bbs, packet);
    expect_each_once(bbs, kReplies);
    EXPECT_EQ(count_of(bbs.callers_log(), "Tried to enter a duplicate message in Main Board."), first_call);
  }
}

}  // namespace
}  // namespace satchel::e2e
