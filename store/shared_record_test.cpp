// Shared records under changes from two nodes at once, as two real
// processes on the same files: every change of every field survives, the
// bytes the door does not change stay as they are; and a conference file
// rewritten by another program while the door reads it is waited for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "store/data_store.h"
#include "testkit/bbs_support.h"
#include "testkit/node_race.h"

namespace satchel::store {
namespace {

using testing::BbsTree;
using testing::make_conference;
using testing::make_user;

constexpr int kChanges = 3000;  // per node and row

// NODE ONE (1) and NODE TWO (2) run the door; MARY JONES (3) gets mail.
// Two conferences and two file areas: a USERS.SUP record is 2 x 10 + 2 x 2
// bytes, conference entries first, then the file-area flags.
class SharedRecordTest : public ::testing::Test {
 protected:
  SharedRecordTest() {
    SystemRecord sys{};
    set_text(sys.bbs_name, "Race");
    sys.calls_today = 77;
    tree_.write_system(sys);
    tree_.write_users(
        {make_user("NODE ONE", "", 10), make_user("NODE TWO", "", 10), make_user("MARY JONES", "", 20)},
        false, 2, 2);
    tree_.write_records<ConferenceRecord>("MWORK/MCONF.DAT",
                                          {make_conference("Main"), make_conference("Second")});
    tree_.write_records("MWORK/FAREA.DAT", std::vector<FileAreaRecord>(2));
    MessageHeader h{};
    set_text(h.subject, "Shared header");
    tree_.write_records<MessageHeader>("MWORK/M0001.PTR", {h});
  }

