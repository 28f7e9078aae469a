// The duplicate table: what is summed, the ring, the file's layout, several
// nodes saving into the one table at once (in turns and as real processes),
// and what a save cut short leaves behind.
#include "rep/dupes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_file.h"
#include "platform/machine.h"
#include "testkit/node_race.h"
#include "testkit/node_support.h"
#include "testkit/reference_crc.h"

namespace satchel::rep {
namespace {

using testing::in_child;
using testing::NodeRig;
using testing::read_file;
using testing::write_file;

using testkit::reference_crc;

// A text in the message base's line form: each line and a NUL, an empty
// line stored as one blank.
std::string lines(std::initializer_list<std::string> text) {
  std::string out;
  for (const std::string &line : text) {
    out += line.empty() ? std::string(" ") : line;
    out += '\0';
  }
  return out;
}

std::string reply(const std::string &node, int n) {
  return lines({"Reply " + std::to_string(n) + " from node " + node, "", "Regards", "--- reader 1.0",
                " * Origin: " + node});
}

// The table file, read independently of the code under test.
struct Table {
  std::uint32_t next = 0;
  std::vector<std::uint32_t> slots;
  std::size_t size = 0;
};

std::uint32_t le32(const std::string &b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void put_le32(std::string &b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  }
}

Table parse(const std::string &bytes) {
  Table t;
  t.size = bytes.size();
  if (bytes.size() >= 4) {
    t.next = le32(bytes, 0);
  }
  for (std::size_t at = 4; at + 4 <= bytes.size(); at += 4) {
    t.slots.push_back(le32(bytes, at));
  }
  return t;
}

std::string table_bytes(std::uint32_t next, const std::vector<std::uint32_t> &slots) {
  std::string b(kDupesTableSize, '\0');
  put_le32(b, 0, next);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    put_le32(b, 4 + 4 * i, slots[i]);
  }
  return b;
}

class DupesTest : public ::testing::Test {
 protected:
  DupesTest() { std::filesystem::create_directories(start); }

  [[nodiscard]] std::string table_path() const { return start + "/DUPES.CRC"; }
  [[nodiscard]] std::string journal_path() const { return start + "/DUPES.JNL"; }
  [[nodiscard]] Table file() const { return parse(read_file(table_path())); }
  static Table file_at(const std::string &node_dir) { return parse(read_file(node_dir + "/DUPES.CRC")); }

  // One reply packet on a node: the texts that were not duplicates.
  static std::vector<bool> packet(NodeRig &node, const std::vector<std::string> &texts) {
    dupes_load(node.ctx);
    dupes_prepare(node.ctx);
    std::vector<bool> dup;
    for (const std::string &t : texts) {
      dup.push_back(dupes_check(node.ctx, reinterpret_cast<const std::uint8_t *>(t.data()), t.size()));
    }
    dupes_save(node.ctx);
    return dup;
  }
  static bool check(NodeRig &node, const std::string &t) {
    return dupes_check(node.ctx, reinterpret_cast<const std::uint8_t *>(t.data()), t.size());
  }

