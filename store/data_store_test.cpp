#include "store/data_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "testkit/bbs_support.h"

namespace satchel::store {
namespace {

using platform::exit_code_of;
using platform::VirtualClock;
using testing::BbsTree;
using testing::make_conference;
using testing::make_user;

class DataStoreTest : public ::testing::Test {
 protected:
  DataStoreTest() : machine_(platform::Machine::virtual_machine()), files_(*machine_) {
    SystemRecord sys{};
    set_text(sys.bbs_name, "Harbor Test");
    tree_.write_system(sys);
  }

  // A store on the tree, not yet loaded.
  std::unique_ptr<DataStore> store() {
    auto s = std::make_unique<DataStore>(files_, tree_.main_dir());
    files_.share_detect();
    return s;
  }

  VirtualClock &clock() { return static_cast<VirtualClock &>(*machine_->clock); }

  // Three users; JOHN SMITH is 1, MARY JONES 2, SYSOP 3.
  void three_users(bool aliases, int conferences, int file_areas) {
    SystemRecord sys{};
    set_text(sys.bbs_name, "Harbor Test");
    sys.aliases_enabled = aliases ? 1 : 0;
    tree_.write_system(sys);
    tree_.write_users({make_user("JOHN SMITH", "Johnny", 20), make_user("MARY JONES", "Mare", 30),
                       make_user("SYSOP", "Captain", 255)},
                      aliases, conferences, file_areas);
    std::vector<ConferenceRecord> confs;
    for (int c = 1; c <= conferences; ++c) {
      confs.push_back(make_conference(("Conference " + std::to_string(c)).c_str()));
    }
    tree_.write_records("MWORK/MCONF.DAT", confs);
    if (file_areas > 0) {  // otherwise FAREA.DAT is left missing
      tree_.write_records("MWORK/FAREA.DAT",
                          std::vector<FileAreaRecord>(static_cast<std::size_t>(file_areas)));
    }
  }

  // An index file of conference 1 holding these numbers, and matching
  // headers.
  void conference_numbers(const std::vector<std::int32_t> &numbers) {
    std::vector<MessageIndexEntry> idx;
    std::vector<MessageHeader> hdr;
    for (std::int32_t n : numbers) {
      MessageIndexEntry e{};
      e.number = n;
      idx.push_back(e);
      MessageHeader h{};
      h.number = n;
      hdr.push_back(h);
    }
    tree_.write_records("MWORK/M0001.IDX", idx);
    tree_.write_records("MWORK/M0001.PTR", hdr);
  }

  BbsTree tree_;
  std::unique_ptr<platform::Machine> machine_;
  FileAccess files_;
};

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i * 7 + 3) % 251);
  }
  return s;
}