  BbsTree tree_;
};

std::uint32_t mary() { return crc32_string("MARY JONES"); }

struct Row {
  const char *what;
  testing::NodeWork work;
  std::function<void(const BbsTree &)> check;
};

// Each row: both nodes change one record kChanges times at once, each its own
// field or both the same counter; afterwards every change is there.
TEST_F(SharedRecordTest, EveryChangeOfBothNodesIsKept) {
  const std::vector<Row> rows = {
      {"USERS.SUP waiting count against a last-read pointer commit",
       [](DataStore &s, int node) {
         for (int i = 1; i <= kChanges; ++i) {
           if (node == 1) {
             // A reply to Mary posted on node 1.
             s.user_count_post(0, mary(), 1);
           } else {
             // Mary's pointers committed on node 2 after a download, and
             // a file-area flag in the record's second part.
             s.usersup_update(3, [i](UserSupplement &sup) {
               sup.conferences[0].last_read = i;
               sup.file_areas[1] = static_cast<std::int16_t>(i);
             });
           }
         }
         return 0;
       },
       [](const BbsTree &tree) {
         const std::string sup = tree.read("MWORK/USERS.SUP");
         ASSERT_EQ(sup.size(), 3u * 24);
         UserConfEntry entry{};
         std::memcpy(&entry, sup.data() + 2 * 24, sizeof entry);
         EXPECT_EQ(entry.waiting, kChanges);
         EXPECT_EQ(entry.last_read, kChanges);
         EXPECT_EQ(entry.queue_mode, 0);
         std::int16_t flag = 0;
         std::memcpy(&flag, sup.data() + 2 * 24 + 22, sizeof flag);
         EXPECT_EQ(flag, kChanges);
         // The other users' records and Mary's other fields are untouched.
         std::string others = sup;
         others.replace(2 * 24 + 4, 6, 6, '\0');   // last_read and waiting
         others.replace(2 * 24 + 22, 2, 2, '\0');  // the flag
         EXPECT_EQ(others, std::string(3u * 24, '\0'));
       }},
      {"USERS.DAT message count of a sender posting on both nodes",
       [](DataStore &s, int) {
         for (int i = 0; i < kChanges; ++i) {
           s.user_count_post(mary(), 0, 1);
           testing::node_step();
         }
         return 0;
       },
       [](const BbsTree &tree) {
         const auto users = tree.read_records<UserRecord>("MWORK/USERS.DAT");
         ASSERT_EQ(users.size(), 3u);
         EXPECT_EQ(users[2].messages, 2 * kChanges);
         EXPECT_EQ(get_text(users[2].name), "MARY JONES");
         EXPECT_EQ(users[2].security, 20);
         EXPECT_EQ(users[0].messages, 0);
       }},
      {"SYSDAT1.DAT messages today",
       [](DataStore &s, int) {
         for (int i = 0; i < kChanges; ++i) {
           s.sysdat_update([](SystemRecord &sys) { sys.msgs_today += 1; });
           testing::node_step();
         }
         return 0;
       },
       [](const BbsTree &tree) {
         const auto sys = tree.read_records<SystemRecord>("SYSDAT1.DAT");
         ASSERT_EQ(sys.size(), 1u);
         EXPECT_EQ(sys[0].msgs_today, 2 * kChanges);
         EXPECT_EQ(sys[0].calls_today, 77);
         EXPECT_EQ(get_text(sys[0].bbs_name), "Race");
       }},
      {"SYSDAT1.DAT messages today, one node holding the file open",
       [](DataStore &s, int node) {
         if (node == 1) {
           s.sysdat_hold();
         }
         for (int i = 0; i < kChanges; ++i) {
           s.sysdat_update([](SystemRecord &sys) { sys.msgs_today += 1; });
           testing::node_step();
         }
         s.sysdat_release();
         return 0;
       },
       [](const BbsTree &tree) {
         const auto sys = tree.read_records<SystemRecord>("SYSDAT1.DAT");
         ASSERT_EQ(sys.size(), 1u);
         EXPECT_EQ(sys[0].msgs_today, 4 * kChanges);  // the row before left 2 x kChanges
         EXPECT_EQ(sys[0].calls_today, 77);
         EXPECT_EQ(get_text(sys[0].bbs_name), "Race");
       }},
      {"a header's received flag against another header field",
       [](DataStore &s, int node) {
         s.hdr_open(1);
         for (int i = 0; i < kChanges; ++i) {
           // The flag serves as a counter here, so that one lost change
           // shows.
           s.hdr_update(1, [node](MessageHeader &h) {
             if (node == 1) {
               h.received += 1;
             } else {
               h.dest_net += 1;
             }
           });
           testing::node_step();
         }
         s.hdr_close();
         return 0;
       },
       [](const BbsTree &tree) {
         const auto hdr = tree.read_records<MessageHeader>("MWORK/M0001.PTR");
         ASSERT_EQ(hdr.size(), 1u);
         EXPECT_EQ(hdr[0].received, kChanges);
         EXPECT_EQ(hdr[0].dest_net, kChanges);
         EXPECT_EQ(get_text(hdr[0].subject), "Shared header");
       }},
      {"a conference's high message number against another field",
       [](DataStore &s, int node) {
         for (int i = 0; i < kChanges; ++i) {
           if (node == 1) {
             s.mconf_add_high_msg(2, 1);
           } else {
             s.mconf_update(2, [](ConferenceRecord &c) { c.post_security += 1; });
           }
           testing::node_step();
         }
         return 0;
       },
       [](const BbsTree &tree) {
         const auto conf = tree.read_records<ConferenceRecord>("MWORK/MCONF.DAT");
         ASSERT_EQ(conf.size(), 2u);
         EXPECT_EQ(conf[1].high_msg, kChanges);
         EXPECT_EQ(conf[1].post_security, kChanges);
         EXPECT_EQ(get_text(conf[1].name), "Second");
         EXPECT_EQ(conf[0].high_msg, 0);
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    testing::race_two_nodes(tree_.main_dir(), row.work);
    row.check(tree_);
  }
}

// After an update the store's in-memory copy is the record as written,
// another node's change included.
TEST_F(SharedRecordTest, AnUpdateLeavesTheRecordAsWrittenInMemory) {
  auto machine = platform::Machine::virtual_machine();
  FileAccess files(*machine);
  DataStore s(files, tree_.main_dir());
  s.store_load();

  // Another node raised Mary's waiting count in conference 2 meanwhile.
  std::string sup = tree_.read("MWORK/USERS.SUP");
  sup[2 * 24 + 10 + 8] = 5;
  tree_.write("MWORK/USERS.SUP", sup);

  const UserSupplement sup_written = s.usersup_update(3, [](UserSupplement &record) {
    record.conferences[0].last_read = 42;
    record.file_areas[0] = 1;
  });
  EXPECT_EQ(sup_written.conferences[0].last_read, 42);
  EXPECT_EQ(sup_written.conferences[1].waiting, 5);
  EXPECT_EQ(sup_written.file_areas[0], 1);

  const UserRecord user_rec = s.user_update(3, [](UserRecord &u) { u.archiver = 2; });
  EXPECT_EQ(get_text(user_rec.name), "MARY JONES");
  EXPECT_EQ(user_rec.archiver, 2);

  const SystemRecord sys_rec = s.sysdat_update([](SystemRecord &sys) { sys.msgs_today += 1; });
  EXPECT_EQ(sys_rec.msgs_today, 1);
  EXPECT_EQ(sys_rec.calls_today, 77);

  s.mconf_open();
  const ConferenceRecord conf_rec = s.mconf_update(2, [](ConferenceRecord &c) { c.no_public = 1; });
  EXPECT_EQ(get_text(conf_rec.name), "Second");
  EXPECT_EQ(conf_rec.no_public, 1);
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[1].no_public, 1);
}

// ---- a conference file rewritten under the door ----

// The door's clock: virtual, and every move of it is told to the program
// that rewrites MCONF.DAT, which does everything it had planned up to the
// new moment before the clock goes on. So the rewrite runs on the door's
// own time line: the door's one-second pause is when the rewrite gets on,
// whatever the machine's speed, and nothing depends on real time.
class SharedTimeClock final : public platform::Clock {
 public:
  SharedTimeClock(int to_helper, int from_helper) : to_(to_helper), from_(from_helper) {}
  platform::DosDateTime now() override { return inner_.now(); }
  std::uint32_t bios_ticks() override { return inner_.bios_ticks(); }
  std::int32_t processor_clock() override { return inner_.processor_clock(); }
  std::int64_t monotonic_ms() override { return inner_.monotonic_ms(); }
  void delay_ms(std::uint32_t ms) override {
    inner_.delay_ms(ms);
    ++pauses_;
    tell();
  }
  void advance_ms(std::int64_t ms) {
    inner_.advance_ms(ms);
    tell();
  }
  [[nodiscard]] int pauses() const { return pauses_; }
  [[nodiscard]] std::int64_t slept_ms() const { return inner_.slept_ms(); }

 private:
  void tell() {
    const std::int64_t now = inner_.monotonic_ms();
    char done = 0;
    if (::write(to_, &now, sizeof now) != sizeof now || ::read(from_, &done, 1) != 1) {
      ADD_FAILURE() << "the rewriting program is gone";
    }
  }

  platform::VirtualClock inner_;
  int to_;
  int from_;
  int pauses_ = 0;
};

ConferenceRecord round_record(int record, int round) {
  char name[40];
  std::snprintf(name, sizeof name, "Conference %d round %d", record, round);
  ConferenceRecord c = make_conference(name);
  c.high_msg = round * 100 + record;
  return c;
}

// Rewrites of MCONF.DAT as a sysop's tool does them, one every 700 ms of
// the door's time: the file is truncated, and over the next 200 ms its four
// records come back in pieces (the third one in two halves).
struct Step {
  std::int64_t at;
  int round;
  int record;  // 0: truncate; otherwise the record, and which bytes of it
  std::size_t from;
  std::size_t to;
};

std::vector<Step> rewrite_plan(int rounds) {
  std::vector<Step> plan;
  for (int r = 1; r <= rounds; ++r) {
    const std::int64_t t0 = 100 + 700 * std::int64_t{r - 1};
    plan.push_back({t0, r, 0, 0, 0});
    plan.push_back({t0 + 50, r, 1, 0, 256});
    plan.push_back({t0 + 50, r, 2, 0, 256});
    plan.push_back({t0 + 120, r, 3, 0, 100});
    plan.push_back({t0 + 160, r, 3, 100, 256});
    plan.push_back({t0 + 200, r, 4, 0, 256});
  }
  return plan;
}

[[noreturn]] void run_rewriter(const std::string &path, const std::vector<Step> &plan, int from, int to) {
  std::size_t next = 0;
  std::int64_t now = 0;
  while (::read(from, &now, sizeof now) == sizeof now) {
    for (; next < plan.size() && plan[next].at <= now; ++next) {
      const Step &s = plan[next];
      if (s.record == 0) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0 || ::close(fd) != 0) {
          ::_exit(2);
        }
        continue;
      }
      const ConferenceRecord c = round_record(s.record, s.round);
      const auto *bytes = reinterpret_cast<const char *>(&c);
      const int fd = ::open(path.c_str(), O_WRONLY);
      const auto length = static_cast<ssize_t>(s.to - s.from);
      if (fd < 0 ||
          ::pwrite(fd, bytes + s.from, s.to - s.from,
                   static_cast<off_t>(256 * (s.record - 1) + static_cast<int>(s.from))) != length ||
          ::close(fd) != 0) {
        ::_exit(3);
      }
    }
    const char done = 'd';
    if (::write(to, &done, 1) != 1) {
      ::_exit(4);
    }
  }
  ::_exit(0);
}

TEST_F(SharedRecordTest, AConferenceFileRewrittenMeanwhileIsWaitedFor) {
  constexpr int kRounds = 5;
  std::vector<ConferenceRecord> before;
  for (int k = 1; k <= 4; ++k) {
    before.push_back(round_record(k, 0));
  }
  tree_.write_records("MWORK/MCONF.DAT", before);

  int to_helper[2];
  int from_helper[2];
  ASSERT_EQ(::pipe(to_helper), 0);
  ASSERT_EQ(::pipe(from_helper), 0);
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    ::close(to_helper[1]);
    ::close(from_helper[0]);
    run_rewriter(tree_.mwork("MCONF.DAT"), rewrite_plan(kRounds), to_helper[0], from_helper[1]);
  }
  ::close(to_helper[0]);
  ::close(from_helper[1]);

