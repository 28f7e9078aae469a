// The BBS's data files as the door sees them: users and their supplement
// records and name indexes, the system record and the node's door-return
// record, the conference file and each conference's header, index and text
// files, and the file areas.
//
// The store holds one open stream per file kind and no record of its own
// beyond what store_load measures and loads (the counts, the user indexes,
// the system record). Each read returns the record it read, each write
// takes the record to write, and each update returns the record as it
// wrote it; whoever keeps a record in memory owns it under a name that says
// what it is (the caller's record is the session's). Nothing is kept across
// a change: a record is read right before it is changed and written right
// after, each transfer under its own region lock, because the BBS and the
// other nodes change the same records at the same time.
//
// A record file is used only after it was opened (USERS.DAT and USERS.SUP
// by store_load, the others by their *_open): using one that is not open
// stops the program ("File not open: <name>") and creates nothing.
//
// In memory, record numbers and message counts are 32-bit, so conferences
// past 32,767 messages work; stored fields keep their widths.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/door_users.h"
#include "store/file_access.h"
#include "store/records.h"

namespace satchel::store {

// A user's USERS.SUP record: his entry of each conference, in MCONF.DAT
// order, then a flag per file area (non-zero: he may use the restricted
// area). Read, written and changed as one piece.
struct UserSupplement {
  std::vector<UserConfEntry> conferences;  // conference_count() entries
  std::vector<std::int16_t> file_areas;    // file_area_count() entries
};

class DataStore {
 public:
  // `main_dir` is the BBS's main directory (a DOS path or a host path); its
  // MWORK subdirectory holds the user, conference, message and file-area
  // files, and it holds SYSDAT1.DAT itself.
  DataStore(FileAccess &files, std::string main_dir);
  ~DataStore();
  DataStore(const DataStore &) = delete;
  DataStore &operator=(const DataStore &) = delete;

  FileAccess &files() { return files_; }
  // The door's own per-caller settings (SATCHEL.USR in main_dir).
  DoorUsers &door_users() { return door_users_; }
  [[nodiscard]] const std::string &main_dir() const { return main_dir_; }

  // Paths of the BBS's files, as DOS paths under main_dir.
  [[nodiscard]] std::string mwork_path(std::string_view name) const;
  // M%04d.<ext> of a conference (1-based), e.g. ext "PTR".
  [[nodiscard]] std::string conference_path(std::int32_t conference, const char *ext) const;
  // A message's attached file in MWORK, or empty when the header names none
  // or names something that is not a plain file name (it would reach
  // outside MWORK).
  [[nodiscard]] std::string attachment_path(const MessageHeader &header) const;

  // ---- start-up and end ----

  // File sharing check, system record, the counts of conferences, file
  // areas and users, the user indexes, USERS.DAT and USERS.SUP opened, and
  // store_cleanup registered as an exit handler. Failures are fatal.
  void store_load();
  // Closes every stream of the store and frees the loaded tables.
  void store_cleanup();
  // The caller's record number, found by the trimmed name's CRC in the user
  // index (and the alias index when aliases are on). A caller who is not
  // there ends the program with exit code 1.
  std::int32_t find_caller(std::string_view user_name);

  // ---- user files ----

  // Plain transfers of one record, each under the record's lock. Use them
  // to read; a change of a record that exists goes through the *_update
  // operations below. A supplement record is read with the loaded counts'
  // shape and written in that shape (entries it lacks are written as 0).
  void users_open();
  UserRecord user_read(std::int32_t n);
  void user_write(std::int32_t n, const UserRecord &record);
  void usersup_open();
  UserSupplement usersup_read(std::int32_t n);
  void usersup_write(std::int32_t n, const UserSupplement &record);

  // Read-change-write of a shared record: the record is read fresh, the
  // change is applied to the fields it names, and the record is written
  // back, all under one lock of the whole record (both parts of a USERS.SUP
  // record under the same lock), so a field another node changes at the
  // same moment is kept. Every change the door makes to a USERS.DAT,
  // USERS.SUP, SYSDAT1.DAT, MCONF.DAT or header record goes through one of
  // these, expressed as what it does to the fields (add one to `waiting`,
  // set `last_read`), never as a record read earlier and written back.
  //
  // The change runs while the record is locked: it must only alter the
  // record it is given (no store operations, no waiting for the caller). A
  // failed attempt is retried like every record transfer, after a pause,
  // and the change then runs again on the record read again.
  //
  // Each returns the record as written (a supplement keeps its shape
  // whatever the change does to its vectors). The file must be open
  // (USERS.DAT and USERS.SUP are from store_load on; SYSDAT1.DAT is opened
  // for each access).
  UserRecord user_update(std::int32_t n, const std::function<void(UserRecord &)> &change);
  UserSupplement usersup_update(std::int32_t n, const std::function<void(UserSupplement &)> &change);
  SystemRecord sysdat_update(const std::function<void(SystemRecord &)> &change);
  ConferenceRecord mconf_update(std::int32_t n, const std::function<void(ConferenceRecord &)> &change);