// Every file kind: read record 2 of a file of patterned bytes, change one
// field, write it back. Only that field's bytes change, at the offset the
// BBS keeps it; everything else, reserved stretches included, stays.
TEST_F(DataStoreTest, ReadChangeWriteTouchesOnlyTheChangedField) {
  struct Case {
    const char *file;
    std::size_t record_size;
    std::size_t field_offset;
    std::string field_bytes;
    std::function<void(DataStore &)> change;
  };
  const std::vector<Case> cases = {
      {"MWORK/USERS.DAT", 256, 133, std::string("\x34\x12", 2),
       [](DataStore &s) {
         s.users_open();
         UserRecord user = s.user_read(2);
         user.security = 0x1234;
         s.user_write(2, user);
       }},
      {"MWORK/MCONF.DAT", 256, 102, std::string("\x04\x03\x02\x01", 4),
       [](DataStore &s) {
         s.mconf_open();
         ConferenceRecord conf = s.mconf_read(2);
         conf.high_msg = 0x01020304;
         s.mconf_write(2, conf);
       }},
      {"MWORK/M0007.PTR", 239, 126, std::string("\x01\x00", 2),
       [](DataStore &s) {
         s.hdr_open(7);
         MessageHeader header = s.hdr_read(2);
         header.received = 1;
         s.hdr_write(2, header);
       }},
      {"MWORK/M0007.IDX", 16, 8, std::string("\x70\x11\x01\x00", 4),
       [](DataStore &s) {
         s.idx_open(7);
         MessageIndexEntry entry = s.idx_read(2);
         entry.number = 70000;
         s.idx_write(2, entry);
       }},
      {"MWORK/FAREA.DAT", 1280, 371, std::string("\x01\x00", 2),
       [](DataStore &s) {
         s.farea_open();
         FileAreaRecord area = s.farea_read(2);
         area.no_scan = 1;
         s.farea_write(2, area);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = pattern_bytes(2 * c.record_size);
    tree_.write(c.file, before);
    auto s = store();
    c.change(*s);
    s->store_cleanup();
    std::string expected = before;
    expected.replace(c.record_size + c.field_offset, c.field_bytes.size(), c.field_bytes);
    EXPECT_EQ(tree_.read(c.file), expected);
  }
}

TEST_F(DataStoreTest, SingleRecordFilesKeepEveryOtherByte) {
  const std::string before = pattern_bytes(256);
  tree_.write("SYSDAT1.DAT", before);
  tree_.write("NODE1/NWORK/DOORS.TMP", before);
  auto s = store();

  SystemRecord sys_rec = s->sysdat_read();
  EXPECT_EQ(std::memcmp(&sys_rec, before.data(), 256), 0);
  sys_rec.msgs_today += 1;
  s->sysdat_write(sys_rec);
  std::string expected = before;
  const auto old = static_cast<std::uint16_t>(static_cast<std::uint8_t>(before[99]) |
                                              static_cast<std::uint8_t>(before[100]) << 8);
  const auto now = static_cast<std::uint16_t>(old + 1);
  expected[99] = static_cast<char>(now & 0xFF);
  expected[100] = static_cast<char>(now >> 8);
  EXPECT_EQ(tree_.read("SYSDAT1.DAT"), expected);

  // Goodbye: bytes 34-35 become 01 00, nothing else moves.
  DoorReturnRecord doors{};
  s->doors_read(tree_.host("NODE1/NWORK"), doors);
  doors.logoff = 1;
  s->doors_write(tree_.host("NODE1/NWORK"), doors);
  expected = before;
  expected[34] = '\x01';
  expected[35] = '\x00';
  EXPECT_EQ(tree_.read("NODE1/NWORK/DOORS.TMP"), expected);
}

// Held open for a run of accesses, SYSDAT1.DAT is still read afresh by each:
// a change another program made in between is kept, and what the store
// writes is in the file at once.
TEST_F(DataStoreTest, AHeldSystemRecordIsReadAfreshByEveryAccess) {
  SystemRecord sys{};
  set_text(sys.bbs_name, "Held");
  sys.msgs_today = 10;
  tree_.write_system(sys);
  auto s = store();
  s->sysdat_hold();
  s->sysdat_update([](SystemRecord &r) { r.msgs_today += 1; });
  EXPECT_EQ(tree_.read_records<SystemRecord>("SYSDAT1.DAT")[0].msgs_today, 11);
  sys.msgs_today = 500;
  sys.calls_today = 7;
  tree_.write_system(sys);  // another node's count and calls meanwhile
  s->sysdat_update([](SystemRecord &r) { r.msgs_today += 1; });
  const SystemRecord now = tree_.read_records<SystemRecord>("SYSDAT1.DAT")[0];
  EXPECT_EQ(now.msgs_today, 501);
  EXPECT_EQ(now.calls_today, 7);
  EXPECT_EQ(get_text(now.bbs_name), "Held");
  s->sysdat_release();
  s->sysdat_update([](SystemRecord &r) { r.msgs_today += 1; });
  EXPECT_EQ(tree_.read_records<SystemRecord>("SYSDAT1.DAT")[0].msgs_today, 502);
}

TEST_F(DataStoreTest, MissingSingleRecordFilesAreFatal) {
  auto s = store();
  DoorReturnRecord doors{};
  EXPECT_EQ(exit_code_of([&] { s->doors_read(tree_.host("NODE1/NWORK"), doors); }), 1);
  EXPECT_EQ(machine_->console_log, "Unable to open: DOORS.TMP");
  EXPECT_FALSE(tree_.exists("NODE1/NWORK/DOORS.TMP"));  // never created
  machine_->console_log.clear();
  ASSERT_EQ(::unlink(tree_.host("SYSDAT1.DAT").c_str()), 0);
  s->sysdat_hold();  // holding opens nothing that is not there either
  EXPECT_EQ(exit_code_of([&] { s->sysdat_update([](SystemRecord &) {}); }), 1);
  EXPECT_EQ(machine_->console_log, "Unable to open: SYSDAT1.DAT");
  EXPECT_FALSE(tree_.exists("SYSDAT1.DAT"));
}

// Records written by the store, read back field by field by another store.
TEST_F(DataStoreTest, RecordsWrittenByTheStoreReadBackFieldByField) {
  three_users(false, 2, 1);
  {
    auto s = store();
    s->store_load();
    UserRecord user_rec = s->user_read(1);
    set_text(user_rec.city, "Springfield");
    set_text(user_rec.last_date, "12-15-26");
    user_rec.calls = 321;
    user_rec.uploads = 70000;
    user_rec.messages = 12;
    user_rec.archiver = 2;
    s->user_write(1, user_rec);

    UserSupplement sup;
    sup.conferences = {UserConfEntry{I16(3), I16(1), I32(123456), I16(4)},
                       UserConfEntry{I16(1), I16(0), I32(-1), I16(0)}};
    sup.file_areas = {1};
    s->usersup_write(3, sup);

    s->mconf_open();
    ConferenceRecord conf_rec = s->mconf_read(2);
    conf_rec.networked = 1;
    set_text(conf_rec.network_name, "HarborNet");
    conf_rec.high_msg = 99999;
    s->mconf_write(2, conf_rec);

    s->farea_open();
    FileAreaRecord farea_rec = s->farea_read(1);
    farea_rec.security = 55;
    farea_rec.restricted = 1;
    set_text(farea_rec.name, "Utilities");
    set_text(farea_rec.list_path, "C:\\BBS\\FILES\\UTIL.LST");
    farea_rec.no_scan = 1;
    s->farea_write(1, farea_rec);

    SystemRecord sys_rec = s->sysdat_read();
    set_text(sys_rec.sysop_name, "Sysop Sam");
    sys_rec.total_calls = 123456;
    sys_rec.atcode_security = 100;
    s->sysdat_write(sys_rec);
  }
  // USERS.SUP record 3 starts at 2 x (2 x 10 + 1 x 2) and is 22 bytes long.
  const std::string sup = tree_.read("MWORK/USERS.SUP");
  ASSERT_EQ(sup.size(), 66u);
  EXPECT_EQ(sup.substr(44, 10), std::string("\x03\x00\x01\x00\x40\xE2\x01\x00\x04\x00", 10));
  EXPECT_EQ(sup.substr(64, 2), std::string("\x01\x00", 2));

  auto s = store();
  s->store_load();
  const UserRecord user_rec = s->user_read(1);
  EXPECT_EQ(get_text(user_rec.name), "JOHN SMITH");
  EXPECT_EQ(get_text(user_rec.city), "Springfield");
  EXPECT_EQ(get_text(user_rec.last_date), "12-15-26");
  EXPECT_EQ(user_rec.calls, 321);
  EXPECT_EQ(user_rec.uploads, 70000);
  EXPECT_EQ(user_rec.messages, 12);
  EXPECT_EQ(user_rec.archiver, 2);
  EXPECT_EQ(user_rec.security, 20);
  const UserSupplement sup_rec = s->usersup_read(3);
  const std::vector<UserConfEntry> &user_conf = sup_rec.conferences;
  EXPECT_EQ(user_conf[0].queue_mode, 3);
  EXPECT_EQ(user_conf[0].member, 1);
  EXPECT_EQ(user_conf[0].last_read, 123456);
  EXPECT_EQ(user_conf[0].waiting, 4);
  EXPECT_EQ(user_conf[1].last_read, -1);
  EXPECT_EQ(sup_rec.file_areas[0], 1);
  s->mconf_open();
  const ConferenceRecord conf_rec = s->mconf_read(2);
  EXPECT_EQ(get_text(conf_rec.name), "Conference 2");
  EXPECT_EQ(conf_rec.networked, 1);
  EXPECT_EQ(get_text(conf_rec.network_name), "HarborNet");
  EXPECT_EQ(conf_rec.high_msg, 99999);
  s->farea_open();
  const FileAreaRecord farea_rec = s->farea_read(1);
  EXPECT_EQ(farea_rec.security, 55);
  EXPECT_EQ(farea_rec.restricted, 1);
  EXPECT_EQ(get_text(farea_rec.name), "Utilities");
  EXPECT_EQ(get_text(farea_rec.list_path), "C:\\BBS\\FILES\\UTIL.LST");
  EXPECT_EQ(farea_rec.no_scan, 1);
  EXPECT_EQ(get_text(s->system().bbs_name), "Harbor Test");  // loaded by store_load
  const SystemRecord sys_rec = s->sysdat_read();
  EXPECT_EQ(get_text(sys_rec.sysop_name), "Sysop Sam");
  EXPECT_EQ(sys_rec.total_calls, 123456);
  EXPECT_EQ(sys_rec.atcode_security, 100);
}

TEST_F(DataStoreTest, LoadMeasuresTheFilesAndFindsTheCaller) {
  three_users(false, 3, 2);
  auto s = store();
  s->store_load();
  EXPECT_EQ(s->conference_count(), 3);
  EXPECT_EQ(s->file_area_count(), 2);
  EXPECT_EQ(s->user_count(), 3);
  EXPECT_EQ(s->usersup_record_size(), 34);
  EXPECT_EQ(s->user_index().size(), 3u);
  EXPECT_TRUE(s->alias_index().empty());
  EXPECT_EQ(s->find_caller("  MARY JONES  "), 2);  // blanks around the name are trimmed
  EXPECT_EQ(s->find_caller("SYSOP"), 3);
}

TEST_F(DataStoreTest, LookupIsCaseSensitive) {
  three_users(false, 1, 0);
  auto s = store();
  s->store_load();
  EXPECT_EQ(s->user_lookup(crc32_string("JOHN SMITH")), 1);
  EXPECT_EQ(s->user_lookup(crc32_string("John Smith")), -1);
  EXPECT_EQ(exit_code_of([&] { s->find_caller("john smith"); }), 1);
  EXPECT_EQ(machine_->console_log, "\nUnable to find user in USERS.DAT!!!!!\n\n");
}

TEST_F(DataStoreTest, AliasLookupOnlyWhenAliasesAreEnabled) {
  three_users(true, 1, 0);
  {
    auto s = store();
    s->store_load();
    EXPECT_EQ(s->alias_index().size(), 3u);
    EXPECT_EQ(s->find_caller("Mare"), 2);
    EXPECT_EQ(s->user_lookup(crc32_string("Captain")), 3);
    EXPECT_EQ(s->user_lookup(crc32_string("MARE")), -1);
  }
  three_users(false, 1, 0);  // ALIAS.IDX is still there, but not used
  auto s = store();
  s->store_load();
  EXPECT_TRUE(s->alias_index().empty());
  EXPECT_EQ(s->user_lookup(crc32_string("Mare")), -1);
}

TEST(IndexSearch, TablesOfZeroOneAndSeveralEntries) {
  auto entry = [](std::uint32_t crc, std::int16_t recno) {
    UserIndexEntry e{};
    e.crc = crc;
    e.recno = recno;
    return e;
  };
  const std::vector<UserIndexEntry> none;
  const std::vector<UserIndexEntry> one = {entry(0x50000000u, 7)};
  // Sorted as unsigned: the CRCs above 0x7FFFFFFF come last.
  const std::vector<UserIndexEntry> several = {entry(3, 1), entry(0x10, 2), entry(0x7FFFFFFFu, 3),
                                               entry(0x80000000u, 4), entry(0xFFFFFFFFu, 5)};
  struct Case {
    const std::vector<UserIndexEntry> *table;
    std::uint32_t crc;
    std::int32_t recno;
  };
  const Case cases[] = {
      {&none, 0, -1},
      {&one, 0x50000000u, 7},
      {&one, 0x4FFFFFFFu, -1},
      {&one, 0x50000001u, -1},
      {&several, 3, 1},
      {&several, 0x10, 2},
      {&several, 0x7FFFFFFFu, 3},
      {&several, 0x80000000u, 4},
      {&several, 0xFFFFFFFFu, 5},
      {&several, 0x11, -1},
      {&several, 0, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DataStore::index_search(*c.table, c.crc), c.recno) << std::hex << c.crc;
  }
}

TEST_F(DataStoreTest, IndexLookupsOverFiveNineTwelve) {
  conference_numbers({5, 9, 12});
  auto s = store();
  s->idx_open(1);
  struct Case {
    std::int32_t number;
    std::int32_t first_from;
    std::int32_t find;
  };
  const Case cases[] = {
      {0, 1, -1},  {4, 1, -1}, {5, 1, 1},    {6, 2, -1},  {9, 2, 2},
      {10, 3, -1}, {12, 3, 3}, {13, -1, -1}, {-5, 1, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(s->idx_first_from(c.number), c.first_from) << c.number;
    EXPECT_EQ(s->idx_find(c.number), c.find) << c.number;
  }
  // The position found holds the entry looked for.
  EXPECT_EQ(s->idx_find(9), 2);
  EXPECT_EQ(s->idx_read(2).number, 9);
}

TEST_F(DataStoreTest, LookupsOnAnEmptyIndexFindNothing) {
  auto s = store();
  s->idx_open(4);  // missing: created empty
  EXPECT_TRUE(tree_.exists("MWORK/M0004.IDX"));
  EXPECT_EQ(s->idx_count(), 0);
  EXPECT_EQ(s->idx_find(1), -1);
  EXPECT_EQ(s->idx_first_from(0), -1);
}

TEST_F(DataStoreTest, WaitingNeverGoesBelowZero) {
  three_users(false, 2, 0);
  auto s = store();
  s->store_load();
  const std::uint32_t mary = crc32_string("MARY JONES");
  s->user_adjust_waiting(mary, 2, -1);
  EXPECT_EQ(s->usersup_read(2).conferences[1].waiting, 0);

  s->user_count_post(crc32_string("JOHN SMITH"), mary, 2);
  s->user_count_post(crc32_string("JOHN SMITH"), mary, 2);
  s->user_adjust_waiting(mary, 2, -5);
  UserSupplement sup = s->usersup_read(2);
  EXPECT_EQ(sup.conferences[1].waiting, 0);
  EXPECT_EQ(sup.conferences[0].waiting, 0);  // the other conference is untouched

  // The counter saturates instead of wrapping to a negative number.
  sup.conferences[1].waiting = 32767;
  s->usersup_write(2, sup);
  s->user_count_post(0, mary, 2);
  s->user_adjust_waiting(mary, 2, 1);
  EXPECT_EQ(s->usersup_read(2).conferences[1].waiting, 32767);
}

TEST_F(DataStoreTest, CountPostCountsWhoeverIsFound) {
  three_users(false, 2, 0);
  auto s = store();
  s->store_load();
  const std::uint32_t john = crc32_string("JOHN SMITH");
  const std::uint32_t stranger = crc32_string("NOBODY HERE");

  s->user_count_post(stranger, john, 1);  // sender unknown, addressee counted
  s->user_count_post(john, stranger, 1);  // addressee unknown, sender counted
  s->user_count_post(john, john, 3);      // no conference 3: only the sender
  s->user_adjust_waiting(stranger, 1, -1);

  EXPECT_EQ(s->user_read(1).messages, 2);
  const UserSupplement sup = s->usersup_read(1);
  EXPECT_EQ(sup.conferences[0].waiting, 1);
  EXPECT_EQ(sup.conferences[1].waiting, 0);
}

TEST_F(DataStoreTest, ABbsWithoutFileAreas) {
  three_users(false, 2, 0);
  auto s = store();
  s->store_load();  // FAREA.DAT missing: created empty
  EXPECT_TRUE(tree_.exists("MWORK/FAREA.DAT"));
  EXPECT_EQ(tree_.read("MWORK/FAREA.DAT").size(), 0u);
  EXPECT_EQ(s->file_area_count(), 0);
  EXPECT_EQ(s->usersup_record_size(), 20);

  // USERS.SUP holds only the conference entries; a read completes after
  // them, even for the last record of the file.
  std::string sup(60, '\0');
  sup[40] = 2;  // record 3, conference 1: queue mode 2
  sup[58] = 9;  // record 3, conference 2: waiting 9
  tree_.write("MWORK/USERS.SUP", sup);
  const UserSupplement read = s->usersup_read(3);
  EXPECT_TRUE(read.file_areas.empty());
  EXPECT_EQ(read.conferences[0].queue_mode, 2);
  EXPECT_EQ(read.conferences[1].waiting, 9);
}

TEST_F(DataStoreTest, AFileAreaFileWithAPartialRecordCountsWholeRecords) {
  tree_.write("MWORK/FAREA.DAT", std::string(2 * 1280 + 100, '\0'));
  auto s = store();
  s->farea_open();
  EXPECT_EQ(s->farea_count(), 2);
}

TEST_F(DataStoreTest, LoadFailuresAreFatal) {
  struct Case {
    const char *remove;
    const char *message;
    bool created;  // the missing file was created empty
  };
  const Case cases[] = {
      {"SYSDAT1.DAT", "Unable to open: SYSDAT1.DAT", false},
      {"MWORK/USERS.IDX", "Disk read error: USERS.IDX", true},  // created empty, then short
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.remove);
    three_users(false, 1, 0);
    std::filesystem::remove(tree_.host(c.remove));
    machine_->console_log.clear();
    auto s = store();
    EXPECT_EQ(exit_code_of([&] { s->store_load(); }), 1);
    EXPECT_EQ(machine_->console_log, c.message);
    EXPECT_EQ(tree_.exists(c.remove), c.created);
  }
}

// The store's tables are allocated once at start-up; one the machine has no
// room for ends the door with the store's own message. A child process with
// a small data limit loads a board of forty million users (a sparse
// USERS.DAT): the user index alone would take 240 MB.
TEST_F(DataStoreTest, ATableWithoutRoomIsNotEnoughMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed allocation";
#else
  three_users(false, 1, 0);
  ASSERT_EQ(::truncate(tree_.mwork("USERS.DAT").c_str(), 256LL * 40'000'000), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // What the process uses now, and 64 MB more.
    long data_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmData:", 0) == 0) {
        data_kb = std::stol(line.substr(7));
      }
    }
    const rlim_t limit = static_cast<rlim_t>(data_kb + 64 * 1024) * 1024;
    const struct rlimit data { limit, limit };
    if (data_kb == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) {
      ::_exit(20);
    }
    std::optional<int> code;
    try {
      auto s = store();
      code = exit_code_of([&] { s->store_load(); });
    } catch (...) {
      ::_exit(40);  // never back into the test runner from the child
    }
    const std::string said = machine_->console_log;
    (void)!::write(report[1], said.data(), said.size());
    ::_exit(code.value_or(30));
  }
  ::close(report[1]);
  std::string said;
  char chunk[256];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) {
    said.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(said, "Not enough memory!");
#endif
}