  int last_round = 0;
  int reads = 0;
  int pauses = 0;
  std::int64_t slept = 0;
  std::optional<int> code;
  {
    auto machine = platform::Machine::virtual_machine();
    auto owned = std::make_unique<SharedTimeClock>(to_helper[1], from_helper[0]);
    SharedTimeClock &clock = *owned;
    machine->clock = std::move(owned);
    FileAccess files(*machine);
    DataStore s(files, tree_.main_dir());
    s.store_load();
    s.mconf_open();
    code = platform::exit_code_of([&] {
      // The door reads record 3 in a loop, 25 ms of its time apart.
      while (clock.monotonic_ms() < 100 + 700 * kRounds + 500) {
        const ConferenceRecord conf_rec = s.mconf_read(3);
        ++reads;
        // Always a whole record of one round, never one torn between two
        // rounds nor a stretch of a file cut short; rounds only go forward.
        int round = -1;
        ASSERT_EQ(std::sscanf(std::string(get_text(conf_rec.name)).c_str(), "Conference 3 round %d", &round),
                  1);
        ASSERT_EQ(conf_rec.high_msg, round * 100 + 3);
        ASSERT_GE(round, last_round);
        last_round = round;
        clock.advance_ms(25);
      }
    });
    pauses = clock.pauses();
    slept = clock.slept_ms();
    machine->clock.reset();  // no more telling once the helper is gone
  }
  ::close(to_helper[1]);
  ::close(from_helper[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_FALSE(code.has_value()) << "the door stopped";
  EXPECT_EQ(last_round, kRounds);
  // Read at 0-100 (the last after its wait), 1125-1500, 2525-2900 and
  // 3925-4075: 5 + 16 + 16 + 7.
  EXPECT_EQ(reads, 44);
  // The door reads at 0, 25, 50 ... ms. Its read at 100 meets round 1's
  // empty file: it waits a second, and at 1100 reads round 2 (which began
  // at 800 and was whole again at 1000). Round 3 begins at 1500, when the
  // door reads again: a second's wait, round 4 at 2500; round 5 at 2900
  // the same, and from 3900 on it reads round 5. Three waits of one pause
  // each; every pause on the door's clock, none for real.
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(slept, 3 * std::int64_t{kWaitPauseMs});
}

}  // namespace
}  // namespace satchel::store
