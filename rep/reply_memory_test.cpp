// The memory of posted replies: a packet far larger than DUPES.CRC sent
// again, the file's layout read back on its own, one caller's big packets
// against the others' replies, and two nodes saving into the one file.
#include "rep/reply_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "rep/dupes.h"
#include "testkit/node_support.h"
#include "testkit/reference_crc.h"

namespace satchel::rep {
namespace {

using testing::NodeRig;
using testing::read_file;

using testkit::reference_crc;

// A reply's text in the base's line form.
std::string text_of(const std::string &who, int n) {
  return "Reply " + std::to_string(n) + " from " + who + std::string(1, '\0');
}

std::uint32_t le32(const std::string &b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

struct Entry {
  std::uint32_t text;
  std::uint32_t caller;
  std::uint32_t stamp;
};

// SATCHEL.CRC read on its own: the magic, then the entries its count names.
std::vector<Entry> entries_of(const std::string &bytes) {
  std::vector<Entry> out;
  if (bytes.size() < 16) {
    ADD_FAILURE() << "no memory file";
    return out;
  }
  EXPECT_EQ(bytes.substr(0, 4), std::string("SRM\x01", 4));
  const std::uint32_t count = le32(bytes, 4);
  if (bytes.size() < 16u + 12u * static_cast<std::size_t>(count)) {
    ADD_FAILURE() << "the count is past the end of the file";
    return out;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 16 + 12 * static_cast<std::size_t>(i);
    out.push_back(Entry{le32(bytes, at), le32(bytes, at + 4), le32(bytes, at + 8)});
  }
  return out;
}

class ReplyMemoryTest : public ::testing::Test {
 protected:
  ReplyMemoryTest() { std::filesystem::create_directories(start); }

  // A node whose caller has the name `caller`.
  std::unique_ptr<NodeRig> node(const std::string &caller) const {
    auto rig = std::make_unique<NodeRig>(start);
    store::set_text(rig->session.caller_record.name, caller);
    return rig;
  }

  // One packet of replies n = first .. first + count - 1 from `who`: how
  // many were duplicates.
  static int packet(NodeRig &node, const std::string &who, int first, int count) {
    dupes_load(node.ctx);
    dupes_prepare(node.ctx);
    int duplicates = 0;
    for (int n = first; n < first + count; ++n) {
      const std::string t = text_of(who, n);
      duplicates += dupes_check(node.ctx, reinterpret_cast<const std::uint8_t *>(t.data()), t.size()) ? 1 : 0;
    }
    dupes_save(node.ctx);
    return duplicates;
  }

  [[nodiscard]] std::vector<Entry> file() const { return entries_of(read_file(start + "/SATCHEL.CRC")); }

  doorkit::testing::TempDir dir;
  std::string start = dir.path() + "/NODE1";
};

TEST_F(ReplyMemoryTest, APacketOf50000RepliesSentAgainIsAllDuplicates) {
  constexpr int kReplies = 50000;
  auto john = node("JOHN SMITH");
  EXPECT_EQ(packet(*john, "John", 0, kReplies), 0);
  EXPECT_EQ(packet(*john, "John", 0, kReplies), kReplies);
  // Another node's door knows them as well.
  auto again = node("JOHN SMITH");
  EXPECT_EQ(packet(*again, "John", 0, kReplies), kReplies);

  // The file: every text once, under the caller's name, sorted by caller
  // and text, stamped in the order posted.
  const std::vector<Entry> entries = file();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kReplies));
  const std::uint32_t john_crc = reference_crc("JOHN SMITH");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;  // text, stamp
  for (int n = 0; n < kReplies; ++n) {
    expected.emplace_back(reference_crc(text_of("John", n)), static_cast<std::uint32_t>(n));
  }
  std::sort(expected.begin(), expected.end());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].caller, john_crc) << i;
    ASSERT_EQ(entries[i].text, expected[i].first) << i;
    ASSERT_EQ(entries[i].stamp, expected[i].second) << i;
  }
  EXPECT_FALSE(std::filesystem::exists(start + "/SATCHEL.CRJ"));
}

TEST_F(ReplyMemoryTest, OneCallersBigPacketsPushOutOnlyHisOwnReplies) {
  auto mary = node("MARY JONES");
  auto john = node("JOHN SMITH");
  for (NodeRig *n : {mary.get(), john.get()}) {
    n->kit.m->env.set("SATCHEL_REPLY_MEMORY", "1000");
  }
  EXPECT_EQ(packet(*mary, "Mary", 0, 100), 0);
  // 6000 of John's push Mary's out of DUPES.CRC, and his own first 5100
  // out of the memory: he keeps the rest of the bound, his newest 900.
  EXPECT_EQ(packet(*john, "John", 0, 6000), 0);
  EXPECT_EQ(file().size(), 1000u);
  EXPECT_EQ(packet(*mary, "Mary", 0, 100), 100);
  EXPECT_EQ(packet(*john, "John", 5100, 900), 900);
  EXPECT_EQ(packet(*john, "John", 0, 1), 0);
}