TEST_F(DataStoreTest, AnIndexHeldElsewhereStopsTheLoadAndStaysWhole) {
  three_users(false, 1, 0);
  const std::string index = tree_.read("MWORK/USERS.IDX");
  platform::DosError error{};
  auto holder =
      platform::DosFile::open(*machine_, tree_.mwork("USERS.IDX"), "rb", platform::kDenyAll, &error);
  ASSERT_NE(holder, nullptr);
  auto s = store();
  EXPECT_EQ(exit_code_of([&] { s->store_load(); }), 1);
  EXPECT_EQ(machine_->console_log, "Unable to open: USERS.IDX");
  EXPECT_EQ(clock().slept_ms(), 2 * kWaitAttempts * std::int64_t{kWaitPauseMs});
  holder->close();
  EXPECT_EQ(tree_.read("MWORK/USERS.IDX"), index);
}

TEST_F(DataStoreTest, ProgramEndClosesEveryStream) {
  three_users(false, 1, 0);
  auto s = store();
  s->store_load();
  s->mconf_open();
  s->sysdat_hold();
  s->sysdat_update([](SystemRecord &sys) { sys.msgs_today += 1; });
  platform::DosError error{};
  // While the store holds USERS.DAT no one can have it exclusively.
  EXPECT_EQ(platform::DosFile::open(*machine_, tree_.mwork("USERS.DAT"), "r+b", platform::kDenyAll, &error),
            nullptr);
  EXPECT_EQ(platform::DosFile::open(*machine_, tree_.host("SYSDAT1.DAT"), "r+b", platform::kDenyAll, &error),
            nullptr);
  EXPECT_EQ(exit_code_of([&] { machine_->exits.exit_program(0); }), 0);
  for (const std::string &path : {tree_.mwork("USERS.DAT"), tree_.mwork("USERS.SUP"),
                                  tree_.mwork("MCONF.DAT"), tree_.host("SYSDAT1.DAT")}) {
    EXPECT_NE(platform::DosFile::open(*machine_, path, "r+b", platform::kDenyAll, &error), nullptr) << path;
  }
  EXPECT_TRUE(s->user_index().empty());
}

