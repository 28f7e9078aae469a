#include "store/data_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "store/crc32.h"

namespace satchel::store {

namespace {

constexpr std::size_t kUsersupEntrySize = sizeof(UserConfEntry);
constexpr std::size_t kFareaFlagSize = sizeof(std::int16_t);

// One locked transfer moves at most 65535 items; longer arrays go in
// pieces, each under its own lock.
bool transfer_items(FileAccess &files, DosFile &stream, void *items, std::size_t size, std::size_t count,
                    bool writing) {
  auto *bytes = static_cast<std::uint8_t *>(items);
  while (count != 0) {
    const std::size_t piece = std::min<std::size_t>(count, std::numeric_limits<std::uint16_t>::max());
    const auto n = static_cast<std::uint16_t>(piece);
    const auto s = static_cast<std::uint16_t>(size);
    const std::size_t done =
        writing ? files.locked_fwrite(bytes, s, n, stream) : files.locked_fread(bytes, s, n, stream);
    if (done != piece) {
      return false;
    }
    bytes += piece * size;
    count -= piece;
  }
  return true;
}

// A name field's CRC over its characters up to the NUL, never past the field.
template <std::size_t N>
std::uint32_t field_crc(const char (&field)[N]) {
  const std::string_view text = get_text(field);
  return crc32_buffer(text.data(), static_cast<std::uint16_t>(text.size()));
}

}  // namespace

DataStore::DataStore(FileAccess &files, std::string main_dir)
    : files_(files),
      main_dir_(std::move(main_dir)),
      door_users_(files, main_dir_),
      users_(files, "USERS.DAT", [this](int) { return mwork_path("USERS.DAT"); }),
      // The supplement record's size is known only once the store is
      // loaded (store_load sets it); the record goes through usersup_buffer_.
      usersup_(files, 0, "USERS.SUP", [this](int) { return mwork_path("USERS.SUP"); }),
      mconf_(files, "MCONF.DAT", [this](int) { return mwork_path("MCONF.DAT"); }),
      hdr_(files, "Conference PTR file", [this](int c) { return conference_path(c, "PTR"); }),
      idx_(files, "Conference IDX file", [this](int c) { return conference_path(c, "IDX"); }),
      farea_(files, "FAREA.DAT", [this](int) { return mwork_path("FAREA.DAT"); }),
      alive_(std::make_shared<DataStore *>(this)) {}

DataStore::~DataStore() {
  alive_.reset();
  store_cleanup();
}

std::string DataStore::mwork_path(std::string_view name) const {
  std::string path = main_dir_;
  path += "\\MWORK\\";
  path += name;
  return path;
}

std::string DataStore::conference_path(std::int32_t conference, const char *ext) const {
  char name[32];
  std::snprintf(name, sizeof name, "M%04d.%s", static_cast<int>(conference), ext);
  return mwork_path(name);
}

std::string DataStore::attachment_path(const MessageHeader &header) const {
  const std::string_view name = get_text(header.attachment);
  if (!is_plain_file_name(name)) {
    return {};
  }
  return mwork_path(name);
}

// ---- start-up and end ----

void DataStore::store_load() {
  files_.share_detect();
  sysdat_read();

  mconf_open();
  conference_count_ = mconf_count();
  mconf_close();

  farea_open();
  file_area_count_ = farea_count();
  farea_close();

  usersup_record_size_ = std::int64_t{conference_count_} * static_cast<std::int64_t>(kUsersupEntrySize) +
                         std::int64_t{file_area_count_} * static_cast<std::int64_t>(kFareaFlagSize);
  usersup_.set_record_size(static_cast<std::size_t>(usersup_record_size_));
  allocate([&] { usersup_buffer_.assign(static_cast<std::size_t>(usersup_record_size_), 0); });

  users_open();
  user_count_ = users_.count();
  user_index_.clear();
  alias_index_.clear();
  if (user_count_ != 0) {
    allocate([&] {
      user_index_.assign(static_cast<std::size_t>(user_count_), UserIndexEntry{});
      if (system_.aliases_enabled != 0) {
        alias_index_.assign(static_cast<std::size_t>(user_count_), UserIndexEntry{});
      }
    });
    load_index("USERS.IDX", user_index_);
    if (system_.aliases_enabled != 0) {
      load_index("ALIAS.IDX", alias_index_);
    }
  }

  usersup_open();

  if (!cleanup_registered_) {
    cleanup_registered_ = true;
    std::weak_ptr<DataStore *> alive = alive_;
    files_.machine().exits.add([alive] {
      if (auto self = alive.lock()) {
        (*self)->store_cleanup();
      }
    });
  }
}

// The store's tables are allocated once at start-up; a table the machine has
// no room for ends the program with the store's own message.
void DataStore::allocate(const std::function<void()> &tables) {
  try {
    tables();
  } catch (const std::bad_alloc &) {
    files_.fatal("Not enough memory!");
  } catch (const std::length_error &) {
    files_.fatal("Not enough memory!");
  }
}

// Reads the whole index into `table`, already allocated with user_count
// entries.
void DataStore::load_index(const char *name, std::vector<UserIndexEntry> &table) {
  const std::string path = mwork_path(name);
  auto file = files_.shared_fopen(path, "r+b", kDenyNone);
  if (!file) {
    // Created empty when missing. An append open never truncates: an index
    // that another node held through all the waiting above is not emptied
    // by this open if it lets go just now.
    file = files_.shared_fopen(path, "a+b", kDenyNone);
  }
  if (!file || file->seek(0, SEEK_SET) != 0) {
    files_.fatal("Unable to open: %s", name);
  }
  const bool complete =
      transfer_items(files_, *file, table.data(), sizeof(UserIndexEntry), table.size(), false);
  file->close();
  if (!complete) {
    table.clear();
    files_.fatal("Disk read error: %s", name);
  }
}

void DataStore::store_cleanup() {
  close_text();
  sysdat_release();
  keep_message_files(0);
  users_.close();
  usersup_.close();
  door_users_.close();
  mconf_.close();
  hdr_.close();
  idx_.close();
  farea_.close();
  usersup_buffer_.clear();
  usersup_buffer_.shrink_to_fit();
  user_index_.clear();
  user_index_.shrink_to_fit();
  alias_index_.clear();
  alias_index_.shrink_to_fit();
}

std::int32_t DataStore::find_caller(std::string_view user_name) {
  char name[82];
  const std::size_t n = std::min(user_name.size(), sizeof name - 1);
  std::memcpy(name, user_name.data(), n);
  name[n] = '\0';
  trim(name, ' ');
  const std::int32_t recno = user_lookup(crc32_string(name));
  if (recno == -1) {
    files_.machine().console_stop("\nUnable to find user in USERS.DAT!!!!!\n\n");
  }
  return recno;
}

// ---- user files ----

void DataStore::users_open() { users_.open(); }
UserRecord DataStore::user_read(std::int32_t n) {
  UserRecord record{};
  users_.read(n, record);
  return record;
}

void DataStore::user_write(std::int32_t n, const UserRecord &record) { users_.write(n, record); }
void DataStore::usersup_open() { usersup_.open(); }

UserSupplement DataStore::usersup_read(std::int32_t n) {
  usersup_.read(n, usersup_buffer_.data());
  return unpack_usersup();
}

void DataStore::usersup_write(std::int32_t n, const UserSupplement &record) {
  pack_usersup(record);
  usersup_.write(n, usersup_buffer_.data());
}

// The supplement record is moved as one piece, the conference entries and
// then the file-area flags, so that one lock covers all of it and no reader
// sees half of another node's write.
UserSupplement DataStore::unpack_usersup() const {
  UserSupplement record;
  record.conferences.resize(static_cast<std::size_t>(conference_count_));
  record.file_areas.resize(static_cast<std::size_t>(file_area_count_));
  const std::size_t conf_bytes = record.conferences.size() * kUsersupEntrySize;
  if (conf_bytes != 0) {
    std::memcpy(record.conferences.data(), usersup_buffer_.data(), conf_bytes);
  }
  if (!record.file_areas.empty()) {
    std::memcpy(record.file_areas.data(), usersup_buffer_.data() + conf_bytes,
                record.file_areas.size() * kFareaFlagSize);
  }
  return record;
}

// Written in the record's own shape: what the record lacks goes out as 0,
// what it has beyond is not the BBS's and is left out.
void DataStore::pack_usersup(const UserSupplement &record) {
  const auto conferences = std::min(record.conferences.size(), static_cast<std::size_t>(conference_count_));
  const auto areas = std::min(record.file_areas.size(), static_cast<std::size_t>(file_area_count_));
  std::fill(usersup_buffer_.begin(), usersup_buffer_.end(), std::uint8_t{0});
  if (conferences != 0) {
    std::memcpy(usersup_buffer_.data(), record.conferences.data(), conferences * kUsersupEntrySize);
  }
  if (areas != 0) {
    std::memcpy(usersup_buffer_.data() + static_cast<std::size_t>(conference_count_) * kUsersupEntrySize,
                record.file_areas.data(), areas * kFareaFlagSize);
  }
}

std::int32_t DataStore::index_search(std::span<const UserIndexEntry> table, std::uint32_t crc) {
  std::int32_t lo = 1;
  auto hi = static_cast<std::int32_t>(table.size());
  while (hi >= lo) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const UserIndexEntry &e = table[static_cast<std::size_t>(mid - 1)];
    if (e.crc > crc) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    if (e.crc == crc) {
      return e.recno;
    }
  }
  return -1;
}