TEST_F(ReplyMemoryTest, TheBoundComesFromTheEnvironment) {
  struct Case {
    const char *value;  // null: unset
    std::size_t bound;
    bool logged;
  };
  const Case cases[] = {
      {nullptr, 200000, false}, {"5000", 5000, false}, {"0", 0, false},
      {"lots", 200000, true},   {"", 200000, true},    {"99999999999", 10000000, false},
  };
  for (const Case &c : cases) {
    auto n = node("JOHN SMITH");
    if (c.value != nullptr) {
      n->kit.m->env.set("SATCHEL_REPLY_MEMORY", c.value);
    }
    EXPECT_EQ(reply_memory_bound(n->ctx), c.bound) << (c.value ? c.value : "unset");
    const std::vector<std::string> &log = n->kit.m->sysop_log.entries();
    EXPECT_EQ(
        std::any_of(log.begin(), log.end(),
                    [](const std::string &e) { return e.find("SATCHEL_REPLY_MEMORY") != std::string::npos; }),
        c.logged)
        << (c.value ? c.value : "unset");
  }
}

TEST_F(ReplyMemoryTest, TwoNodesSavingInTurnKeepEachOthersEntries) {
  auto one = node("JOHN SMITH");
  auto two = node("MARY JONES");
  // Both load before either saves.
  dupes_load(one->ctx);
  dupes_prepare(one->ctx);
  dupes_load(two->ctx);
  dupes_prepare(two->ctx);
  for (int n = 0; n < 6000; ++n) {
    for (auto [rig, who] : {std::tuple{one.get(), "John"}, std::tuple{two.get(), "Mary"}}) {
      const std::string t = text_of(who, n);
      EXPECT_FALSE(dupes_check(rig->ctx, reinterpret_cast<const std::uint8_t *>(t.data()), t.size()));
    }
  }
  dupes_save(two->ctx);
  dupes_save(one->ctx);
  EXPECT_EQ(file().size(), 12000u);
  EXPECT_EQ(packet(*one, "John", 0, 6000), 6000);
  EXPECT_EQ(packet(*two, "Mary", 0, 6000), 6000);
}

TEST_F(ReplyMemoryTest, ASaveCutShortIsCompletedByTheNextNodeOrDropped) {
  for (const MemorySaveStep step : {MemorySaveStep::journal_written, MemorySaveStep::file_half_written}) {
    std::filesystem::remove_all(start);
    std::filesystem::create_directories(start);
    auto john = node("JOHN SMITH");
    EXPECT_EQ(packet(*john, "John", 0, 10), 0);
    const std::string before = read_file(start + "/SATCHEL.CRC");
    // The second save stops at `step`, as a killed door would.
    dupes_load(john->ctx);
    dupes_prepare(john->ctx);
    for (int n = 10; n < 5010; ++n) {
      const std::string t = text_of("John", n);
      dupes_check(john->ctx, reinterpret_cast<const std::uint8_t *>(t.data()), t.size());
    }
    struct Stop {};
    try {
      (void)reply_memory_save(john->ctx, [&](MemorySaveStep s) {
        if (s == step) {
          throw Stop{};
        }
      });
    } catch (const Stop &) {
    }
    EXPECT_TRUE(std::filesystem::exists(start + "/SATCHEL.CRJ"));
    // The next node finds the journal whole and finishes the copy.
    auto next = node("JOHN SMITH");
    EXPECT_EQ(packet(*next, "John", 0, 5010), 5010);
    EXPECT_EQ(file().size(), 5010u);
    EXPECT_FALSE(std::filesystem::exists(start + "/SATCHEL.CRJ"));
    EXPECT_NE(read_file(start + "/SATCHEL.CRC"), before);
  }
  // A journal cut short never reaches the file.
  const std::string good = read_file(start + "/SATCHEL.CRC");
  testing::write_file(start + "/SATCHEL.CRJ", good.substr(0, good.size() / 2));
  auto last = node("JOHN SMITH");
  EXPECT_EQ(packet(*last, "John", 0, 5010), 5010);
  EXPECT_EQ(read_file(start + "/SATCHEL.CRC"), good);
  EXPECT_FALSE(std::filesystem::exists(start + "/SATCHEL.CRJ"));
}

}  // namespace
}  // namespace satchel::rep