  // The recno of the entry with this CRC in a table sorted by unsigned CRC,
  // or -1.
  static std::int32_t index_search(std::span<const UserIndexEntry> table, std::uint32_t crc);
  // By name, then by alias when aliases are enabled; -1 when neither has it.
  [[nodiscard]] std::int32_t user_lookup(std::uint32_t crc) const;
  // One more message posted by the sender, one more waiting for the
  // addressee in the conference (1-based); users not found are passed over.
  // Returns the sender's record as written, or nothing when he was not
  // found.
  std::optional<UserRecord> user_count_post(std::uint32_t from_crc, std::uint32_t to_crc,
                                            std::int32_t conference);
  // The waiting count of the user in the conference changed by delta; it
  // never goes below 0 (nor past the largest value it can hold).
  void user_adjust_waiting(std::uint32_t crc, std::int32_t conference, std::int16_t delta);

  // ---- system and door-return records ----

  // SYSDAT1.DAT's record; a read or an update also brings system() up to
  // date.
  SystemRecord sysdat_read();
  void sysdat_write(const SystemRecord &record);
  // From sysdat_hold to sysdat_release SYSDAT1.DAT stays open between the
  // accesses above (a run of them, reply import's count per reply), each
  // still its own locked transfer; the open is deny-none, as every access's
  // own open is, so holding it shuts no other node out.
  void sysdat_hold();
  void sysdat_release();
  // DOORS.TMP in `dir` (the node's NWORK directory).
  void doors_read(const std::string &dir, DoorReturnRecord &record);
  void doors_write(const std::string &dir, const DoorReturnRecord &record);

  // ---- message base ----

  void mconf_open();
  void mconf_close();
  ConferenceRecord mconf_read(std::int32_t n);
  void mconf_write(std::int32_t n, const ConferenceRecord &record);
  std::int32_t mconf_count();

  void hdr_open(std::int32_t conference);
  void hdr_close();
  MessageHeader hdr_read(std::int32_t n);
  void hdr_write(std::int32_t n, const MessageHeader &record);
  std::int32_t hdr_count();

  void idx_open(std::int32_t conference);
  void idx_close();
  // For a run of postings (reply import): the header and index files of the
  // last `conferences` conferences used stay open when closed or when
  // another conference's are opened, and are taken up again when that
  // conference comes back (RecordFile::keep_open). 0 closes them all.
  void keep_message_files(std::size_t conferences);
  MessageIndexEntry idx_read(std::int32_t n);
  void idx_write(std::int32_t n, const MessageIndexEntry &record);
  std::int32_t idx_count();

  // Up to `count` index entries or headers from position n in one locked
  // transfer (a scan reads a run of records at a time); returns how many
  // were there.
  std::int32_t idx_read_run(std::int32_t n, std::int32_t count, MessageIndexEntry *entries);
  std::int32_t hdr_read_run(std::int32_t n, std::int32_t count, MessageHeader *headers);

  // Position (from 1) of the entry with this message number in the open
  // index file, or -1.
  std::int32_t idx_find(std::int32_t number);
  // Position of the first entry numbered at or above `number`, or -1.
  std::int32_t idx_first_from(std::int32_t number);

  // Adds `delta` to high_msg of conference n holding one region lock on the
  // record across the read and the write, so that two nodes never hand out
  // the same number. Returns the new value.
  std::int32_t mconf_add_high_msg(std::int32_t n, std::int32_t delta);
  // Reads header n of the open header file, applies `change` and writes it
  // back, all under one lock on the record (as user_update): a flag set by
  // another node between a plain read and write (received, has_reply) is
  // not overwritten. Returns the header as written.
  MessageHeader hdr_update(std::int32_t n, const std::function<void(MessageHeader &)> &change);