std::int32_t DataStore::user_lookup(std::uint32_t crc) const {
  std::int32_t recno = index_search(user_index_, crc);
  if (recno == -1 && system_.aliases_enabled != 0) {
    recno = index_search(alias_index_, crc);
  }
  return recno;
}

std::optional<UserRecord> DataStore::user_count_post(std::uint32_t from_crc, std::uint32_t to_crc,
                                                     std::int32_t conference) {
  std::optional<UserRecord> sender;
  std::int32_t r = user_lookup(from_crc);
  if (r != -1) {
    sender = user_update(r, [](UserRecord &u) {
      if (u.messages < std::numeric_limits<std::int32_t>::max()) {
        u.messages += 1;
      }
    });
  }
  r = user_lookup(to_crc);
  if (r != -1 && conference >= 1 && conference <= conference_count_) {
    const auto entry = static_cast<std::size_t>(conference - 1);
    usersup_update(r, [entry](UserSupplement &sup) {
      I16 &waiting = sup.conferences[entry].waiting;
      if (waiting < std::numeric_limits<std::int16_t>::max()) {
        waiting += 1;
      }
    });
  }
  return sender;
}

void DataStore::user_adjust_waiting(std::uint32_t crc, std::int32_t conference, std::int16_t delta) {
  const std::int32_t r = user_lookup(crc);
  if (r == -1 || conference < 1 || conference > conference_count_) {
    return;
  }
  const auto entry = static_cast<std::size_t>(conference - 1);
  usersup_update(r, [entry, delta](UserSupplement &sup) {
    I16 &waiting = sup.conferences[entry].waiting;
    const std::int32_t sum = waiting.get() + delta;
    waiting =
        static_cast<std::int16_t>(std::clamp<std::int32_t>(sum, 0, std::numeric_limits<std::int16_t>::max()));
  });
}