  doorkit::testing::TempDir dir;
  std::string start = dir.path() + "/NODE1";
};

TEST_F(DupesTest, TheSumCoversTheLinesBeforeTheFirstTaglineLine) {
  struct Case {
    std::string text;
    std::string summed;
  };
  const std::string hi = lines({"Hi", ""});
  const std::vector<Case> cases = {
      {hi, hi},
      {hi + lines({"--- tagline", "more"}), hi},
      {hi + lines({"-- not a tagline", "---"}), hi + lines({"-- not a tagline"})},
      {lines({"---"}) + hi, ""},
      {"", ""},
      {"Hi", "Hi"},  // a last line without its NUL ends the text
      {std::string("Hi\0--", 5), std::string("Hi\0--", 5)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dupes_text_crc(reinterpret_cast<const std::uint8_t *>(c.text.data()), c.text.size()),
              reference_crc(c.summed))
        << c.text;
  }
  EXPECT_EQ(reference_crc(""), 0u);
}

TEST_F(DupesTest, TheFirstPacketCreatesTheTableWithEveryByteZeroBeforeAnythingIsPosted) {
  NodeRig node(start);
  ASSERT_FALSE(std::filesystem::exists(table_path()));
  dupes_load(node.ctx);
  EXPECT_EQ(read_file(table_path()), std::string(kDupesTableSize, '\0'));
  EXPECT_FALSE(std::filesystem::exists(journal_path()));
}

TEST_F(DupesTest, ANewTextGoesToTheNextSlotAndTheSaveWritesIt) {
  NodeRig node(start);
  const std::string a = reply("A", 1);
  const std::string b = reply("A", 2);
  EXPECT_EQ(packet(node, {a, b}), (std::vector<bool>{false, false}));
  const Table t = file();
  EXPECT_EQ(t.size, kDupesTableSize);
  EXPECT_EQ(t.next, 2u);
  EXPECT_EQ(t.slots[0], reference_crc(lines({"Reply 1 from node A", "", "Regards"})));
  EXPECT_EQ(t.slots[1], reference_crc(lines({"Reply 2 from node A", "", "Regards"})));
  EXPECT_EQ(std::count(t.slots.begin(), t.slots.end(), 0u), 4998);
}

TEST_F(DupesTest, TheSameReplyInALaterPacketIsADuplicateEvenWithAnotherTagline) {
  NodeRig node(start);
  const std::string body = lines({"I agree with you.", "", "John"});
  packet(node, {body + lines({"--- reader 1.0", " * Origin: first"})});
  EXPECT_EQ(packet(node, {body + lines({"--- other reader 2.5", " * Origin: second board"}), body}),
            (std::vector<bool>{true, true}));
  EXPECT_EQ(file().next, 1u);
  // Another node sees it as well.
  NodeRig other(start);
  EXPECT_EQ(packet(other, {body}), std::vector<bool>{true});
  EXPECT_EQ(packet(other, {lines({"I agree with you!", "", "John"})}), std::vector<bool>{false});
}

TEST_F(DupesTest, TwoEqualRepliesInOnePacketAreBothPostedAndTheNextPacketFindsThem) {
  NodeRig node(start);
  const std::string same = reply("A", 7);
  dupes_load(node.ctx);
  dupes_prepare(node.ctx);
  EXPECT_FALSE(check(node, same));
  EXPECT_FALSE(check(node, same));
  // Both are recorded in memory, one after the other.
  const Table mem =
      parse(std::string(reinterpret_cast<const char *>(node.session.dupes_table.data()), kDupesTableSize));
  EXPECT_EQ(mem.next, 2u);
  EXPECT_EQ(mem.slots[0], mem.slots[1]);
  dupes_save(node.ctx);
  // The file keeps the text once: the save writes no CRC the table holds.
  EXPECT_EQ(file().next, 1u);
  EXPECT_EQ(packet(node, {same}), std::vector<bool>{true});
}

TEST_F(DupesTest, ATextThatSumsNothingIsADuplicateWhileASlotStillHoldsZero) {
  NodeRig node(start);
  EXPECT_EQ(packet(node, {"", lines({"--- only a tagline"})}), (std::vector<bool>{true, true}));
  // A full table without a zero slot has no room for that excuse.
  std::vector<std::uint32_t> full(kDupesSlots);
  for (int i = 0; i < kDupesSlots; ++i) {
    full[static_cast<std::size_t>(i)] = 1000u + static_cast<std::uint32_t>(i);
  }
  write_file(table_path(), table_bytes(17, full));
  EXPECT_EQ(packet(node, {""}), std::vector<bool>{false});
  EXPECT_EQ(file().slots[17], 0u);
  EXPECT_EQ(file().next, 18u);
}

TEST_F(DupesTest, TheRingOverwritesTheOldestSlotAfter5000Texts) {
  NodeRig node(start);
  node.kit.m->env.set("SATCHEL_REPLY_MEMORY", "0");  // the ring alone, without the larger memory
  std::vector<std::string> texts;
  for (int i = 0; i < kDupesSlots + 1; ++i) {
    texts.push_back(reply("R", i));
  }
  dupes_load(node.ctx);
  dupes_prepare(node.ctx);
  for (int i = 0; i < kDupesSlots; ++i) {
    ASSERT_FALSE(check(node, texts[static_cast<std::size_t>(i)]));
  }
  dupes_save(node.ctx);
  EXPECT_EQ(file().next, 0u);
  EXPECT_EQ(packet(node, {texts[kDupesSlots]}), std::vector<bool>{false});
  const Table t = file();
  EXPECT_EQ(t.next, 1u);
  EXPECT_EQ(t.slots[0], reference_crc(lines({"Reply 5000 from node R", "", "Regards"})));
  EXPECT_EQ(t.slots[1], reference_crc(lines({"Reply 1 from node R", "", "Regards"})));
  // The first text is forgotten; the second is still known.
  EXPECT_EQ(packet(node, {texts[1], texts[0]}), (std::vector<bool>{true, false}));
}

TEST_F(DupesTest, APacketOfMoreThan5000NewTextsKeepsItsNewest5000) {
  NodeRig node(start);
  write_file(table_path(), table_bytes(4990, {}));
  dupes_load(node.ctx);
  dupes_prepare(node.ctx);
  for (int i = 0; i < kDupesSlots + 20; ++i) {
    ASSERT_FALSE(check(node, reply("P", i)));
  }
  dupes_save(node.ctx);
  // The newest 5000, oldest first from the table's next slot, which has gone
  // once round the ring.
  const Table t = file();
  EXPECT_EQ(t.next, 4990u);
  for (int i = 0; i < kDupesSlots; ++i) {
    ASSERT_EQ(t.slots[static_cast<std::size_t>((4990 + i) % kDupesSlots)],
              reference_crc(lines({"Reply " + std::to_string(20 + i) + " from node P", "", "Regards"})))
        << i;
  }
}

TEST_F(DupesTest, AShortFileFillsTheTableAsFarAsItGoesAndTheRestIsZero) {
  std::string bytes(12, '\0');
  put_le32(bytes, 0, 2);
  put_le32(bytes, 4, 0xAAAA0001u);
  put_le32(bytes, 8, 0xAAAA0002u);
  write_file(table_path(), bytes);
  NodeRig node(start);
  std::memset(node.session.dupes_table.data(), 0x5A, kDupesTableSize);
  dupes_load(node.ctx);
  const Table mem =
      parse(std::string(reinterpret_cast<const char *>(node.session.dupes_table.data()), kDupesTableSize));
  EXPECT_EQ(mem.next, 2u);
  EXPECT_EQ(mem.slots[0], 0xAAAA0001u);
  EXPECT_EQ(mem.slots[1], 0xAAAA0002u);
  EXPECT_EQ(std::count(mem.slots.begin() + 2, mem.slots.end(), 0u), kDupesSlots - 2);
  dupes_prepare(node.ctx);
  EXPECT_FALSE(check(node, reply("S", 1)));
  dupes_save(node.ctx);
  const Table t = file();
  EXPECT_EQ(t.size, kDupesTableSize);
  EXPECT_EQ(t.next, 3u);
  EXPECT_EQ(t.slots[1], 0xAAAA0002u);
}

TEST_F(DupesTest, ADamagedNextSlotStartsTheRingOverInsteadOfWritingOutsideIt) {
  std::vector<std::uint32_t> slots(kDupesSlots, 0);
  slots[0] = 0xBEEF;
  write_file(table_path(), table_bytes(0x7FFF0000u, slots));
  NodeRig node(start);
  EXPECT_EQ(packet(node, {reply("D", 1), reply("D", 2)}), (std::vector<bool>{false, false}));
  const Table t = file();
  EXPECT_EQ(t.next, 2u);
  EXPECT_EQ(t.slots[0], reference_crc(lines({"Reply 1 from node D", "", "Regards"})));
  EXPECT_EQ(t.size, kDupesTableSize);
}

TEST_F(DupesTest, ATableThatCannotBeWrittenEndsTheProgramWithTheWriteError) {
  std::filesystem::create_directories(table_path());  // a directory where the file should be
  NodeRig node(start);
  EXPECT_EQ(node.kit.exit_code_of([&] { dupes_load(node.ctx); }), 1);
  EXPECT_EQ(node.take(), "Disk write error: DUPES.CRC!\n\r\n\r");
}

// ---- several nodes on the one table ----

// Two nodes import at the same time: both load before either saves. The
// second save must not write back the table as it loaded it.
TEST_F(DupesTest, TwoNodesSavingInTurnKeepEachOthersEntries) {
  NodeRig a(start);
  NodeRig b(start);
  dupes_load(a.ctx);
  dupes_prepare(a.ctx);
  dupes_load(b.ctx);
  dupes_prepare(b.ctx);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(check(a, reply("A", i)));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(check(b, reply("B", i)));
  }
  dupes_save(a.ctx);
  dupes_save(b.ctx);
  const Table t = file();
  EXPECT_EQ(t.next, 5u);
  const std::vector<std::uint32_t> expected = {reference_crc(lines({"Reply 0 from node A", "", "Regards"})),
                                               reference_crc(lines({"Reply 1 from node A", "", "Regards"})),
                                               reference_crc(lines({"Reply 2 from node A", "", "Regards"})),
                                               reference_crc(lines({"Reply 0 from node B", "", "Regards"})),
                                               reference_crc(lines({"Reply 1 from node B", "", "Regards"}))};
  EXPECT_EQ(std::vector<std::uint32_t>(t.slots.begin(), t.slots.begin() + 5), expected);
  // Both packets sent again: nothing is new on either node.
  EXPECT_EQ(packet(b, {reply("A", 0), reply("A", 1), reply("A", 2)}), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(packet(a, {reply("B", 0), reply("B", 1)}), (std::vector<bool>{true, true}));
  // A node that posted the same text meanwhile is not recorded twice.
  dupes_load(a.ctx);
  dupes_prepare(a.ctx);
  dupes_load(b.ctx);
  dupes_prepare(b.ctx);
  EXPECT_FALSE(check(a, reply("C", 1)));
  EXPECT_FALSE(check(b, reply("C", 1)));
  dupes_save(a.ctx);
  dupes_save(b.ctx);
  EXPECT_EQ(file().next, 6u);
}

// The ring wraps while two nodes add at once: the newest 5000 are kept, in
// the order they were saved, and no entry is written twice.
TEST_F(DupesTest, TwoNodesWrappingTheRingKeepTheNewest5000OnceEach) {
  std::vector<std::uint32_t> old(kDupesSlots);
  for (int i = 0; i < kDupesSlots; ++i) {
    old[static_cast<std::size_t>(i)] = 0x10000000u + static_cast<std::uint32_t>(i);
  }
  write_file(table_path(), table_bytes(3000, old));
  NodeRig a(start);
  NodeRig b(start);
  dupes_load(a.ctx);
  dupes_prepare(a.ctx);
  dupes_load(b.ctx);
  dupes_prepare(b.ctx);
  std::vector<std::uint32_t> a_crcs, b_crcs;
  for (int i = 0; i < 1200; ++i) {
    ASSERT_FALSE(check(a, reply("A", i)));
    a_crcs.push_back(reference_crc(lines({"Reply " + std::to_string(i) + " from node A", "", "Regards"})));
  }
  for (int i = 0; i < 1500; ++i) {
    ASSERT_FALSE(check(b, reply("B", i)));
    b_crcs.push_back(reference_crc(lines({"Reply " + std::to_string(i) + " from node B", "", "Regards"})));
  }
  dupes_save(a.ctx);
  dupes_save(b.ctx);

  // Oldest first: the old entries from slot 700 to 2999, then A's 1200,
  // then B's 1500.
  std::vector<std::uint32_t> expected(old.begin() + 700, old.begin() + 3000);
  expected.insert(expected.end(), a_crcs.begin(), a_crcs.end());
  expected.insert(expected.end(), b_crcs.begin(), b_crcs.end());
  const Table t = file();
  ASSERT_EQ(t.size, kDupesTableSize);
  EXPECT_EQ(t.next, 700u);
  std::vector<std::uint32_t> ring;
  for (int i = 0; i < kDupesSlots; ++i) {
    ring.push_back(t.slots[(t.next + static_cast<std::uint32_t>(i)) % kDupesSlots]);
  }
  EXPECT_EQ(ring, expected);
  EXPECT_EQ(std::set<std::uint32_t>(ring.begin(), ring.end()).size(), ring.size());
}

// Real processes: each node imports packets and saves them at the same
// moment as the other (a barrier before every save, so both have loaded the
// table before either writes it). A node that finds the table held waits
// on the race clock: its pause ends when the other node has done
// something (ended its save, paused too, or ended), so the wait's budget
// of attempts counts the other node's steps, not real time, however busy
// the machine.
class DupesRaceTest : public DupesTest {
 protected:
  struct Result {
    std::vector<std::vector<std::uint32_t>> rounds[2];
  };