TEST_F(DataStoreTest, AttachmentsStayInsideMwork) {
  auto s = store();
  MessageHeader h{};
  EXPECT_EQ(s->attachment_path(h), "");
  set_text(h.attachment, "PICTURE.GIF");
  EXPECT_EQ(s->attachment_path(h), tree_.main_dir() + "\\MWORK\\PICTURE.GIF");
  for (const char *bad : {"..\\USERS.DAT", "..", "C:\\AUTOEXEC.BAT", "/etc/passwd", "A\\B"}) {
    set_text(h.attachment, bad);
    EXPECT_EQ(s->attachment_path(h), "") << bad;
  }
}

// ---- adding messages ----

MessageHeader new_header(const char *from, const char *to, const char *subject, std::int32_t reply_to) {
  MessageHeader h{};
  set_header_stamp(h, "12-16-26", "09:30");
  set_text(h.from, from);
  set_text(h.to, to);
  set_text(h.subject, subject);
  h.reply_to = reply_to;
  return h;
}

TEST_F(DataStoreTest, AddingMessagesAppendsTextHeaderAndIndex) {
  three_users(false, 2, 0);
  auto s = store();
  s->store_load();
  s->mconf_open();  // reply import holds the conference file open
  const std::string first("Hi\0 \0", 5);
  EXPECT_EQ(
      s->add_message(2, new_header("John Smith", "All", "Hello", 0), first.data(), first.size(), kTextPlain),
      1);
  const std::string second("Yes\0", 4);
  EXPECT_EQ(s->add_message(2, new_header("Mary Jones", "John Smith", "Re: Hello", 1), second.data(),
                           second.size(), kTextLzss),
            2);

  // Text file: length, kind, data, one after the other.
  EXPECT_EQ(tree_.read("MWORK/M0002.TXT"), std::string("\x05\x00\x00\x00Hi\0 \0\x04\x00\x01\x00Yes\0", 17));
  const auto hdr = tree_.read_records<MessageHeader>("MWORK/M0002.PTR");
  const auto idx = tree_.read_records<MessageIndexEntry>("MWORK/M0002.IDX");
  ASSERT_EQ(hdr.size(), 2u);
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(hdr[0].number, 1);
  EXPECT_EQ(hdr[0].text_offset, 0);
  EXPECT_EQ(hdr[0].has_reply, 1);  // answered by the second
  EXPECT_EQ(hdr[1].number, 2);
  EXPECT_EQ(hdr[1].text_offset, 9);
  EXPECT_EQ(hdr[1].reply_to, 1);
  EXPECT_EQ(hdr[1].has_reply, 0);
  EXPECT_EQ(std::memcmp(&hdr[1], "12-16-26 09:30", 15), 0);
  EXPECT_EQ(get_text(hdr[1].from), "Mary Jones");
  EXPECT_EQ(idx[1].from_crc, crc32_string("Mary Jones"));
  EXPECT_EQ(idx[1].to_crc, crc32_string("John Smith"));
  EXPECT_EQ(idx[1].number, 2);
  EXPECT_EQ(idx[1].reply_to, 1);
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[1].high_msg, 2);
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[0].high_msg, 0);
}