// ---- system and door-return records ----

SystemRecord DataStore::sysdat_read() {
  SystemRecord record{};
  single_record_read(files_, main_dir_ + "\\SYSDAT1.DAT", "SYSDAT1.DAT", &record, sizeof record,
                     sysdat_holding_ ? &sysdat_held_ : nullptr);
  system_ = record;
  return record;
}

void DataStore::sysdat_write(const SystemRecord &record) {
  single_record_write(files_, main_dir_ + "\\SYSDAT1.DAT", "SYSDAT1.DAT", &record, sizeof record,
                      sysdat_holding_ ? &sysdat_held_ : nullptr);
}

void DataStore::sysdat_hold() { sysdat_holding_ = true; }

void DataStore::sysdat_release() {
  sysdat_holding_ = false;
  if (sysdat_held_) {
    sysdat_held_->close();
    sysdat_held_.reset();
  }
}

void DataStore::doors_read(const std::string &dir, DoorReturnRecord &record) {
  single_record_read(files_, dir + "\\DOORS.TMP", "DOORS.TMP", &record, sizeof record);
}

void DataStore::doors_write(const std::string &dir, const DoorReturnRecord &record) {
  single_record_write(files_, dir + "\\DOORS.TMP", "DOORS.TMP", &record, sizeof record);
}