  // Node k (0 or 1) runs `rounds` packets of `per_round` distinct replies.
  Result race(int rounds, int per_round) {
    int ready[2][2];
    int go[2][2];
    for (int k = 0; k < 2; ++k) {
      if (::pipe(ready[k]) != 0 || ::pipe(go[k]) != 0) {
        ADD_FAILURE() << "pipe";
      }
    }
    void *shared = ::mmap(nullptr, sizeof(store::testing::RaceBoard), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      ADD_FAILURE() << "mmap";
      return {};
    }
    auto *board = new (shared) store::testing::RaceBoard;
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
      pids[k] = ::fork();
      if (pids[k] == 0) {
        int code = 0;
        store::testing::race_board() = board;
        store::testing::race_node() = k + 1;
        {
          NodeRig node(start);
          node.kit.m->clock = std::make_unique<store::testing::RaceClock>(*board, k + 1);
          const std::string name(1, static_cast<char>('A' + k));
          for (int r = 0; r < rounds && code == 0; ++r) {
            dupes_load(node.ctx);
            dupes_prepare(node.ctx);
            for (int i = 0; i < per_round; ++i) {
              if (check(node, reply(name, r * per_round + i))) {
                code = 2;
              }
            }
            // A node at the barrier does nothing the other could wait for:
            // it says so first, or a pause of the other would last until
            // its fallback.
            store::testing::node_step();
            char byte = 'r';
            if (::write(ready[k][1], &byte, 1) != 1 || ::read(go[k][0], &byte, 1) != 1) {
              code = 3;
            }
            dupes_save(node.ctx);
            store::testing::node_step();
          }
        }
        board->done[k + 1].store(1);
        board->bump();
        ::_exit(code);
      }
    }
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 2; ++k) {
        char byte = 0;
        EXPECT_EQ(::read(ready[k][0], &byte, 1), 1);
      }
      for (int k = 0; k < 2; ++k) {
        const char byte = 'g';
        EXPECT_EQ(::write(go[k][1], &byte, 1), 1);
      }
    }
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      ::waitpid(pids[k], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << k << " " << status;
      for (int fd : {ready[k][0], ready[k][1], go[k][0], go[k][1]}) {
        ::close(fd);
      }
    }
    ::munmap(shared, sizeof(store::testing::RaceBoard));
    Result result;
    for (int k = 0; k < 2; ++k) {
      const std::string name(1, static_cast<char>('A' + k));
      for (int r = 0; r < rounds; ++r) {
        std::vector<std::uint32_t> crcs;
        for (int i = 0; i < per_round; ++i) {
          crcs.push_back(reference_crc(
              lines({"Reply " + std::to_string(r * per_round + i) + " from node " + name, "", "Regards"})));
        }
        result.rounds[k].push_back(crcs);
      }
    }
    return result;
  }
};

