// A small BBS tree for the data store's tests: a temporary main directory
// with MWORK, a system record, and helpers that put records and raw bytes in
// place and read them back, independently of the store.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "store/records.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace satchel::store::testing {

class BbsTree {
 public:
  BbsTree() : dir_("satchel-bbs"), root_(dir_.path()) {
    std::filesystem::create_directories(root_ + "/MWORK");
    std::filesystem::create_directories(root_ + "/NODE1/NWORK");
  }

  // The main directory as the door is given it: an absolute host path.
  [[nodiscard]] const std::string &main_dir() const { return root_; }
  [[nodiscard]] std::string host(const std::string &relative) const { return root_ + "/" + relative; }
  [[nodiscard]] std::string mwork(const std::string &name) const { return host("MWORK/" + name); }

  void write(const std::string &relative, const std::string &bytes) const {
    testkit::write_file(host(relative), bytes);
  }
  [[nodiscard]] std::string read(const std::string &relative) const {
    return testkit::read_file(host(relative));
  }
  [[nodiscard]] bool exists(const std::string &relative) const {
    return std::filesystem::exists(host(relative));
  }

  template <typename Record>
  void write_records(const std::string &relative, const std::vector<Record> &records) const {
    std::string bytes(records.size() * sizeof(Record), '\0');
    if (!records.empty()) {
      std::memcpy(bytes.data(), records.data(), bytes.size());
    }
    write(relative, bytes);
  }
  template <typename Record>
  [[nodiscard]] std::vector<Record> read_records(const std::string &relative) const {
    const std::string bytes = read(relative);
    std::vector<Record> records(bytes.size() / sizeof(Record));
    if (!records.empty()) {
      std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
    }
    return records;
  }

  void write_system(const SystemRecord &sys) const { write_records<SystemRecord>("SYSDAT1.DAT", {sys}); }

  // USERS.DAT with the two indexes sorted by CRC (ALIAS.IDX only when
  // `aliases` is set), and USERS.SUP of zeros sized for the counts.
  void write_users(const std::vector<UserRecord> &users, bool aliases, int conferences,
                   int file_areas) const {
    write_records("MWORK/USERS.DAT", users);
    write_records("MWORK/USERS.IDX", index_of(users, false));
    if (aliases) {
      write_records("MWORK/ALIAS.IDX", index_of(users, true));
    }
    write("MWORK/USERS.SUP",
          std::string(users.size() * static_cast<std::size_t>(conferences * 10 + file_areas * 2), '\0'));
  }

  static std::vector<UserIndexEntry> index_of(const std::vector<UserRecord> &users, bool alias) {
    std::vector<UserIndexEntry> index;
    for (std::size_t i = 0; i < users.size(); ++i) {
      UserIndexEntry e{};
      const std::string text(alias ? get_text(users[i].alias) : get_text(users[i].name));
      e.crc = crc32_string(text.c_str());
      e.recno = static_cast<std::int16_t>(i + 1);
      index.push_back(e);
    }
    std::sort(index.begin(), index.end(),
              [](const UserIndexEntry &a, const UserIndexEntry &b) { return a.crc.get() < b.crc.get(); });
    return index;
  }

 private:
  testkit::TempDir dir_;
  std::string root_;
};

inline UserRecord make_user(const char *name, const char *alias, std::int16_t security) {
  UserRecord u{};
  set_text(u.name, name);
  set_text(u.alias, alias);
  u.security = security;
  return u;
}

inline ConferenceRecord make_conference(const char *name) {
  ConferenceRecord c{};
  set_text(c.name, name);
  return c;
}

}  // namespace satchel::store::testing