// ---- message base ----

void DataStore::mconf_open() { mconf_.open(); }
void DataStore::mconf_close() { mconf_.close(); }
ConferenceRecord DataStore::mconf_read(std::int32_t n) {
  ConferenceRecord record{};
  mconf_.read(n, record);
  return record;
}

void DataStore::mconf_write(std::int32_t n, const ConferenceRecord &record) { mconf_.write(n, record); }
std::int32_t DataStore::mconf_count() { return mconf_.count(); }

void DataStore::hdr_open(std::int32_t conference) { hdr_.open(conference); }
void DataStore::hdr_close() { hdr_.close(); }
MessageHeader DataStore::hdr_read(std::int32_t n) {
  MessageHeader record{};
  hdr_.read(n, record);
  return record;
}

void DataStore::hdr_write(std::int32_t n, const MessageHeader &record) { hdr_.write(n, record); }
std::int32_t DataStore::hdr_count() { return hdr_.count(); }

void DataStore::idx_open(std::int32_t conference) { idx_.open(conference); }

void DataStore::keep_message_files(std::size_t conferences) {
  hdr_.keep_open(conferences);
  idx_.keep_open(conferences);
  remember_in_step_ = conferences != 0;
  in_step_.clear();
}
void DataStore::idx_close() { idx_.close(); }
MessageIndexEntry DataStore::idx_read(std::int32_t n) {
  MessageIndexEntry record{};
  idx_.read(n, record);
  return record;
}

void DataStore::idx_write(std::int32_t n, const MessageIndexEntry &record) { idx_.write(n, record); }
std::int32_t DataStore::idx_count() { return idx_.count(); }

std::int32_t DataStore::idx_read_run(std::int32_t n, std::int32_t count, MessageIndexEntry *entries) {
  return idx_.read_run(n, count, entries);
}

std::int32_t DataStore::hdr_read_run(std::int32_t n, std::int32_t count, MessageHeader *headers) {
  return hdr_.read_run(n, count, headers);
}

std::int32_t DataStore::idx_find(std::int32_t number) {
  std::int32_t lo = 1;
  std::int32_t hi = idx_count();
  while (hi >= lo) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const MessageIndexEntry entry = idx_read(mid);
    if (number >= entry.number) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
    if (entry.number == number) {
      return mid;
    }
  }
  return -1;
}

