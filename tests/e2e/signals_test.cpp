// Signals sent to the real satchel binary during a reply import, while the
// door waits for a conference's text file another node holds open (as a
// node posting there does). A signal to end ends the wait at once, as
// carrier loss ends the door: exit code 0, the call's end in the sysop log,
// the duplicate table keeping what was posted, so the same packet sent
// again posts only the rest. Any other signal whose default would kill the
// door leaves the call going: the import ends whole once the file is free.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/machine.h"
#include "store/crc32.h"
#include "testkit/other_node.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/rep_caller.h"

namespace satchel::e2e {
namespace {

using rep::testing::qwk_text;
using rep::testing::reply_file;
using rep::testing::ReplySpec;

// A file another node holds open denying writes, until the test lets it go.
testkit::OtherNode held_file(const std::string &path) {
  return testkit::OtherNode([&](platform::Machine &m) {
    return platform::DosFile::open(m, path, "r+b", platform::kDenyWrite, nullptr);
  });
}

// Two replies to the first conference, then one to the third, whose text
// file is held: the door posts two and waits.
struct HeldImport {
  HeldImport() {
    for (int i = 0; i < 3; ++i) {
      ReplySpec r;
      r.to = "ALL";
      r.conference = i < 2 ? 0 : 2;
      const std::string line = "Reply " + std::to_string(i) + " sent while the door is signalled.";
      r.text = qwk_text({line});
      replies.push_back(r);
      stored.push_back(line + '\0');
    }
  }

  // The caller sends the packet while another node holds the third
  // reply's text file; once the door says it waits for the file, it gets
  // `sig`, and `then` goes on with the call and the holder.
  void signal_during_wait(int sig, const std::function<void(UploadSession &, testkit::OtherNode &)> &then) {
    auto held = held_file(bbs.conf_file(2, "TXT"));
    UploadSession s(bbs);
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    s.pack_rep(reply_file(replies));
    s.end_send(s.begin_send("harbor.rep"));
    ASSERT_TRUE(s.wait_for([&] {
      return s.sysop_log().find("waiting: open " + bbs.conf_file(2, "TXT")) != std::string::npos;
    })) << s.sysop_log();
    s.door->signal(sig);
    then(s, held);
  }

  // The caller sends the same packet again, nothing held now: in the end
  // each of the three replies is posted once.
  void send_again() {
    UploadSession again(bbs);
    ASSERT_TRUE(again.at_menu()) << again.caller_text();
    again.pack_rep(reply_file(replies));
    again.send_file("harbor.rep");
    ASSERT_TRUE(again.caller_sees("Command? ", 2)) << again.caller_text();
    again.quit();
    expect_consistent();
    expect_posted(2, 1);
  }

  // Headers beside index entries in every conference, numbered on.
  void expect_consistent() const {
    for (int c : {0, 2}) {
      const auto headers = bbs.headers(c);
      const auto index = bbs.index(c);
      ASSERT_EQ(index.size(), headers.size()) << "conference " << c;
      for (std::size_t n = 0; n < headers.size(); ++n) {
        EXPECT_EQ(index[n].number, headers[n].number);
      }
      EXPECT_EQ(bbs.conference(c).high_msg, static_cast<std::int32_t>(headers.size()));
    }
  }
  // Each reply stored once: the new messages of each conference.
  void expect_posted(std::size_t first, std::size_t third) const {
    ASSERT_EQ(bbs.headers(0).size(), bbs.headers_before[0] + first);
    ASSERT_EQ(bbs.headers(2).size(), headers_before_2 + third);
    for (std::size_t i = 0; i < first; ++i) {
      EXPECT_EQ(bbs.stored_text(0, bbs.headers(0)[bbs.headers_before[0] + i]), stored[i]);
    }
    if (third == 1) {
      EXPECT_EQ(bbs.stored_text(2, bbs.headers(2)[headers_before_2]), stored[2]);
    }
  }
  // The table holds the texts of the first `n` replies, in order.
  void expect_table(std::uint32_t n) const {
    const std::string table = read_file(bbs.bbs.node_dir + "/DUPES.CRC");
    ASSERT_EQ(table.size(), 20004u);
    std::uint32_t next = 0;
    std::memcpy(&next, table.data(), 4);
    EXPECT_EQ(next, n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t crc = 0;
      std::memcpy(&crc, table.data() + 4 + 4 * i, 4);
      const std::string &t = stored[i];
      EXPECT_EQ(crc, store::crc32_buffer(t.data(), static_cast<std::uint16_t>(t.size())));
    }
  }

  UploadBbs bbs;
  std::size_t headers_before_2 = bbs.headers(2).size();
  std::vector<ReplySpec> replies;
  std::vector<std::string> stored;
};

TEST(Signals, ASignalToEndDuringAHeldFileWaitEndsTheDoorAsCarrierLossDoes) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    HeldImport rig;
    ASSERT_NO_FATAL_FAILURE(rig.signal_during_wait(sig, [](UploadSession &s, testkit::OtherNode &) {
      EXPECT_EQ(s.door->wait_exit(), 0);
      const std::string log = s.sysop_log();
      EXPECT_NE(log.find("call end: caller"), std::string::npos) << log;
      EXPECT_EQ(log.find("gave up waiting"), std::string::npos) << log;
    }));
    // The two posted before the wait are posted and kept in the table.
    rig.expect_consistent();
    rig.expect_posted(2, 0);
    rig.expect_table(2);
    // The same packet again, the file free: only the third is posted.
    rig.send_again();
  }
}

TEST(Signals, SignalsThatMeanNothingToTheDoorLeaveTheImportWhole) {
  for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGIO}) {
    SCOPED_TRACE(strsignal(sig));
    HeldImport rig;
    ASSERT_NO_FATAL_FAILURE(rig.signal_during_wait(sig, [](UploadSession &s, testkit::OtherNode &held) {
      held.let_go();
      // The import goes on and the caller is back at the menu.
      ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
      s.quit();
    }));
    rig.expect_consistent();
    rig.expect_posted(2, 1);
    rig.expect_table(3);
    // The same packet again posts nothing.
    rig.send_again();
  }
}

}  // namespace
}  // namespace satchel::e2e
