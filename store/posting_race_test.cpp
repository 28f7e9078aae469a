// Two nodes posting into one conference at the same moment, as two real
// processes on the same files: every number is handed out once, and header
// n, index entry n and the text they point to describe the same message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "store/data_store.h"
#include "testkit/bbs_support.h"
#include "testkit/node_race.h"

namespace satchel::store {
namespace {

using testing::BbsTree;

class PostingRaceTest : public ::testing::Test {
 protected:
  PostingRaceTest() {
    SystemRecord sys{};
    set_text(sys.bbs_name, "Race");
    tree_.write_system(sys);
    tree_.write_users({testing::make_user("NODE ONE", "", 10), testing::make_user("NODE TWO", "", 10)}, false,
                      1, 0);
    tree_.write_records<ConferenceRecord>("MWORK/MCONF.DAT", {testing::make_conference("Race")});
  }

  // Runs two nodes on the tree, both of which must end with 0.
  void race(const testing::NodeWork &work) { testing::race_two_nodes(tree_.main_dir(), work); }

  BbsTree tree_;
};

constexpr int kPerNode = 200;

TEST_F(PostingRaceTest, TwoNodesPostingGetEveryNumberOnce) {
  race([](DataStore &s, int node) {
    for (int i = 0; i < kPerNode; ++i) {
      char subject[32];
      std::snprintf(subject, sizeof subject, "%d:%d", node, i);
      MessageHeader header{};
      set_header_stamp(header, "12-16-26", "09:30");
      set_text(header.from, node == 1 ? "Node One" : "Node Two");
      set_text(header.to, "All");
      set_text(header.subject, subject);
      const std::string text = std::string("text of ") + subject + '\0';
      if (s.add_message(1, header, text.data(), text.size(), kTextPlain) < 1) {
        return 1;
      }
      testing::node_step();
    }
    return 0;
  });

  const auto conf = tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT");
  const auto hdr = tree_.read_records<MessageHeader>("MWORK/M0001.PTR");
  const auto idx = tree_.read_records<MessageIndexEntry>("MWORK/M0001.IDX");
  const std::string txt = tree_.read("MWORK/M0001.TXT");
  ASSERT_EQ(conf[0].high_msg, 2 * kPerNode);
  ASSERT_EQ(hdr.size(), 2u * kPerNode);
  ASSERT_EQ(idx.size(), 2u * kPerNode);

  int next_of_node[3] = {0, 0, 0};
  std::size_t text_end = 0;
  for (std::size_t r = 0; r < hdr.size(); ++r) {
    SCOPED_TRACE(r + 1);
    const auto number = static_cast<std::int32_t>(r + 1);
    // Record n holds message n: no gap, no repeat, ascending.
    ASSERT_EQ(hdr[r].number, number);
    ASSERT_EQ(idx[r].number, number);
    EXPECT_EQ(idx[r].from_crc, crc32_string(std::string(get_text(hdr[r].from)).c_str()));
    EXPECT_EQ(idx[r].to_crc, crc32_string("All"));
    // Each node's messages keep their own order.
    int node = 0;
    int i = 0;
    ASSERT_EQ(std::sscanf(std::string(get_text(hdr[r].subject)).c_str(), "%d:%d", &node, &i), 2);
    ASSERT_TRUE(node == 1 || node == 2);
    EXPECT_EQ(i, next_of_node[node]++);
    // The texts follow one another in the order of their numbers.
    ASSERT_EQ(static_cast<std::size_t>(hdr[r].text_offset), text_end);
    StoredTextHeader head{};
    std::memcpy(&head, txt.data() + text_end, sizeof head);
    const std::string body = txt.substr(text_end + sizeof head, head.length);
    EXPECT_EQ(body, "text of " + std::string(get_text(hdr[r].subject)) + '\0');
    text_end += sizeof head + head.length;
  }
  EXPECT_EQ(text_end, txt.size());
  EXPECT_EQ(next_of_node[1], kPerNode);
  EXPECT_EQ(next_of_node[2], kPerNode);
}

// The number alone: raised by two nodes in a tight loop, with no text file
// to order them, it still never repeats.
TEST_F(PostingRaceTest, HighMessageIncrementHoldsItsLockAcrossReadAndWrite) {
  constexpr int kRaises = 10000;
  race([this](DataStore &s, int node) {
    std::string numbers;
    for (int i = 0; i < kRaises; ++i) {
      numbers += std::to_string(s.mconf_add_high_msg(1, 1)) + "\n";
      testing::node_step();
    }
    tree_.write("numbers" + std::to_string(node), numbers);
    return 0;
  });
  std::set<int> seen;
  for (const char *name : {"numbers1", "numbers2"}) {
    std::string all = tree_.read(name);
    std::size_t at = 0;
    int count = 0;
    while (at < all.size()) {
      const std::size_t end = all.find('\n', at);
      EXPECT_TRUE(seen.insert(std::stoi(all.substr(at, end - at))).second) << "repeated number";
      at = end + 1;
      ++count;
    }
    EXPECT_EQ(count, kRaises);
  }
  EXPECT_EQ(seen.size(), 2u * kRaises);
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), 2 * kRaises);
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[0].high_msg, 2 * kRaises);
}

// Two nodes changing different fields of the same header at the same time
// (as one marks it received while the other marks it answered): with the
// record held from read to write, neither change overwrites the other. The
// fields serve as counters here so that a single lost change shows.
TEST_F(PostingRaceTest, HeaderUpdatesOfTwoNodesAreNeverLost) {
  constexpr int kUpdates = 20000;
  tree_.write_records<MessageHeader>("MWORK/M0001.PTR", {MessageHeader{}});
  race([](DataStore &s, int node) {
    s.hdr_open(1);
    for (int i = 0; i < kUpdates; ++i) {
      s.hdr_update(1, [node](MessageHeader &h) {
        if (node == 1) {
          h.orig_zone += 1;
        } else {
          h.dest_zone += 1;
        }
      });
      testing::node_step();
    }
    return 0;
  });
  const auto hdr = tree_.read_records<MessageHeader>("MWORK/M0001.PTR");
  ASSERT_EQ(hdr.size(), 1u);
  EXPECT_EQ(hdr[0].orig_zone, kUpdates);
  EXPECT_EQ(hdr[0].dest_zone, kUpdates);
}

}  // namespace
}  // namespace satchel::store