// The header and index files of the last few conferences kept open between
// postings: postings that go back and forth between three conferences, with
// another node posting in between, still append header n and index entry n
// of the same message at the end of the files as they are then, each
// pointing at its own text.
TEST_F(DataStoreTest, KeptMessageFilesFollowEveryConferenceAndEveryOtherPoster) {
  three_users(false, 3, 0);
  auto s = store();
  s->store_load();
  s->mconf_open();
  s->keep_message_files(2);
  auto other = store();
  other->store_load();
  other->mconf_open();
  const auto post = [](DataStore &st, std::int32_t conference, const char *from) {
    const std::string text = std::string(from) + '\0';
    return st.add_message(conference, new_header(from, "All", "Kept", 0), text.data(), text.size(),
                          kTextPlain);
  };
  EXPECT_EQ(post(*s, 1, "A one"), 1);
  EXPECT_EQ(post(*s, 2, "A two"), 1);
  EXPECT_EQ(post(*other, 1, "B one"), 2);
  EXPECT_EQ(post(*s, 3, "A three"), 1);  // the first conference's files closed
  EXPECT_EQ(post(*s, 1, "A one again"), 3);
  EXPECT_EQ(post(*s, 2, "A two again"), 2);
  EXPECT_EQ(post(*other, 2, "B two"), 3);
  EXPECT_EQ(post(*s, 2, "A two once more"), 4);
  EXPECT_EQ(post(*s, 3, "A three again"), 2);

  const std::vector<std::vector<std::string>> expected = {
      {"A one", "B one", "A one again"},
      {"A two", "A two again", "B two", "A two once more"},
      {"A three", "A three again"}};
  for (std::size_t c = 0; c < expected.size(); ++c) {
    SCOPED_TRACE("conference " + std::to_string(c + 1));
    char name[16];
    std::snprintf(name, sizeof name, "MWORK/M%04d.", static_cast<int>(c + 1));
    const auto hdr = tree_.read_records<MessageHeader>(std::string(name) + "PTR");
    const auto idx = tree_.read_records<MessageIndexEntry>(std::string(name) + "IDX");
    const std::string txt = tree_.read(std::string(name) + "TXT");
    ASSERT_EQ(hdr.size(), expected[c].size());
    ASSERT_EQ(idx.size(), expected[c].size());
    for (std::size_t i = 0; i < hdr.size(); ++i) {
      const std::string &from = expected[c][i];
      EXPECT_EQ(hdr[i].number, static_cast<std::int32_t>(i + 1));
      EXPECT_EQ(idx[i].number, hdr[i].number);
      EXPECT_EQ(get_text(hdr[i].from), from);
      EXPECT_EQ(idx[i].from_crc, crc32_string(from.c_str()));
      const auto at = static_cast<std::size_t>(hdr[i].text_offset);
      ASSERT_LE(at + 4 + from.size() + 1, txt.size());
      EXPECT_EQ(static_cast<std::uint8_t>(txt[at]), from.size() + 1);
      EXPECT_EQ(txt.substr(at + 4, from.size()), from);
    }
    EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[c].high_msg,
              static_cast<std::int32_t>(expected[c].size()));
  }

  // Kept streams are real opens (no one has those files exclusively) until
  // they are let go; the text files were never kept.
  platform::DosError error{};
  EXPECT_EQ(platform::DosFile::open(*machine_, tree_.mwork("M0002.PTR"), "r+b", platform::kDenyAll, &error),
            nullptr);
  EXPECT_NE(platform::DosFile::open(*machine_, tree_.mwork("M0002.TXT"), "r+b", platform::kDenyAll, &error),
            nullptr);
  s->keep_message_files(0);
  for (const char *file : {"M0002.PTR", "M0002.IDX", "M0003.PTR", "M0003.IDX"}) {
    EXPECT_NE(platform::DosFile::open(*machine_, tree_.mwork(file), "r+b", platform::kDenyAll, &error),
              nullptr)
        << file;
  }
}

TEST_F(DataStoreTest, AReplyToAMissingMessageIsPostedUnmarked) {
  three_users(false, 1, 0);
  auto s = store();
  s->store_load();
  s->mconf_open();  // reply import holds the conference file open
  EXPECT_EQ(s->add_message(1, new_header("John Smith", "All", "First", 0), "A\0", 2, kTextPlain), 1);
  EXPECT_EQ(s->add_message(1, new_header("John Smith", "All", "Re: Gone", 77), "B\0", 2, kTextPlain), 2);
  const auto hdr = tree_.read_records<MessageHeader>("MWORK/M0001.PTR");
  EXPECT_EQ(hdr[0].has_reply, 0);
  EXPECT_EQ(hdr[1].reply_to, 77);
}

