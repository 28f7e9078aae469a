// Many nodes on one BBS at once, with the real satchel binary: four nodes
// whose callers (each on a socket line of his own, with lrzsz's sz) upload a
// REP of 250 replies into the same three conferences, while two more nodes,
// whose callers sit at the local console, build packets from those
// conferences again and again until the uploads are over. Afterwards the
// base holds the 1,000 new messages, numbered without gap or repeat, every
// header beside its index entry, every stored text expanding to the text
// that was sent, and every door and every transfer ended with exit code 0.
// The time taken is printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "store/file_access.h"
#include "store/records.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/local_downloader.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/rep_caller.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;
using rep::testing::qwk_text;
using rep::testing::reply_file;
using rep::testing::ReplySpec;

constexpr int kUploaders = 4;
constexpr int kReplies = 250;
constexpr int kConferences[] = {0, 1, 2};

std::string reply_text(int node, int i) {
  return "Node " + std::to_string(node) + " reply " + std::to_string(i) + " of " + std::to_string(kReplies) +
         ".";
}

TEST(ManyNodes, FourNodesUploadWhileTwoBuildPacketsAndEveryMessageIsThereOnce) {
  UploadBbs main_node(1);
  // The caller may use the restricted conference here: three conferences
  // of every kind of access he has.
  main_node.set_sup(main_node.bbs.caller_recno, 1, [](store::UserConfEntry &e) { e.member = 1; });
  std::vector<std::unique_ptr<UploadBbs>> others;
  for (int node = 2; node <= kUploaders + 2; ++node) {
    others.push_back(std::make_unique<UploadBbs>(node, main_node.bbs.main_dir));
  }
  std::vector<std::size_t> before;
  std::vector<std::int32_t> high_before;
  for (const int c : kConferences) {
    before.push_back(main_node.headers(c).size());
    high_before.push_back(main_node.conference(c).high_msg);
  }

  const auto started = Clock::now();
  std::vector<std::unique_ptr<UploadSession>> uploads;
  std::vector<pid_t> senders;
  for (int node = 1; node <= kUploaders; ++node) {
    const UploadBbs &bbs = node == 1 ? main_node : *others[static_cast<std::size_t>(node - 2)];
    uploads.push_back(std::make_unique<UploadSession>(bbs));
    std::vector<ReplySpec> replies(kReplies);
    for (int i = 0; i < kReplies; ++i) {
      ReplySpec &r = replies[static_cast<std::size_t>(i)];
      r.to = "ALL";
      r.conference = kConferences[i % 3];
      r.subject = "Node " + std::to_string(node) + " #" + std::to_string(i);
      r.text = qwk_text({reply_text(node, i), "Some words, the same in every reply, and more of them."});
    }
    UploadSession &s = *uploads.back();
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    s.pack_rep(reply_file(replies));
  }
  std::vector<std::unique_ptr<LocalDownloader>> downloads;
  for (std::size_t k = kUploaders - 1; k < others.size(); ++k) {
    // A local caller is on node 1: this node's file is copied as that
    // node's, in its own start directory.
    const UploadBbs &bbs = *others[k];
    fs::copy_file(bbs.bbs.config_file, bbs.bbs.node_dir + "/SATCH1.CFG",
                  fs::copy_options::overwrite_existing);
    const std::string path = std::string(ARCHIVERS_DIR) + ":" + kSystemPath;
    downloads.push_back(std::make_unique<LocalDownloader>(bbs.bbs.node_dir, main_node.bbs.caller,
                                                          [path] { ::setenv("PATH", path.c_str(), 1); }));
  }
  for (auto &s : uploads) {
    senders.push_back(s->begin_send("harbor.rep"));
  }

  // Every door runs at once; the packet builders go on while any upload
  // has not come back to the menu.
  std::vector<bool> sent(kUploaders, false);
  std::vector<bool> back(kUploaders, false);
  // They take what the machine needs; a run that stops moving ends here: a
  // door that stopped (it gave up waiting), or no door sending its caller
  // anything or building a packet for longer than a door waits for a file
  // before it gives up (the text file it posts into tried "r+b", then "a+b",
  // a minute each).
  const auto longest_wait = std::chrono::seconds(2 * store::kWaitAttempts * store::kWaitPauseMs / 1000);
  std::size_t moved = 0;
  auto moved_at = Clock::now();
  bool stopped = false;
  auto next_report = Clock::now() + std::chrono::seconds(10);
  while (!stopped && Clock::now() - moved_at <= longest_wait) {
    bool uploading = false;
    std::size_t moving = 0;
    for (std::size_t k = 0; k < uploads.size(); ++k) {
      UploadSession &s = *uploads[k];
      s.pump_once();
      sent[k] = sent[k] || s.sz_done(senders[k]);
      moving += s.raw().size() + (sent[k] ? 1 : 0);
      if (sent[k] && !back[k]) {
        const std::string seen = s.caller_text();
        back[k] = seen.find("Command? ", seen.find("Processing REP packet")) != std::string::npos &&
                  seen.find("Processing REP packet") != std::string::npos;
      }
      uploading = uploading || !back[k];
      stopped = stopped || (!back[k] && s.line_closed());
    }
    bool all_quit = true;
    for (auto &d : downloads) {
      d->step(uploading || d->packets() == 0);
      all_quit = all_quit && d->quitting();
      moving += static_cast<std::size_t>(d->packets());
    }
    if (!uploading && all_quit) {
      break;
    }
    if (moving != moved) {
      moved = moving;
      moved_at = Clock::now();
    }
    if (Clock::now() > next_report) {
      next_report += std::chrono::seconds(10);
      std::string line;
      for (std::size_t k = 0; k < uploads.size(); ++k) {
        const std::string seen = uploads[k]->caller_text();
        int listed = 0;
        for (std::size_t at = seen.find("To: "); at != std::string::npos; at = seen.find("To: ", at + 1)) {
          ++listed;
        }
        line += " " + std::to_string(listed) + (sent[k] ? "s" : "") + (back[k] ? "b" : "");
      }
      for (auto &d : downloads) {
        line += " p" + std::to_string(d->packets());
      }

      std::fprintf(stderr, "progress:%s\n", line.c_str());
    }
  }
  for (std::size_t k = 0; k < uploads.size(); ++k) {
    ASSERT_TRUE(back[k]) << "node " << k + 1 << ":\n" << uploads[k]->caller_text();
    EXPECT_EQ(uploads[k]->sz_status, 0) << "node " << k + 1;
    uploads[k]->quit();
  }
  int packets = 0;
  for (auto &d : downloads) {
    EXPECT_EQ(d->wait_exit(), 0) << d->screen();
    EXPECT_GE(d->packets(), 1);
    packets += d->packets();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  std::size_t added = 0;
  for (std::size_t k = 0; k < std::size(kConferences); ++k) {
    const int c = kConferences[k];
    SCOPED_TRACE("conference " + std::to_string(c));
    const auto headers = main_node.headers(c);
    const auto index = main_node.index(c);
    ASSERT_EQ(index.size(), headers.size());
    added += headers.size() - before[k];
    std::multiset<std::string> texts;
    for (std::size_t n = 0; n < headers.size(); ++n) {
      // Numbers without gap or repeat, header and index in step.
      EXPECT_EQ(headers[n].number, static_cast<std::int32_t>(n + 1));
      EXPECT_EQ(index[n].number, headers[n].number);
      EXPECT_EQ(index[n].from_crc,
                store::crc32_string(std::string(store::get_text(headers[n].from)).c_str()));
      EXPECT_EQ(index[n].to_crc, store::crc32_string(std::string(store::get_text(headers[n].to)).c_str()));
      if (n >= before[k]) {
        texts.insert(main_node.stored_text(c, headers[n]));
      }
    }
    EXPECT_EQ(main_node.conference(c).high_msg,
              high_before[k] + static_cast<std::int32_t>(headers.size() - before[k]));
    // Every reply of every node meant for this conference, once, whole.
    std::size_t expected = 0;
    for (int node = 1; node <= kUploaders; ++node) {
      for (int i = static_cast<int>(k); i < kReplies; i += 3) {
        const std::string text =
            reply_text(node, i) + '\0' + "Some words, the same in every reply, and more of them." + '\0';
        EXPECT_EQ(texts.count(text), 1u) << text;
        ++expected;
      }
    }
    EXPECT_EQ(texts.size(), expected);
  }
  EXPECT_EQ(added, static_cast<std::size_t>(kUploaders * kReplies));
  EXPECT_EQ(main_node.system().msgs_today, main_node.system_before.msgs_today + kUploaders * kReplies);

  std::printf(
      "many nodes: %d uploads of %d replies (%zu messages) and %d packets built meanwhile, in %.1f s\n",
      kUploaders, kReplies, added, packets, seconds);
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("packets", packets);
}

}  // namespace
}  // namespace satchel::e2e