TEST_F(DupesRaceTest, TwoProcessesSavingAtOnceKeepEveryEntryOfBoth) {
  const Result result = race(24, 75);
  const Table t = file();
  ASSERT_EQ(t.size, kDupesTableSize);
  EXPECT_EQ(t.next, 3600u);
  std::multiset<std::uint32_t> held(t.slots.begin(), t.slots.begin() + 3600);
  for (const auto &node : result.rounds) {
    for (const auto &round : node) {
      for (std::uint32_t crc : round) {
        EXPECT_EQ(held.count(crc), 1u);
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(journal_path()));
  // Either node's packets sent again post nothing.
  NodeRig again(start);
  std::vector<std::string> texts;
  for (int i = 0; i < 1800; ++i) {
    texts.push_back(reply("A", i));
    texts.push_back(reply("B", i));
  }
  const std::vector<bool> dup = packet(again, texts);
  EXPECT_EQ(std::count(dup.begin(), dup.end(), true), 3600);
}

TEST_F(DupesRaceTest, TwoProcessesWrappingTheRingKeepTheNewest5000OnceEach) {
  const Result result = race(32, 100);  // 6400 texts in all
  const Table t = file();
  ASSERT_EQ(t.size, kDupesTableSize);
  EXPECT_EQ(t.next, 6400u % 5000u);
  // Where each CRC came from: node, round, place in the round.
  std::map<std::uint32_t, std::array<int, 3>> origin;
  for (int k = 0; k < 2; ++k) {
    for (int r = 0; r < 32; ++r) {
      for (int i = 0; i < 100; ++i) {
        origin[result.rounds[k][static_cast<std::size_t>(r)][static_cast<std::size_t>(i)]] = {k, r, i};
      }
    }
  }
  // Oldest to newest, the ring is the tail of one round and then whole
  // rounds, each node's rounds in their own order: the saves' order.
  std::vector<std::array<int, 3>> ring;
  for (int i = 0; i < kDupesSlots; ++i) {
    const std::uint32_t crc = t.slots[(t.next + static_cast<std::uint32_t>(i)) % kDupesSlots];
    auto it = origin.find(crc);
    ASSERT_NE(it, origin.end()) << "slot holds a CRC nobody recorded";
    ring.push_back(it->second);
  }
  const std::set<std::array<int, 3>> distinct(ring.begin(), ring.end());
  EXPECT_EQ(distinct.size(), ring.size());
  int last_round[2] = {-1, -1};
  std::size_t at = 0;
  bool first_run = true;
  while (at < ring.size()) {
    const int k = ring[at][0];
    const int r = ring[at][1];
    const int from = ring[at][2];
    EXPECT_TRUE(first_run || from == 0) << "a round that is not whole at " << at;
    EXPECT_GT(r, last_round[k]);
    last_round[k] = r;
    for (int i = from; i < 100; ++i, ++at) {
      ASSERT_LT(at, ring.size());
      EXPECT_EQ(ring[at], (std::array<int, 3>{k, r, i})) << at;
    }
    first_run = false;
  }
  // The saves missing from the ring are the oldest ones: each node's last
  // round is there.
  EXPECT_EQ(last_round[0], 31);
  EXPECT_EQ(last_round[1], 31);
}

// ---- a save cut short ----

// The node is killed at each point of a save; afterwards the next node to
// take the table's lock finds the old table or the new one, never a mix.
TEST_F(DupesTest, ASaveKilledAnywhereLeavesTheOldTableOrTheNewOne) {
  std::vector<std::uint32_t> old(kDupesSlots, 0);
  for (int i = 0; i < 2497; ++i) {
    old[static_cast<std::size_t>(i)] = 0x20000000u + static_cast<std::uint32_t>(i);
  }
  const std::string old_bytes = table_bytes(2497, old);
  // Five new CRCs straddle the middle of the file (slots 2497-2501).
  std::vector<std::uint32_t> fresh = old;
  for (int i = 0; i < 5; ++i) {
    fresh[static_cast<std::size_t>(2497 + i)] =
        reference_crc(lines({"Reply " + std::to_string(i) + " from node K", "", "Regards"}));
  }
  const std::string new_bytes = table_bytes(2502, fresh);

  struct Case {
    DupesSaveStep step;
    bool new_table;
  };
  for (const Case c :
       {Case{DupesSaveStep::journal_half_written, false}, Case{DupesSaveStep::journal_written, true},
        Case{DupesSaveStep::table_half_written, true}, Case{DupesSaveStep::table_written, true}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    write_file(table_path(), old_bytes);
    std::filesystem::remove(journal_path());
    NodeRig node(start);
    const int status = in_child([&] {
      dupes_load(node.ctx);
      dupes_prepare(node.ctx);
      for (int i = 0; i < 5; ++i) {
        check(node, reply("K", i));
      }
      dupes_save_observed(node.ctx, [&](DupesSaveStep s) {
        if (s == c.step) {
          ::kill(::getpid(), SIGKILL);
        }
      });
      return 0;
    });
    ASSERT_EQ(status, 128 + SIGKILL);
    const std::string left = read_file(table_path());
    if (c.step == DupesSaveStep::table_half_written) {
      // What the killed node left in place is a mix of both tables...
      EXPECT_NE(left, old_bytes);
      EXPECT_NE(left, new_bytes);
    }
    // ...which the next lock holder (here a load) completes from the journal.
    NodeRig next(start);
    dupes_load(next.ctx);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(next.session.dupes_table.data()), kDupesTableSize),
              c.new_table ? new_bytes : old_bytes);
    EXPECT_EQ(read_file(table_path()), c.new_table ? new_bytes : old_bytes);
    EXPECT_FALSE(std::filesystem::exists(journal_path()));
  }
}

TEST_F(DupesTest, ASaveAfterAKilledSaveKeepsTheKilledNodesEntriesToo) {
  NodeRig killed(start);
  const int status = in_child([&] {
    dupes_load(killed.ctx);
    dupes_prepare(killed.ctx);
    check(killed, reply("K", 1));
    dupes_save_observed(killed.ctx, [](DupesSaveStep s) {
      if (s == DupesSaveStep::table_half_written) {
        ::kill(::getpid(), SIGKILL);
      }
    });
    return 0;
  });
  ASSERT_EQ(status, 128 + SIGKILL);
  NodeRig node(start);
  dupes_load(node.ctx);  // finishes the killed node's save first
  dupes_prepare(node.ctx);
  EXPECT_TRUE(check(node, reply("K", 1)));
  EXPECT_FALSE(check(node, reply("N", 1)));
  dupes_save(node.ctx);
  const Table t = file();
  EXPECT_EQ(t.next, 2u);
  EXPECT_EQ(t.slots[0], reference_crc(lines({"Reply 1 from node K", "", "Regards"})));
  EXPECT_EQ(t.slots[1], reference_crc(lines({"Reply 1 from node N", "", "Regards"})));
}

TEST_F(DupesTest, AnIncompleteJournalIsDroppedAndADamagedOneNeverReachesTheTable) {
  const std::string old_bytes = table_bytes(1, {0x1234u});
  std::string journal = table_bytes(2, {0x1234u, 0x5678u});
  journal += std::string(4, '\0');
  put_le32(journal, kDupesTableSize, reference_crc(journal.substr(0, kDupesTableSize)) ^ 1u);
  for (const std::string &bad : {journal, journal.substr(0, 9000)}) {
    write_file(table_path(), old_bytes);
    write_file(journal_path(), bad);
    NodeRig node(start);
    dupes_load(node.ctx);
    EXPECT_EQ(read_file(table_path()), old_bytes);
    EXPECT_FALSE(std::filesystem::exists(journal_path()));
  }
}

// ---- the stop of a door asked to end ----

// The machine's clock, on which things happen once it has come so far: the
// other node lets go of the table, a second signal to end comes.
class TimelineClock final : public platform::Clock {
 public:
  explicit TimelineClock(std::unique_ptr<platform::Clock> inner) : inner_(std::move(inner)) {}
  platform::DosDateTime now() override { return inner_->now(); }
  std::uint32_t bios_ticks() override { return inner_->bios_ticks(); }
  std::int32_t processor_clock() override { return inner_->processor_clock(); }
  std::int64_t monotonic_ms() override { return inner_->monotonic_ms(); }
  void delay_ms(std::uint32_t ms) override {
    inner_->delay_ms(ms);
    for (auto &[at, what] : events_) {
      if (what && inner_->monotonic_ms() >= at) {
        std::exchange(what, nullptr)();
      }
    }
  }
  void at(std::int64_t ms, std::function<void()> what) { events_.emplace_back(ms, std::move(what)); }

 private:
  std::unique_ptr<platform::Clock> inner_;
  std::vector<std::pair<std::int64_t, std::function<void()>>> events_;
};

// A signal to end comes while another node holds DUPES.CRC. The stop
// still saves what was posted when the other node lets go within the
// ending's short grace (it holds the table only for its own save); it
// gives the save up, and says so, once the grace is spent or a second
// signal to end comes: the stop never waits the minute a wait takes, and
// never tries without a pause either.
TEST_F(DupesTest, AStopAskedForWhileAnotherNodeHoldsTheTableWaitsOnlyAShortGrace) {
  constexpr std::int64_t kNever = -1;
  struct Case {
    const char *name;
    std::int64_t let_go_at;  // ms into the ending
    std::int64_t second_signal_at;
    bool saved;
    std::int64_t ending_ms;  // how long the stop waited, in one-second pauses
  };
  const Case cases[] = {
      {"let go within the grace", 2000, kNever, true, 2000},
      {"held past the grace", kNever, kNever, false, platform::Machine::kEndingGraceMs},
      {"a second signal", kNever, 1000, false, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string node_dir = dir.path() + "/" + c.name;
    std::filesystem::create_directories(node_dir);
    NodeRig node(node_dir);
    platform::Machine &m = *node.kit.m;
    auto *virtual_clock = static_cast<platform::VirtualClock *>(m.clock.get());
    auto timeline = std::make_unique<TimelineClock>(std::move(m.clock));
    TimelineClock &clock = *timeline;
    m.clock = std::move(timeline);
    dupes_load(node.ctx);
    dupes_prepare(node.ctx);
    DupesKeeper keeper(node.ctx);
    EXPECT_FALSE(check(node, reply("A", 0)));
    EXPECT_FALSE(check(node, reply("A", 1)));

    auto other = platform::Machine::virtual_machine();
    auto held = platform::DosFile::open(*other, node_dir + "/DUPES.CRC", "r+b", platform::kDenyNone, nullptr);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->lock(0, kDupesTableSize), platform::DosError::none);
    if (c.let_go_at != kNever) {
      clock.at(c.let_go_at, [&] { held->unlock(0, kDupesTableSize); });
    }
    int signals[2];
    ASSERT_EQ(::pipe(signals), 0);
    ASSERT_EQ(::write(signals[1], "e", 1), 1);  // as the signal handler writes it
    if (c.second_signal_at != kNever) {
      clock.at(c.second_signal_at, [&] { EXPECT_EQ(::write(signals[1], "e", 1), 1); });
    }
    m.end_fd = signals[0];
    m.end_requested = [] { return true; };

    const std::int64_t start_ms = clock.monotonic_ms();
    EXPECT_EQ(node.kit.exit_code_of([&] { m.end_if_requested(); }), 0);
    EXPECT_EQ(clock.monotonic_ms() - start_ms, c.ending_ms);
    EXPECT_EQ(virtual_clock->delay_calls(), c.ending_ms / 1000);

    const Table t = file_at(node_dir);
    const std::vector<std::uint32_t> saved = {reference_crc(lines({"Reply 0 from node A", "", "Regards"})),
                                              reference_crc(lines({"Reply 1 from node A", "", "Regards"}))};
    EXPECT_EQ(t.next, c.saved ? 2u : 0u);
    EXPECT_EQ(std::vector<std::uint32_t>(t.slots.begin(), t.slots.begin() + 2),
              c.saved ? saved : std::vector<std::uint32_t>(2, 0));
    const std::vector<std::string> &log = m.sysop_log.entries();
    const std::string said = c.saved ? "info: the duplicate table keeps the 2 replies posted before the stop"
                                     : "warning: the duplicate table could not keep the replies";
    EXPECT_TRUE(
        std::any_of(log.begin(), log.end(), [&](const std::string &e) { return e.starts_with(said); }));
    ::close(signals[0]);
    ::close(signals[1]);
  }
}

}  // namespace
}  // namespace satchel::rep