TEST_F(DataStoreTest, AReleasedNumberIsGivenOutAgain) {
  three_users(false, 1, 0);
  auto s = store();
  s->store_load();
  s->mconf_open();  // reply import holds the conference file open
  ASSERT_TRUE(s->post_begin(1));
  EXPECT_EQ(s->post_number(), 1);
  s->post_release();  // a duplicate
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[0].high_msg, 0);
  EXPECT_EQ(tree_.read("MWORK/M0001.TXT"), "");

  // A text longer than a stored length can say is refused the same way.
  const std::string huge(70000, 'x');
  ASSERT_TRUE(s->post_begin(1));
  EXPECT_FALSE(
      s->post_commit(new_header("John Smith", "All", "Long", 0), huge.data(), huge.size(), kTextPlain));
  EXPECT_EQ(
      s->add_message(1, new_header("John Smith", "All", "Long", 0), huge.data(), huge.size(), kTextPlain),
      -1);
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[0].high_msg, 0);

  EXPECT_EQ(s->add_message(1, new_header("John Smith", "All", "Long", 0), "ok\0", 3, kTextPlain), 1);
}

// A conference past 32,767 messages: lookups and appending keep working.
TEST_F(DataStoreTest, FortyThousandMessages) {
  three_users(false, 1, 0);
  std::vector<std::int32_t> numbers;
  for (std::int32_t k = 0; k < 40000; ++k) {
    numbers.push_back(100 + 2 * k);  // 100, 102, ... 80098
  }
  conference_numbers(numbers);
  auto conf = tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT");
  conf[0].high_msg = 80098;
  tree_.write_records("MWORK/MCONF.DAT", conf);

  auto s = store();
  s->store_load();
  s->idx_open(1);
  EXPECT_EQ(s->idx_count(), 40000);
  struct Case {
    std::int32_t number;
    std::int32_t find;
    std::int32_t first_from;
  };
  const Case cases[] = {
      {100, 1, 1},           {99, -1, 1},           {65634, 32768, 32768}, {65635, -1, 32769},
      {80096, 39999, 39999}, {80098, 40000, 40000}, {80099, -1, -1},       {70000, 34951, 34951},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(s->idx_find(c.number), c.find) << c.number;
    EXPECT_EQ(s->idx_first_from(c.number), c.first_from) << c.number;
  }

  s->mconf_open();
  EXPECT_EQ(
      s->add_message(1, new_header("Mary Jones", "John Smith", "Re: the last", 80098), "x\0", 2, kTextPlain),
      80099);
  s->idx_open(1);
  s->hdr_open(1);
  EXPECT_EQ(s->idx_count(), 40001);
  EXPECT_EQ(s->hdr_count(), 40001);
  EXPECT_EQ(s->idx_find(80099), 40001);
  EXPECT_EQ(s->idx_first_from(80099), 40001);
  EXPECT_EQ(s->hdr_read(40001).number, 80099);
  EXPECT_EQ(s->hdr_read(40000).has_reply, 1);
}

// Every file in the tree, with its size.
std::vector<std::string> tree_listing(const std::string &root) {
  std::vector<std::string> listing;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string line = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_regular_file()) {
      line += " " + std::to_string(entry.file_size());
    }
    listing.push_back(line);
  }
  std::sort(listing.begin(), listing.end());
  return listing;
}

