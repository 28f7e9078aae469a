// Reply import meeting faults: the door killed (SIGKILL) at a random moment,
// many times over with a fixed seed, and a disk that fills up at any point.
//
// Killed: The import runs in a forked node whose disk stops
// the process just before one of its writes reaches the host (sometimes
// after letting that write land only in part). Afterwards the message base
// must be readable as it is, with high_msg never below a stored number and
// at most the last index entry missing, the duplicate table must be the old
// one or the new one, and the next import into the same conferences must
// leave every header beside its own index entry.
//
// A full disk: the import stops with the write error of the file that did
// not fit, nothing the BBS reads is left in part, and the next import, with
// room again, puts everything in step.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "testkit/import_rig.h"
#include "testkit/node_support.h"

namespace satchel::rep {
namespace {

using testing::ImportRig;
using testing::qwk_text;
using testing::ReplySpec;

constexpr int kConferences[] = {0, 3, 6};  // Main Board, No Private, Alias Corner

// The replies of one packet: `count` replies spread over the three
// conferences, one answering the first message of Main Board, and their
// texts in the base's line form.
struct Packet {
  std::vector<ReplySpec> replies;
  std::vector<std::string> stored;  // the line form of each reply's text
};

Packet make_packet(const std::string &tag, int count) {
  Packet p;
  for (int i = 0; i < count; ++i) {
    ReplySpec r;
    r.conference = kConferences[i % 3];
    r.to = i % 2 == 0 ? "ALL" : "MARY JONES";
    r.subject = tag + " " + std::to_string(i);
    r.reference = i == 4 ? "1" : "0";
    std::vector<std::string> lines;
    std::string form;
    for (int l = 0; l <= i % 5; ++l) {
      lines.push_back(tag + " reply " + std::to_string(i) + " line " + std::to_string(l) +
                      " with some words that repeat, repeat and repeat.");
      form += lines.back() + '\0';
    }
    r.text = qwk_text(lines);
    p.replies.push_back(r);
    p.stored.push_back(form);
  }
  return p;
}

// The table a finished import leaves: the CRC of every posted text in the
// order posted, the next slot after them.
std::vector<std::uint8_t> table_after(const std::vector<std::string> &texts) {
  std::vector<std::uint8_t> t(kDupesTableSize, 0);
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
      t[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  };
  put(0, static_cast<std::uint32_t>(texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    put(4 + 4 * i, store::crc32_buffer(texts[i].data(), static_cast<std::uint16_t>(texts[i].size())));
  }
  return t;
}

// What the killed node leaves, read back from the files.
struct Base {
  std::size_t headers = 0;
  std::size_t entries = 0;
  bool partial_record = false;
};

// Checks what every reader of the base relies on in conference c; `texts`
// are the texts that may be stored there (each at most once).
Base check_conference(ImportRig &rig, int c, const std::set<std::string> &texts, bool in_step) {
  Base b;
  const auto headers = rig.headers(c);
  const auto index = rig.index(c);
  b.headers = headers.size();
  b.entries = index.size();
  b.partial_record = rig.tree.read(rig.conf_file(c, "PTR")).size() % sizeof(store::MessageHeader) != 0 ||
                     rig.tree.read(rig.conf_file(c, "IDX")).size() % sizeof(store::MessageIndexEntry) != 0;
  // Only the last entry may be missing, and none more than there are headers.
  EXPECT_LE(index.size(), headers.size());
  EXPECT_GE(index.size() + (in_step ? 0 : 1), headers.size());
  const std::int32_t high = rig.conference(c).high_msg;
  std::set<std::string> seen;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    SCOPED_TRACE("conference " + std::to_string(c) + " record " + std::to_string(k + 1));
    const store::MessageHeader &h = headers[k];
    EXPECT_LE(h.number, high);
    if (k > 0) {
      EXPECT_GT(h.number, headers[k - 1].number);
    }
    if (k < index.size()) {
      EXPECT_EQ(index[k].number, h.number);
      EXPECT_EQ(index[k].from_crc, store::crc32_string(std::string(store::get_text(h.from)).c_str()));
      EXPECT_EQ(index[k].to_crc, store::crc32_string(std::string(store::get_text(h.to)).c_str()));
      EXPECT_EQ(index[k].reply_to, h.reply_to);
    }
    // Every header reaches a whole text, and it is one that was sent.
    const auto text = rig.stored(c, h);
    EXPECT_EQ(texts.count(text.text), 1u) << text.text;
    EXPECT_TRUE(seen.insert(text.text).second) << "stored twice: " << text.text;
  }
  return b;
}

TEST(ImportKilled, AtRandomWritesTheBaseStaysReadableAndTheNextImportPutsItInStep) {
  constexpr int kRounds = 120;
  constexpr int kReplies = 15;
  const Packet first = make_packet("First", kReplies);
  const Packet next = make_packet("Next", 3);

  // The writes of a whole import, counted in a node that is not stopped.
  std::uint64_t total_writes = 0;
  {
    ImportRig rig;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int code = testing::in_child([&] {
      rig.store.store_cleanup();
      rig.kit.m->disk_faults = std::make_shared<platform::DiskFaults>();
      rig.store.store_load();
      rig.import(first.replies);
      const std::uint64_t n = rig.kit.m->disk_faults->writes;
      return ::write(pipe_fds[1], &n, sizeof n) == sizeof n ? 0 : 1;
    });
    ASSERT_EQ(code, 0);
    ASSERT_EQ(::read(pipe_fds[0], &total_writes, sizeof total_writes),
              static_cast<ssize_t>(sizeof total_writes));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  ASSERT_GT(total_writes, static_cast<std::uint64_t>(kReplies) * 4);

  std::mt19937 rng(20261216);
  std::map<std::string, int> seen_states;
  for (int round = 0; round < kRounds; ++round) {
    const std::uint64_t stop_at = std::uniform_int_distribution<std::uint64_t>(1, total_writes)(rng);
    const bool land_in_part = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    const std::uint32_t part_seed = static_cast<std::uint32_t>(rng());
    SCOPED_TRACE("round " + std::to_string(round) + ": stopped at write " + std::to_string(stop_at) +
                 (land_in_part ? " after it landed in part" : ""));
    ImportRig rig;
    const std::string table_before = rig.tree.read("NODE1/DUPES.CRC");

    const int status = testing::in_child([&] {
      rig.store.store_cleanup();
      auto disk = std::make_shared<platform::DiskFaults>();
      disk->before_write = [&, disk_ptr = disk.get()](std::uint64_t n, std::size_t bytes) {
        if (n == stop_at && land_in_part && bytes > 1) {
          // This write lands in part (the disk is full in its middle); the
          // node is stopped at its next one, whatever it does about it.
          disk_ptr->room = static_cast<std::int64_t>(std::mt19937(part_seed)() % bytes);
          return;
        }
        if (n >= stop_at) {
          ::raise(SIGKILL);
        }
      };
      rig.kit.m->disk_faults = disk;
      try {
        rig.store.store_load();
        rig.import(first.replies);
      } catch (const platform::ProgramExit &e) {
        return e.code;
      }
      return 0;
    });
    // Killed, finished before the chosen write, or stopped by its own
    // disk-full report: never anything else.
    EXPECT_TRUE(status == 128 + SIGKILL || status == 0 || status == 1) << status;
    rig.store.store_cleanup();  // the parent's copies of the node's files

    // The base as the killed node left it.
    std::set<std::string> texts(first.stored.begin(), first.stored.end());
    std::string state = "in step";
    for (const int c : kConferences) {
      const Base b = check_conference(rig, c, texts, false);
      if (b.entries < b.headers) {
        state = "header without its entry";
      } else if (b.partial_record && state == "in step") {
        state = "a record in part";
      }
    }
    ++seen_states[state];

    // The duplicate table as the next node finds it: the old or the new.
    rig.store.store_load();
    dupes_load(rig.ctx);
    const std::vector<std::uint8_t> loaded(rig.session.dupes_table.data(),
                                           rig.session.dupes_table.data() + kDupesTableSize);
    const std::vector<std::uint8_t> empty(kDupesTableSize, 0);
    if (loaded != empty) {
      std::vector<std::string> posted;
      for (std::size_t i = 0; i < first.stored.size(); ++i) {
        posted.push_back(first.stored[i]);
      }
      EXPECT_EQ(loaded, table_after(posted)) << "a table that is neither the old one nor the new one";
    }
    EXPECT_TRUE(table_before.empty());

    // The next import into the same conferences puts everything in step.
    rig.import(next.replies);
    texts.insert(next.stored.begin(), next.stored.end());
    for (const int c : kConferences) {
      check_conference(rig, c, texts, true);
      const auto headers = rig.headers(c);
      ASSERT_FALSE(headers.empty());
      EXPECT_EQ(rig.stored(c, headers.back()).text, next.stored[static_cast<std::size_t>(c == 0   ? 0
                                                                                         : c == 3 ? 1
                                                                                                  : 2)]);
    }
    if (::testing::Test::HasFailure()) {
      break;  // one round's story is enough to read
    }
  }
  for (const auto &[state, rounds] : seen_states) {
    std::printf("killed import left the base %s: %d rounds\n", state.c_str(), rounds);
  }
  // The rounds reached the state the repair is for.
  EXPECT_GT(seen_states["header without its entry"], 0);
}

TEST(ImportDiskFull, AtAnyPointStopsWithTheFilesWriteErrorAndNothingInPart) {
  const Packet first = make_packet("First", 4);
  const Packet next = make_packet("Next", 3);
  const std::set<std::string> known_errors = {
      "Disk write error: Conference TXT file", "Disk write error: Conference PTR file",
      "Disk write error: Conference IDX file", "Disk write error: DUPES.CRC!"};
  std::map<std::string, int> stops;
  // The duplicate table is there already (a new one takes 20004 bytes
  // before anything is posted). Rooms from none to more than the postings
  // need, in steps that fall at many offsets within the records written,
  // then through the table's journal.
  for (std::int64_t room = 0; room < 24000; room += room < 2400 ? 13 : 1999) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    ImportRig rig;
    rig.tree.write("NODE1/DUPES.CRC", std::string(kDupesTableSize, '\0'));
    auto disk = std::make_shared<platform::DiskFaults>();
    disk->room = room;
    rig.kit.m->disk_faults = disk;
    const std::optional<int> code = platform::exit_code_of([&] { rig.import(first.replies); });
    const std::string shown = rig.take();
    std::string stop = "none";
    if (code) {
      EXPECT_EQ(*code, 1);
      // The store's stops go to the sysop's console, the duplicate
      // table's to the caller.
      stop = rig.kit.m->console_log;
      if (stop.empty() && shown.rfind("Disk write error") != std::string::npos) {
        stop = shown.substr(shown.rfind("Disk write error"));
        stop = stop.substr(0, stop.find('\n'));
      }
      EXPECT_EQ(known_errors.count(stop), 1u) << stop << "\n" << shown;
    }
    ++stops[stop];
    rig.kit.m->disk_faults.reset();
    rig.store.store_cleanup();

    std::set<std::string> texts(first.stored.begin(), first.stored.end());
    for (const int c : kConferences) {
      check_conference(rig, c, texts, false);
    }
    rig.store.store_load();
    dupes_load(rig.ctx);
    const std::vector<std::uint8_t> loaded(rig.session.dupes_table.data(),
                                           rig.session.dupes_table.data() + kDupesTableSize);
    if (loaded != std::vector<std::uint8_t>(kDupesTableSize, 0)) {
      EXPECT_EQ(loaded, table_after(first.stored));
    }

    rig.import(next.replies);
    texts.insert(next.stored.begin(), next.stored.end());
    for (const int c : kConferences) {
      check_conference(rig, c, texts, true);
    }
    if (::testing::Test::HasFailure()) {
      break;
    }
  }
  for (const auto &[stop, rooms] : stops) {
    std::printf("full disk: stopped with \"%s\" in %d cases\n", stop.c_str(), rooms);
  }
  EXPECT_GT(stops["none"], 0);
  EXPECT_GT(stops.size(), 3u);
}

// A file of the message base held by another program through a whole
// import: the door waits its minute for each try (on the machine's clock),
// then stops with the message of what it could not do, having written
// nothing that the BBS reads in part; once the file is free the next import
// posts and leaves every header beside its entry. What the stop left in the
// base is in the duplicate table.
TEST(ImportFileHeld, TheDoorWaitsThenStopsWithItsMessageAndTheNextImportIsWhole) {
  struct Case {
    const char *what;
    const char *file;  // in MWORK
    bool deny_write;   // held open deny-write, else a region locked
    std::uint32_t offset, length;
    const char *to_caller;   // the caller is told
    const char *on_console;  // the sysop's console is told
    std::size_t headers_left;
  };
  const Case cases[] = {
      {"text file open elsewhere", "M0001.TXT", true, 0, 0, "\nCan't open conference TXT file\n\n", "", 0},
      {"conference record locked", "MCONF.DAT", false, 0, 256, "", "Disk read error: MCONF.DAT", 0},
      {"the next header's place locked", "M0001.PTR", false, 0, 4096, "",
       "Disk write error: Conference PTR file", 0},
      {"the next index entry's place locked", "M0001.IDX", false, 0, 4096, "",
       "Disk write error: Conference IDX file", 1},
  };
  const Packet first = make_packet("First", 3);
  const Packet next = make_packet("Next", 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ImportRig rig;
    rig.tree.write(std::string("MWORK/") + c.file, rig.tree.read(std::string("MWORK/") + c.file));
    auto holder = platform::DosFile::open(*rig.kit.m, rig.tree.host(std::string("MWORK/") + c.file), "r+b",
                                          c.deny_write ? platform::kDenyWrite : platform::kDenyNone, nullptr);
    ASSERT_NE(holder, nullptr);
    if (!c.deny_write) {
      ASSERT_EQ(holder->lock(c.offset, c.length), platform::DosError::none);
    }
    auto &clock = static_cast<platform::VirtualClock &>(*rig.kit.m->clock);
    const std::int64_t slept = clock.slept_ms();
    EXPECT_EQ(platform::exit_code_of([&] { rig.import(first.replies); }), 1);
    EXPECT_GE(clock.slept_ms() - slept, std::int64_t{store::kWaitAttempts} * store::kWaitPauseMs);
    const std::string shown = rig.take();
    if (*c.to_caller != '\0') {
      EXPECT_NE(shown.find(c.to_caller), std::string::npos) << shown;
    }
    EXPECT_EQ(rig.kit.m->console_log, c.on_console);
    holder.reset();
    rig.store.store_cleanup();

    // The first reply stopped: nothing of it the BBS reads, nothing after it.
    std::set<std::string> texts(first.stored.begin(), first.stored.end());
    const Base b = check_conference(rig, 0, texts, false);
    EXPECT_EQ(b.headers, c.headers_left);
    EXPECT_FALSE(b.partial_record);
    EXPECT_GE(rig.conference(0).high_msg, static_cast<std::int32_t>(b.headers));
    // The duplicate table holds what is in the base: the reply whose header
    // was written before the stop, if any.
    const std::string table = rig.tree.read("NODE1/DUPES.CRC");
    EXPECT_TRUE(
        std::vector<std::uint8_t>(table.begin(), table.end()) ==
        table_after({first.stored.begin(), first.stored.begin() + static_cast<long>(c.headers_left)}));

    rig.store.store_load();
    rig.import(next.replies);
    texts.insert(next.stored.begin(), next.stored.end());
    const Base after = check_conference(rig, 0, texts, true);
    EXPECT_EQ(after.headers, c.headers_left + 1);
  }
}

}  // namespace
}  // namespace satchel::rep
