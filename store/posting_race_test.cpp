// Two nodes posting into one conference at the same moment, as two real
// processes on the same files: every number is handed out once, and header
// n, index entry n and the text they point to describe the same message.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/bbs_test_support.h"
#include "store/crc32.h"
#include "store/data_store.h"

namespace satchel::store {
namespace {

using testing::BbsTree;

// The waiting policy's pauses (a second each) pass for real but a thousand
// times faster: two processes do wait for each other's locks and opens,
// without the test taking minutes, and the policy's attempt counts stay.
class QuickClock final : public platform::Clock {
public:
  platform::DosDateTime now() override { return inner_.now(); }
  std::uint32_t bios_ticks() override { return inner_.bios_ticks(); }
  std::int32_t processor_clock() override { return inner_.processor_clock(); }
  std::int64_t monotonic_ms() override { return inner_.monotonic_ms(); }
  void delay_ms(std::uint32_t ms) override {
    inner_.delay_ms(ms);
    std::this_thread::sleep_for(std::chrono::microseconds(ms));
  }

private:
  platform::VirtualClock inner_;
};

// Forks a node with its own machine and store (nothing open is shared with
// the parent). It loads the store and opens the conference file, reports
// on `ready_fd`, waits for a byte on `start_fd` and then runs `work`; its exit
// code is what `work` returns (10 when the program ended through the store).
template <typename Work>
pid_t start_node(const std::string &main_dir, int ready_fd, int start_fd, Work work) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  int code = 10;
  {
    auto machine = platform::Machine::virtual_machine();
    machine->clock = std::make_unique<QuickClock>();
    FileAccess files(*machine);
    DataStore store(files, main_dir);
    try {
      store.store_load();
      store.mconf_open();
      char go = 'r';
      if (::write(ready_fd, &go, 1) == 1 && ::read(start_fd, &go, 1) == 1) {
        code = work(store);
      }
    } catch (const platform::ProgramExit &) {
      // Say so on the ready pipe too, or the parent would wait for ever.
      const char failed = 'f';
      (void)!::write(ready_fd, &failed, 1);
      std::fprintf(stderr, "node stopped: %s\n", machine->console_log.c_str());
      code = 10;
    }
  }
  ::_exit(code);
}

class PostingRaceTest : public ::testing::Test {
protected:
  PostingRaceTest() {
    SystemRecord sys{};
    set_text(sys.bbs_name, "Race");
    tree_.write_system(sys);
    tree_.write_users({testing::make_user("NODE ONE", "", 10), testing::make_user("NODE TWO", "", 10)},
                      false, 1, 0);
    tree_.write_records<ConferenceRecord>("MWORK/MCONF.DAT", {testing::make_conference("Race")});
  }

  // Runs two nodes, released at the same instant once both are ready (each
  // on a pipe of its own, so neither waits for the other to be woken); both
  // must end with 0.
  template <typename Work>
  void race(Work work) {
    int ready[2];
    int start_a[2];
    int start_b[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(start_a), 0);
    ASSERT_EQ(::pipe(start_b), 0);
    const pid_t a = start_node(tree_.main_dir(), ready[1], start_a[0],
                               [&](DataStore &s) { return work(s, 1); });
    const pid_t b = start_node(tree_.main_dir(), ready[1], start_b[0],
                               [&](DataStore &s) { return work(s, 2); });
    ::close(ready[1]);
    char both[2] = {0, 0};
    ASSERT_EQ(::read(ready[0], both, 1) + ::read(ready[0], both + 1, 1), 2);
    ::close(ready[0]);
    EXPECT_EQ(both[0], 'r');
    EXPECT_EQ(both[1], 'r');
    const char go = 'g';
    ASSERT_EQ(::write(start_a[1], &go, 1) + ::write(start_b[1], &go, 1), 2);
    for (int fd : {start_a[0], start_a[1], start_b[0], start_b[1]}) {
      ::close(fd);
    }
    for (pid_t pid : {a, b}) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }

  BbsTree tree_;
};

constexpr int kPerNode = 200;

TEST_F(PostingRaceTest, TwoNodesPostingGetEveryNumberOnce) {
  race([](DataStore &s, int node) {
    for (int i = 0; i < kPerNode; ++i) {
      char subject[32];
      std::snprintf(subject, sizeof subject, "%d:%d", node, i);
      s.msg_hdr = MessageHeader{};
      set_header_stamp(s.msg_hdr, "12-16-26", "09:30");
      set_text(s.msg_hdr.from, node == 1 ? "Node One" : "Node Two");
      set_text(s.msg_hdr.to, "All");
      set_text(s.msg_hdr.subject, subject);
      const std::string text = std::string("text of ") + subject + '\0';
      if (s.add_message(1, text.data(), text.size(), kTextPlain) < 1) {
        return 1;
      }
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