// A record file used while it is not open is a mistake of the program: the
// store stops with a fatal message, and no file is opened or created for it
// (no M0000.* of a conference never chosen, no conference file reopened).
TEST_F(DataStoreTest, AFileThatIsNotOpenStopsTheStoreAndCreatesNothing) {
  struct Case {
    const char *what;
    std::function<void(DataStore &)> before;  // may open and close
    std::function<void(DataStore &)> use;
    const char *message;
  };
  const auto nothing = [](DataStore &) {};
  const std::vector<Case> cases = {
      {"conference record, never opened", nothing, [](DataStore &s) { s.mconf_read(1); },
       "File not open: MCONF.DAT"},
      {"conference count, never opened", nothing, [](DataStore &s) { s.mconf_count(); },
       "File not open: MCONF.DAT"},
      {"conference update after close",
       [](DataStore &s) {
         s.mconf_open();
         s.mconf_close();
       },
       [](DataStore &s) { s.mconf_update(1, [](ConferenceRecord &c) { c.high_msg += 1; }); },
       "File not open: MCONF.DAT"},
      {"header count, never opened", nothing, [](DataStore &s) { s.hdr_count(); },
       "File not open: Conference PTR file"},
      {"header update, never opened", nothing,
       [](DataStore &s) { s.hdr_update(1, [](MessageHeader &h) { h.received = 1; }); },
       "File not open: Conference PTR file"},
      {"header read after close",
       [](DataStore &s) {
         s.hdr_open(1);
         s.hdr_close();
       },
       [](DataStore &s) { s.hdr_read(1); }, "File not open: Conference PTR file"},
      {"index lookup after close",
       [](DataStore &s) {
         s.idx_open(1);
         s.idx_close();
       },
       [](DataStore &s) { s.idx_find(1); }, "File not open: Conference IDX file"},
      {"first index entry, never opened", nothing, [](DataStore &s) { s.idx_first_from(0); },
       "File not open: Conference IDX file"},
      {"index write, never opened", nothing, [](DataStore &s) { s.idx_write(1, MessageIndexEntry{}); },
       "File not open: Conference IDX file"},
      {"file area, never opened", nothing, [](DataStore &s) { s.farea_read(1); }, "File not open: FAREA.DAT"},
      {"posting with the conference file closed", nothing,
       [](DataStore &s) { s.add_message(1, MessageHeader{}, "x\0", 2, kTextPlain); },
       "File not open: MCONF.DAT"},
      {"user record after the store's clean-up", [](DataStore &s) { s.store_cleanup(); },
       [](DataStore &s) { s.user_update(1, [](UserRecord &u) { u.calls += 1; }); },
       "File not open: USERS.DAT"},
  };
  three_users(false, 2, 1);
  tree_.write_records<MessageHeader>("MWORK/M0001.PTR", {MessageHeader{}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto s = store();
    s->store_load();
    c.before(*s);
    const std::vector<std::string> files_before = tree_listing(tree_.main_dir());
    machine_->console_log.clear();
    EXPECT_EQ(exit_code_of([&] { c.use(*s); }), 1);
    EXPECT_EQ(machine_->console_log, c.message);
    EXPECT_EQ(tree_listing(tree_.main_dir()), files_before);
    EXPECT_FALSE(tree_.exists("MWORK/M0000.PTR"));
  }
}

// A record that cannot be had is retried a second apart, each time after
// reopening the file it belongs to (for a conference's files, that
// conference's), and then the store stops naming what failed: the read,
// also when it is the first step of an update. Nothing is written.
TEST_F(DataStoreTest, ARecordThatCannotBeReadIsNamedAfterTheAttempts) {
  three_users(false, 2, 1);
  tree_.write_records<MessageHeader>("MWORK/M0007.PTR", {MessageHeader{}, MessageHeader{}});
  struct Case {
    const char *what;
    std::function<void(DataStore &)> use;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"header past the end", [](DataStore &s) { s.hdr_read(3); }, "Disk read error: Conference PTR file"},
      {"header update past the end",
       [](DataStore &s) { s.hdr_update(3, [](MessageHeader &h) { h.has_reply = 1; }); },
       "Disk read error: Conference PTR file"},
      {"user update past the end",
       [](DataStore &s) { s.user_update(4, [](UserRecord &u) { u.messages += 1; }); },
       "Disk read error: USERS.DAT"},
      {"supplement update past the end",
       [](DataStore &s) {
         s.usersup_update(4, [](UserSupplement &sup) { sup.conferences[0].waiting += 1; });
       },
       "Disk read error: USERS.SUP"},
      {"conference update past the end",
       [](DataStore &s) { s.mconf_update(3, [](ConferenceRecord &c) { c.high_msg += 1; }); },
       "Disk read error: MCONF.DAT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto s = store();
    s->store_load();
    s->mconf_open();
    s->hdr_open(7);
    const std::vector<std::string> files_before = tree_listing(tree_.main_dir());
    const std::int64_t slept_before = clock().slept_ms();
    machine_->console_log.clear();
    EXPECT_EQ(exit_code_of([&] { c.use(*s); }), 1);
    EXPECT_EQ(machine_->console_log, c.message);
    EXPECT_EQ(clock().slept_ms() - slept_before, std::int64_t{kRecordAttempts - 1} * kWaitPauseMs);
    EXPECT_EQ(tree_listing(tree_.main_dir()), files_before);
  }
}

// The posting order rests on the text file's deny-write open: whoever holds
// it takes the next number, and a second poster waits (on the clock, a
// second per attempt) and, while the file stays held, gives up having taken
// no number and written nothing. Once the file is free the next poster
// carries on after what the first one wrote.
TEST_F(DataStoreTest, APosterHoldingTheTextFileKeepsTheOthersOutUntilItCommits) {
  three_users(false, 1, 0);
  auto first = store();
  first->store_load();
  first->mconf_open();
  ASSERT_EQ(first->add_message(1, new_header("John Smith", "All", "One", 0), "A\0", 2, kTextPlain), 1);

  // Another program (or node) holds the text file deny-write.
  auto other =
      platform::DosFile::open(*machine_, tree_.mwork("M0001.TXT"), "r+b", platform::kDenyWrite, nullptr);
  ASSERT_NE(other, nullptr);
  const std::string text_before = tree_.read("MWORK/M0001.TXT");
  std::int64_t slept = clock().slept_ms();
  EXPECT_FALSE(first->post_begin(1));
  EXPECT_GE(clock().slept_ms() - slept, std::int64_t{kWaitAttempts} * kWaitPauseMs)
      << "the poster waits its minute on the clock";
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[0].high_msg, 1);
  EXPECT_EQ(tree_.read("MWORK/M0001.TXT"), text_before);
  other.reset();

  // The first poster has the file: the second waits and fails the same way,
  // its number not taken.
  auto second = store();
  second->store_load();
  second->mconf_open();
  ASSERT_TRUE(first->post_begin(1));
  EXPECT_EQ(first->post_number(), 2);
  EXPECT_EQ(first->post_text_offset(), static_cast<std::int32_t>(text_before.size()));
  slept = clock().slept_ms();
  EXPECT_FALSE(second->post_begin(1));
  EXPECT_GE(clock().slept_ms() - slept, std::int64_t{kWaitAttempts} * kWaitPauseMs);
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[0].high_msg, 2);
  ASSERT_TRUE(first->post_commit(new_header("John Smith", "All", "Two", 0), "BB\0", 3, kTextPlain));

  // Committed and closed: the second poster follows, after the first's text.
  EXPECT_EQ(second->add_message(1, new_header("Mary Jones", "All", "Three", 0), "CCC\0", 4, kTextPlain), 3);
  const auto hdr = tree_.read_records<MessageHeader>("MWORK/M0001.PTR");
  ASSERT_EQ(hdr.size(), 3u);
  EXPECT_EQ(std::string(get_text(hdr[1].subject)), "Two");
  EXPECT_EQ(std::string(get_text(hdr[2].subject)), "Three");
  // Each stored text is its 4-byte head (length, kind) and the text itself.
  EXPECT_EQ(hdr[1].text_offset, static_cast<std::int32_t>(text_before.size()));
  EXPECT_EQ(hdr[2].text_offset, static_cast<std::int32_t>(text_before.size() + 4 + 3));
  EXPECT_EQ(tree_.read("MWORK/M0001.TXT").size(), text_before.size() + 4 + 3 + 4 + 4);
}

TEST_F(DataStoreTest, HighMessageWaitsForAnotherHandlesLock) {
  three_users(false, 1, 0);
  auto s = store();
  s->store_load();
  s->mconf_open();
  platform::DosError error{};
  auto other =
      platform::DosFile::open(*machine_, tree_.mwork("MCONF.DAT"), "r+b", platform::kDenyNone, &error);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->lock(102, 4), platform::DosError::none);  // the high_msg field
  // Held for good: every attempt waits out its minute for the lock, the
  // attempts are a second apart, then the store stops. The record was never
  // read, so it is the read that failed.
  EXPECT_EQ(exit_code_of([&] { s->mconf_add_high_msg(1, 1); }), 1);
  EXPECT_EQ(machine_->console_log, "Disk read error: MCONF.DAT");
  EXPECT_EQ(clock().slept_ms(), std::int64_t{kRecordAttempts} * kWaitAttempts * kWaitPauseMs +
                                    std::int64_t{kRecordAttempts - 1} * kWaitPauseMs);
  other->unlock(102, 4);
  EXPECT_EQ(tree_.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[0].high_msg, 0);
}

}  // namespace
}  // namespace satchel::store