std::int32_t DataStore::idx_first_from(std::int32_t number) {
  const std::int32_t count = idx_count();
  if (count == 0) {
    return -1;
  }
  std::int32_t lo = 1;
  std::int32_t hi = count;
  std::int32_t mid = 1;
  while (hi >= lo) {
    mid = lo + (hi - lo) / 2;
    const MessageIndexEntry entry = idx_read(mid);
    if (entry.number == number) {
      break;
    }
    if (number >= entry.number) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // The bisection ends on the answer or just before it.
  for (std::int32_t pos = mid; pos <= count; ++pos) {
    if (idx_read(pos).number >= number) {
      return pos;
    }
  }
  return -1;
}

UserRecord DataStore::user_update(std::int32_t n, const std::function<void(UserRecord &)> &change) {
  UserRecord record{};
  users_.update(n, &record, [&] { change(record); });
  return record;
}

UserSupplement DataStore::usersup_update(std::int32_t n,
                                         const std::function<void(UserSupplement &)> &change) {
  UserSupplement record;
  usersup_.update(n, usersup_buffer_.data(), [&] {
    record = unpack_usersup();
    change(record);
    // The record's shape is the BBS's, not the change's to choose.
    record.conferences.resize(static_cast<std::size_t>(conference_count_));
    record.file_areas.resize(static_cast<std::size_t>(file_area_count_));
    pack_usersup(record);
  });
  return record;
}

SystemRecord DataStore::sysdat_update(const std::function<void(SystemRecord &)> &change) {
  SystemRecord record{};
  single_record_update(
      files_, main_dir_ + "\\SYSDAT1.DAT", "SYSDAT1.DAT", &record, sizeof record, [&] { change(record); },
      sysdat_holding_ ? &sysdat_held_ : nullptr);
  system_ = record;
  return record;
}

ConferenceRecord DataStore::mconf_update(std::int32_t n,
                                         const std::function<void(ConferenceRecord &)> &change) {
  ConferenceRecord record{};
  mconf_.update(n, &record, [&] { change(record); });
  return record;
}

std::int32_t DataStore::mconf_add_high_msg(std::int32_t n, std::int32_t delta) {
  ConferenceRecord record{};
  mconf_.update(n, &record, [&] { record.high_msg += delta; });
  return record.high_msg;
}

MessageHeader DataStore::hdr_update(std::int32_t n, const std::function<void(MessageHeader &)> &change) {
  MessageHeader record{};
  hdr_.update(n, &record, [&] { change(record); });
  return record;
}

void DataStore::close_text() {
  if (text_) {
    text_->close();
    text_.reset();
  }
}

bool DataStore::post_begin(std::int32_t conference) {
  // Checked before anything is opened or created for the posting.
  mconf_.require_open();
  close_text();
  post_header_written_ = false;
  const std::string path = conference_path(conference, "TXT");
  text_ = files_.shared_fopen(path, "r+b", kDenyWrite);
  if (!text_) {
    // Created when missing; an append open never truncates, so a file that
    // another node held through all the retries above is not emptied.
    text_ = files_.shared_fopen(path, "a+b", kDenyWrite);
  }
  if (!text_ || text_->seek(0, SEEK_END) != 0) {
    close_text();
    return false;
  }
  const std::int64_t end = text_->tell();
  if (end < 0 || end > std::numeric_limits<std::int32_t>::max()) {
    close_text();  // no 32-bit text offset could reach past here
    return false;
  }
  post_conference_ = conference;
  post_text_offset_ = static_cast<std::int32_t>(end);
  post_number_ = mconf_add_high_msg(conference, 1);
  return true;
}

void DataStore::post_release() {
  if (!text_) {
    return;
  }
  mconf_add_high_msg(post_conference_, -1);
  close_text();
}

bool DataStore::post_commit(const MessageHeader &header, const void *data, std::size_t length,
                            std::uint16_t kind) {
  if (!text_) {
    return false;
  }
  if (length > std::numeric_limits<std::uint16_t>::max()) {
    post_release();
    return false;
  }
  // Length, kind and data go out as one record in one locked write: the
  // same bytes as three writes, for one lock and one call to the host.
  const StoredTextHeader head{static_cast<std::uint16_t>(length), kind};
  if (post_record_.size() < sizeof head + std::numeric_limits<std::uint16_t>::max()) {
    post_record_.resize(sizeof head + std::numeric_limits<std::uint16_t>::max());
  }
  std::memcpy(post_record_.data(), &head, sizeof head);
  if (length != 0) {
    std::memcpy(post_record_.data() + sizeof head, data, length);
  }
  const std::size_t record = sizeof head + length;
  const bool written =
      (record <= std::numeric_limits<std::uint16_t>::max()
           ? files_.locked_fwrite(post_record_.data(), static_cast<std::uint16_t>(record), 1, *text_) == 1
           : files_.locked_fwrite(&head, sizeof head, 1, *text_) == 1 &&
                 files_.locked_fwrite(data, static_cast<std::uint16_t>(length), 1, *text_) == 1) &&
      text_->flush() == 0;
  if (!written) {
    post_release();
    files_.fatal("Disk write error: %s", "Conference TXT file");
  }

  MessageHeader stored = header;
  stored.text_offset = post_text_offset_;
  stored.number = post_number_;
  if (!hdr_.is_open() || hdr_.conference() != post_conference_) {
    hdr_open(post_conference_);
  }
  if (!idx_.is_open() || idx_.conference() != post_conference_) {
    idx_open(post_conference_);
  }
  // The message's header and its index entry share one record number.
  const std::int32_t position = hdr_count() + 1;
  const std::int32_t entries = idx_count();
  // Both files just as this store's last posting to the conference left
  // them: no poster came between (each appends at least a header), so the
  // last header and entry are still the pair that posting wrote.
  auto known = std::find_if(in_step_.begin(), in_step_.end(),
                            [&](const InStep &k) { return k.conference == post_conference_; });
  if (known == in_step_.end() || known->records != position - 1 || entries != position - 1) {
    realign_index(position - 1, entries);
  }
  hdr_write(position, stored);
  post_header_written_ = true;
  idx_write(position, index_entry_of(stored));
  if (remember_in_step_) {
    if (known == in_step_.end()) {
      known = in_step_.insert(in_step_.end(), InStep{post_conference_, 0});
    }
    known->records = position;
  }

  // Only now may the next poster take the end of the text file and the
  // next header and index records.
  close_text();
  return true;
}

MessageIndexEntry DataStore::index_entry_of(const MessageHeader &header) {
  MessageIndexEntry entry{};
  entry.from_crc = field_crc(header.from);
  entry.to_crc = field_crc(header.to);
  entry.number = header.number;
  entry.reply_to = header.reply_to;
  return entry;
}

// A message is added text first, then its header, then its index entry. A
// poster stopped between those writes (killed, the machine stopping, a
// disk that filled up) leaves a text no header reaches, which is only dead
// space in the text file, or a header whose index entry is missing or
// partly written, which no index lookup finds and which would put every
// later entry one record off its header. So before adding a message, with
// the text file held (no other poster of the conference can be between
// its writes now), the index is brought in step with the headers:
//
// - in step, the last entry and the last header carry the same number:
//   two record reads, nothing written;
// - otherwise the last position where entry and header agree is found
//   walking back, and every entry after it up to the last header is
//   written anew from its header.
//
// Entries past the last header (which this program never leaves, as it
// writes the header first) are left as they are; the new message's entry
// goes beside its header all the same.
void DataStore::realign_index(std::int32_t headers, std::int32_t entries) {
  std::int32_t agreed = std::min(headers, entries);
  MessageHeader header{};
  MessageIndexEntry entry{};
  while (agreed > 0) {
    idx_.read(agreed, entry);
    hdr_.read(agreed, header);
    if (entry.number == header.number) {
      break;
    }
    --agreed;
  }
  for (std::int32_t n = agreed + 1; n <= headers; ++n) {
    hdr_.read(n, header);
    idx_.write(n, index_entry_of(header));
  }
}

bool DataStore::mark_replied(std::int32_t reply_to) {
  if (reply_to == 0) {
    return false;
  }
  const std::int32_t pos = idx_find(reply_to);
  if (pos == -1) {
    return false;
  }
  hdr_update(pos, [](MessageHeader &h) { h.has_reply = 1; });
  return true;
}

std::int32_t DataStore::add_message(std::int32_t conference, const MessageHeader &header, const void *data,
                                    std::size_t length, std::uint16_t kind) {
  if (length > std::numeric_limits<std::uint16_t>::max() || !post_begin(conference)) {
    return -1;
  }
  if (!post_commit(header, data, length, kind)) {
    return -1;
  }
  const std::int32_t number = post_number_;
  mark_replied(header.reply_to);
  hdr_close();
  idx_close();
  return number;
}

// ---- file areas ----

void DataStore::farea_open() { farea_.open(); }
void DataStore::farea_close() { farea_.close(); }
FileAreaRecord DataStore::farea_read(std::int32_t n) {
  FileAreaRecord record{};
  farea_.read(n, record);
  return record;
}

void DataStore::farea_write(std::int32_t n, const FileAreaRecord &record) { farea_.write(n, record); }
std::int32_t DataStore::farea_count() { return farea_.count(); }

}  // namespace satchel::store
