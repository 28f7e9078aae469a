// SATCHEL.USR in the BBS's main directory: the door's own settings of each
// caller, one 32-byte record per USERS.DAT record (record n for user n).
// The host's files keep their layouts and sizes; this file is the door's
// alone. A caller the file has no record for yet (no file, or a shorter
// one) has the defaults: the file is created only when a caller changes a
// setting, so a board whose callers never do never gets it.
//
// Records are shared by every node like the host's: each access is one
// transfer under a lock of the whole record, and a change is a
// read-change-write under one lock (RecordFile::update).
#pragma once

#include <cstdint>
#include <string>

#include "store/file_access.h"
#include "store/records.h"

namespace satchel::store {

// The kind of packet a caller gets: plain QWK, or the extended kind whose
// kludge lines and TOREADER.EXT carry long names and the conference rules.
enum class PacketKind : std::int16_t { qwk = 0, qwke = 1 };

struct DoorUserRecord {
  I16 packet_kind;  // PacketKind; any other value reads as plain QWK
  std::uint8_t reserved_2[30];
};
static_assert(sizeof(DoorUserRecord) == 32);

class DoorUsers {
 public:
  // `main_dir` is the BBS's main directory (a DOS path or a host path).
  DoorUsers(FileAccess &files, std::string main_dir);

  [[nodiscard]] const std::string &path() const { return path_; }
  PacketKind packet_kind(std::int32_t user);
  void set_packet_kind(std::int32_t user, PacketKind kind);
  void close() { file_.close(); }

 private:
  FileAccess &files_;
  std::string path_;
  TypedRecordFile<DoorUserRecord> file_;
};

}  // namespace satchel::store