namespace satchel::store {
namespace {

// A poster stopped between its writes leaves the conference in one of these
// states; the next message added puts header and index back in step: an
// entry missing or cut short behind its header is written from the header,
// a text no header reaches stays where it is as dead space, a header cut
// short is written over. Entries that agreed with their headers are not
// touched.
TEST_F(DataStoreTest, TheNextPostingPutsAStoppedPostersIndexBackInStep) {
  struct Case {
    const char *what;
    std::function<void(BbsTree &, std::int32_t conference)> damage;
    std::int32_t agreed;  // entries that stay as they were
  };
  const auto raw_header = [](std::int32_t number, const char *from) {
    MessageHeader h = new_header(from, "All", "Stopped", 0);
    h.number = number;
    return std::string(reinterpret_cast<const char *>(&h), sizeof h);
  };
  const auto file = [](std::int32_t conference, const char *ext) {
    char name[32];
    std::snprintf(name, sizeof name, "MWORK/M%04d.%s", static_cast<int>(conference), ext);
    return std::string(name);
  };
  const auto raise_high = [](BbsTree &t, std::int32_t conference, std::int32_t high) {
    auto conf = t.read_records<ConferenceRecord>("MWORK/MCONF.DAT");
    conf[static_cast<std::size_t>(conference - 1)].high_msg = high;
    t.write_records("MWORK/MCONF.DAT", conf);
  };
  const auto append = [&](BbsTree &t, std::int32_t conference, const char *ext, const std::string &bytes) {
    t.write(file(conference, ext), t.read(file(conference, ext)) + bytes);
  };
  const std::vector<Case> cases = {
      {"in step", [](BbsTree &, std::int32_t) {}, 3},
      {"header without its index entry",
       [&](BbsTree &t, std::int32_t c) {
         raise_high(t, c, 4);
         append(t, c, "TXT", std::string("\x02\x00\x00\x00Z\0", 6));
         append(t, c, "PTR", raw_header(4, "Mary Jones"));
       },
       3},
      {"index entry cut short",
       [&](BbsTree &t, std::int32_t c) {
         raise_high(t, c, 4);
         append(t, c, "PTR", raw_header(4, "Mary Jones"));
         append(t, c, "IDX", std::string("\x11\x22\x33\x44\x55\x66\x77", 7));
       },
       3},
      {"header cut short",
       [&](BbsTree &t, std::int32_t c) {
         raise_high(t, c, 4);
         append(t, c, "PTR", raw_header(4, "Mary Jones").substr(0, 100));
       },
       3},
      {"text without a header",
       [&](BbsTree &t, std::int32_t c) {
         raise_high(t, c, 4);
         append(t, c, "TXT", "dead space");
       },
       3},
      {"entries one off their headers",
       [&](BbsTree &t, std::int32_t c) {
         // A header without its entry, and after it a message whose entry
         // went to the record the missing one should have had.
         raise_high(t, c, 5);
         append(t, c, "PTR", raw_header(4, "Mary Jones") + raw_header(5, "Sysop"));
         MessageIndexEntry e{};
         e.number = 5;
         e.from_crc = crc32_string("Sysop");
         e.to_crc = crc32_string("All");
         append(t, c, "IDX", std::string(reinterpret_cast<const char *>(&e), sizeof e));
       },
       3},
  };
  // Each case in a conference of its own, once with single postings and
  // once inside a run of postings (as reply import does), where the damage
  // comes between two postings of the same run.
  three_users(false, static_cast<int>(cases.size() * 2), 0);
  auto s = store();
  s->store_load();
  s->mconf_open();
  BbsTree &t = tree_;
  for (std::size_t run = 0; run < 2; ++run) {
    s->keep_message_files(run == 0 ? 0 : 4);
    SCOPED_TRACE(run == 0 ? "single postings" : "a run of postings");
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case &c = cases[i];
      SCOPED_TRACE(c.what);
      const std::size_t slot = run * cases.size() + i;
      const auto conference = static_cast<std::int32_t>(slot + 1);
      char name[3][16];
      for (int k = 0; k < 3; ++k) {
        std::snprintf(name[k], sizeof name[k], "M%04d.%s", conference,
                      k == 0   ? "TXT"
                      : k == 1 ? "PTR"
                               : "IDX");
      }
      const std::string txt = std::string("MWORK/") + name[0];
      const std::string ptr = std::string("MWORK/") + name[1];
      const std::string ndx = std::string("MWORK/") + name[2];
      for (const char *from : {"John Smith", "Mary Jones", "Sysop"}) {
        ASSERT_GT(s->add_message(conference, new_header(from, "All", "Before", 0), "text\0", 5, kTextPlain),
                  0);
      }
      c.damage(t, conference);
      const std::string idx_before = t.read(ndx);
      const std::size_t text_end = t.read(txt).size();
      const std::int32_t high = t.read_records<ConferenceRecord>("MWORK/MCONF.DAT")[slot].high_msg;

      const std::int32_t number = s->add_message(
          conference, new_header("John Smith", "Mary Jones", "After", 0), "new\0", 4, kTextPlain);
      EXPECT_EQ(number, high + 1);

      const auto hdr = t.read_records<MessageHeader>(ptr);
      const auto idx = t.read_records<MessageIndexEntry>(ndx);
      ASSERT_EQ(idx.size(), hdr.size());
      EXPECT_EQ(t.read(ptr).size() % sizeof(MessageHeader), 0u);
      EXPECT_EQ(t.read(ndx).size() % sizeof(MessageIndexEntry), 0u);
      for (std::size_t k = 0; k < hdr.size(); ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(idx[k].number, hdr[k].number);
        EXPECT_EQ(idx[k].from_crc, crc32_string(std::string(get_text(hdr[k].from)).c_str()));
        EXPECT_EQ(idx[k].to_crc, crc32_string(std::string(get_text(hdr[k].to)).c_str()));
        EXPECT_EQ(idx[k].reply_to, hdr[k].reply_to);
        if (k > 0) {
          EXPECT_GT(hdr[k].number, hdr[k - 1].number);
        }
      }
      EXPECT_EQ(idx_before.substr(0, static_cast<std::size_t>(c.agreed) * sizeof(MessageIndexEntry)),
                t.read(ndx).substr(0, static_cast<std::size_t>(c.agreed) * sizeof(MessageIndexEntry)));
      // The new message: last, beside its entry, its text after whatever the
      // text file held.
      EXPECT_EQ(hdr.back().number, number);
      EXPECT_EQ(std::string(get_text(hdr.back().subject)), "After");
      EXPECT_EQ(static_cast<std::size_t>(hdr.back().text_offset), text_end);
      EXPECT_EQ(t.read(txt).substr(text_end), std::string("\x04\x00\x00\x00new\0", 8));
    }
  }
  s->keep_message_files(0);
}

}  // namespace
}  // namespace satchel::store