  // Adding a message, in three steps so that reply import can test for a
  // duplicate once the number is taken:
  //
  // MCONF.DAT must be open (reply import holds it open for the whole
  // import).
  //
  // post_begin opens the conference's text file with other writers denied
  // (creating it when missing), takes its end as the text offset and raises
  // high_msg; the new number is post_number(). Returns false, having changed
  // nothing, when the text file can be neither opened nor created.
  //
  // post_release gives the number back (a duplicate) and closes the file.
  //
  // post_commit appends the stored text (length, kind, data), then `header`
  // as the next header record and its index entry (CRCs of from and to) as
  // the next index record, with text_offset and number filled in, and only
  // then closes the text file: the text file's deny-write open keeps
  // concurrent posters to the conference in one order, so header n and
  // index entry n always describe the same message and numbers ascend.
  // Before the header is written the index is brought in step with the
  // headers (see realign_index: an entry a stopped poster never wrote is
  // rebuilt from its header), at the cost of two record reads when nothing
  // is wrong; during a run of postings (keep_message_files) not even those
  // when neither file has changed size since this store's own last posting
  // to the conference left them in step. The header and index files stay
  // open for the conference. A text longer
  // than a stored length can say (65535 bytes) is refused: the number is
  // released and false returned.
  bool post_begin(std::int32_t conference);
  [[nodiscard]] std::int32_t post_number() const { return post_number_; }
  [[nodiscard]] std::int32_t post_text_offset() const { return post_text_offset_; }
  void post_release();
  bool post_commit(const MessageHeader &header, const void *data, std::size_t length, std::uint16_t kind);
  // Whether the posting last begun has its header whole in the header file:
  // from then on the message is in the base, even when the program stops
  // before its index entry is written (the next posting rebuilds it).
  [[nodiscard]] bool post_header_written() const { return post_header_written_; }
  // Sets has_reply (with hdr_update) on the message numbered `reply_to` in
  // the open header file when the open index has it; false when it does not.
  bool mark_replied(std::int32_t reply_to);

  // The whole of adding one message from `header` (date, names, subject,
  // flags, addresses, reply_to and attachment as the caller filled them):
  // text, number, header, index entry, the answered message marked, header
  // and index files closed. Returns the new number, or -1 when nothing was
  // added (no text file, or a text too long).
  std::int32_t add_message(std::int32_t conference, const MessageHeader &header, const void *data,
                           std::size_t length, std::uint16_t kind);

  // ---- file areas ----

  void farea_open();
  void farea_close();
  FileAreaRecord farea_read(std::int32_t n);
  void farea_write(std::int32_t n, const FileAreaRecord &record);
  std::int32_t farea_count();

  // ---- what store_load measured and loaded ----

  [[nodiscard]] std::int32_t conference_count() const { return conference_count_; }
  [[nodiscard]] std::int32_t file_area_count() const { return file_area_count_; }
  [[nodiscard]] std::int32_t user_count() const { return user_count_; }
  [[nodiscard]] std::int64_t usersup_record_size() const { return usersup_record_size_; }
  [[nodiscard]] const std::vector<UserIndexEntry> &user_index() const { return user_index_; }
  // Only when aliases are enabled.
  [[nodiscard]] const std::vector<UserIndexEntry> &alias_index() const { return alias_index_; }
  // The system record as last read (store_load, sysdat_read, sysdat_update):
  // the BBS's name and sysop, its security levels, whether aliases are on.
  [[nodiscard]] const SystemRecord &system() const { return system_; }

 private:
  void allocate(const std::function<void()> &tables);
  void load_index(const char *name, std::vector<UserIndexEntry> &table);
  [[nodiscard]] UserSupplement unpack_usersup() const;
  void pack_usersup(const UserSupplement &record);
  void close_text();
  void realign_index(std::int32_t headers, std::int32_t entries);
  static MessageIndexEntry index_entry_of(const MessageHeader &header);

  FileAccess &files_;
  std::string main_dir_;
  DoorUsers door_users_;

  TypedRecordFile<UserRecord> users_;
  RecordFile usersup_;
  // One USERS.SUP record as stored, moved in one locked transfer.
  std::vector<std::uint8_t> usersup_buffer_;

  std::vector<UserIndexEntry> user_index_;
  std::vector<UserIndexEntry> alias_index_;
  SystemRecord system_{};
  std::int32_t conference_count_ = 0;
  std::int32_t file_area_count_ = 0;
  std::int32_t user_count_ = 0;
  std::int64_t usersup_record_size_ = 0;
  TypedRecordFile<ConferenceRecord> mconf_;
  TypedRecordFile<MessageHeader> hdr_;
  TypedRecordFile<MessageIndexEntry> idx_;
  TypedRecordFile<FileAreaRecord> farea_;

  bool sysdat_holding_ = false;
  std::unique_ptr<DosFile> sysdat_held_;

  // The posting in progress: its conference's text file, held deny-write.
  std::unique_ptr<DosFile> text_;
  std::int32_t post_conference_ = 0;
  bool post_header_written_ = false;
  std::int32_t post_number_ = 0;
  std::int32_t post_text_offset_ = 0;
  // During a run of postings: per conference, the header and index counts
  // as this store's last posting left them, header and entry in step.
  struct InStep {
    std::int32_t conference;
    std::int32_t records;
  };
  std::vector<InStep> in_step_;
  bool remember_in_step_ = false;
  // A stored text as written: length, kind and data (taken once).
  std::vector<std::uint8_t> post_record_;

  // The exit handler holds a weak reference, so a store that is gone
  // before the program ends is not touched.
  std::shared_ptr<DataStore *> alive_;
  bool cleanup_registered_ = false;
};

}  // namespace satchel::store
