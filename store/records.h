// The BBS's record layouts, byte for byte as they lie in its files: users,
// their per-conference supplement entries and name indexes, the system and
// door-return records, conferences, message headers, message index entries,
// the stored-text prefix and file areas.
//
// Every record is a run of bytes without padding: integers are held in
// little-endian byte arrays (I16, I32, U16, U32) that read and assign like the
// integer they hold, so a record is read and written as one block on any
// host, and a reference to a field is never misaligned. Stretches the door does not interpret belong to
// the BBS and are byte arrays that are carried through a read-change-write
// untouched. Text fields are NUL-terminated within their width; use
// get_text/set_text, which never run past the field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace satchel::store {

// An integer stored little-endian in sizeof(T) bytes, alignment 1.
template <typename T>
class LittleEndian {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;

 public:
  LittleEndian() = default;
  // Implicit both ways, so that a field reads and assigns like its integer.
  constexpr LittleEndian(T value) { set(value); }
  constexpr operator T() const { return get(); }
  constexpr LittleEndian &operator=(T value) {
    set(value);
    return *this;
  }
  constexpr LittleEndian &operator+=(T delta) {
    set(static_cast<T>(static_cast<U>(get()) + static_cast<U>(delta)));  // wraps, never UB
    return *this;
  }
  constexpr LittleEndian &operator-=(T delta) {
    set(static_cast<T>(static_cast<U>(get()) - static_cast<U>(delta)));
    return *this;
  }
  [[nodiscard]] constexpr T get() const {
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      u = static_cast<U>(u | static_cast<U>(static_cast<U>(bytes_[i]) << (8 * i)));
    }
    return static_cast<T>(u);
  }
  constexpr void set(T value) {
    const auto u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes_[i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
  }
  friend std::ostream &operator<<(std::ostream &out, LittleEndian v) { return out << +v.get(); }

 private:
  std::uint8_t bytes_[sizeof(T)];
};

using I16 = LittleEndian<std::int16_t>;
using U16 = LittleEndian<std::uint16_t>;
using I32 = LittleEndian<std::int32_t>;
using U32 = LittleEndian<std::uint32_t>;
static_assert(sizeof(I16) == 2 && alignof(I16) == 1 && std::is_trivially_copyable_v<I16>);
static_assert(sizeof(I32) == 4 && alignof(I32) == 1 && std::is_trivially_copyable_v<I32>);

// USERS.DAT: one 256-byte record per user.
struct UserRecord {
  char name[47];
  char city[31];
  char phone[13];
  char birth_date[9];
  char first_date[9];
  char last_date[9];  // MM-DD-YY
  char last_time[6];  // HH:MM
  char file_check_date[9];
  I16 security;
  I16 calls;
  std::uint8_t reserved_137[6];
  I16 protocol;  // default protocol's menu key letter, 0 = ask
  std::uint8_t reserved_145[6];
  I16 calls_today;
  I16 show_welcome;
  I16 show_goodbye;
  I16 get_bulletins;
  I16 get_new_files;
  I16 get_newsletter;
  I16 netstatus;
  I32 uploads;
  I32 downloads;
  I32 k_uploaded;
  I32 k_downloaded;
  I32 messages;
  std::uint8_t reserved_185[6];
  char subscription_date[9];
  char alias[37];
  I16 archiver;  // 0 ZIP, 1 LHA, 2 ARJ, 3 ARC, 4 PAK
  I16 goodbye_after_upload;
  std::uint8_t reserved_241[15];
};

// Which messages of a conference go into the caller's packets, as
// UserConfEntry::queue_mode stores it in 16 bits.
enum class QueueMode : std::int16_t {
  none = 0,
  all = 1,            // every message
  yours = 2,          // messages to the caller
  all_and_yours = 3,  // messages to the caller and to All
};

// USERS.SUP: one entry per conference, in MCONF.DAT order.
struct UserConfEntry {
  I16 queue_mode;  // a QueueMode
  I16 member;
  I32 last_read;
  I16 waiting;  // never below 0
};

constexpr QueueMode queue_mode_of(const UserConfEntry &entry) {
  return static_cast<QueueMode>(entry.queue_mode.get());
}
constexpr void set_queue_mode(UserConfEntry &entry, QueueMode mode) {
  entry.queue_mode = static_cast<std::int16_t>(mode);
}

// USERS.IDX / ALIAS.IDX: ascending by crc taken as unsigned.
struct UserIndexEntry {
  U32 crc;
  I16 recno;  // 1-based record in USERS.DAT
};

// SYSDAT1.DAT: the one system record.
struct SystemRecord {
  char bbs_name[41];
  char sysop_name[41];
  char start_date[15];
  I16 calls_today;
  I16 msgs_today;
  I16 uploads_today;
  I16 downloads_today;
  std::uint8_t reserved_105[6];
  I16 private_read_security;
  std::uint8_t reserved_113[8];
  I32 total_calls;
  I16 phone_style;
  std::uint8_t reserved_127[30];
  I16 aliases_enabled;
  std::uint8_t reserved_159[16];
  I16 atcode_security;
  std::uint8_t reserved_177[79];
};

// DOORS.TMP: what a door hands back to the BBS for its node.
struct DoorReturnRecord {
  std::uint8_t reserved_0[34];
  I16 logoff;
  std::uint8_t reserved_36[220];
};

// MCONF.DAT: one 256-byte record per conference.
struct ConferenceRecord {
  I16 security;
  I16 networked;
  std::uint8_t reserved_4[6];
  I16 restricted;
  I16 net_mail;
  I16 aliases;
  I16 post_security;
  I16 no_private;
  char name[41];
  char network_name[41];
  I32 high_msg;
  I16 no_public;
  std::uint8_t reserved_108[148];
};

// M%04d.PTR: one 239-byte header per message, in the order entered.
struct MessageHeader {
  char date[8];     // MM-DD-YY, any separators
  char date_blank;  // ' '
  char time[5];     // HH:MM
  char time_nul;    // NUL: bytes 0-14 read as one text
  char from[31];
  char to[31];
  char subject[41];
  I16 net_flag;
  I16 has_reply;
  I16 private_;  // the private flag ("private" is a C++ keyword)
  I16 deleted;
  I16 received;
  I16 reserved_128;  // the BBS's word; 0 in new messages
  I16 orig_zone;
  I16 orig_net;
  I16 orig_node;
  I16 orig_point;
  I16 dest_zone;
  I16 dest_net;
  I16 dest_node;
  I16 dest_point;
  I32 text_offset;
  I32 number;
  I32 reply_to;
  char attachment[81];  // a file name in MWORK; empty = none
};

// M%04d.IDX: one entry per message at the header's record number, ascending
// by number.
struct MessageIndexEntry {
  U32 from_crc;
  U32 to_crc;
  I32 number;
  I32 reply_to;
};

// M%04d.TXT: each stored text starts with this prefix, then `length` bytes.
struct StoredTextHeader {
  U16 length;
  U16 kind;  // 1 = LZSS stream, anything else = plain text
};

// FAREA.DAT: one 1280-byte record per file area.
struct FileAreaRecord {
  I16 security;
  std::uint8_t reserved_2[2];
  I16 restricted;
  char name[203];
  char list_path[162];
  I16 no_scan;
  std::uint8_t reserved_373[907];
};

inline constexpr std::uint16_t kTextPlain = 0;
inline constexpr std::uint16_t kTextLzss = 1;

// ---- the layouts, checked field by field ----

#define SATCHEL_AT(type, field, offset) static_assert(offsetof(type, field) == (offset))

static_assert(alignof(UserRecord) == 1 && alignof(MessageHeader) == 1 && alignof(FileAreaRecord) == 1 &&
              std::is_trivially_copyable_v<MessageHeader>);

static_assert(sizeof(UserRecord) == 256);
SATCHEL_AT(UserRecord, name, 0);
SATCHEL_AT(UserRecord, city, 47);
SATCHEL_AT(UserRecord, phone, 78);
SATCHEL_AT(UserRecord, birth_date, 91);
SATCHEL_AT(UserRecord, first_date, 100);
SATCHEL_AT(UserRecord, last_date, 109);
SATCHEL_AT(UserRecord, last_time, 118);
SATCHEL_AT(UserRecord, file_check_date, 124);
SATCHEL_AT(UserRecord, security, 133);
SATCHEL_AT(UserRecord, calls, 135);
SATCHEL_AT(UserRecord, reserved_137, 137);
SATCHEL_AT(UserRecord, protocol, 143);
SATCHEL_AT(UserRecord, reserved_145, 145);
SATCHEL_AT(UserRecord, calls_today, 151);
SATCHEL_AT(UserRecord, show_welcome, 153);
SATCHEL_AT(UserRecord, show_goodbye, 155);
SATCHEL_AT(UserRecord, get_bulletins, 157);
SATCHEL_AT(UserRecord, get_new_files, 159);
SATCHEL_AT(UserRecord, get_newsletter, 161);
SATCHEL_AT(UserRecord, netstatus, 163);
SATCHEL_AT(UserRecord, uploads, 165);
SATCHEL_AT(UserRecord, downloads, 169);
SATCHEL_AT(UserRecord, k_uploaded, 173);
SATCHEL_AT(UserRecord, k_downloaded, 177);
SATCHEL_AT(UserRecord, messages, 181);
SATCHEL_AT(UserRecord, reserved_185, 185);
SATCHEL_AT(UserRecord, subscription_date, 191);
SATCHEL_AT(UserRecord, alias, 200);
SATCHEL_AT(UserRecord, archiver, 237);
SATCHEL_AT(UserRecord, goodbye_after_upload, 239);
SATCHEL_AT(UserRecord, reserved_241, 241);

static_assert(sizeof(UserConfEntry) == 10);
SATCHEL_AT(UserConfEntry, queue_mode, 0);
SATCHEL_AT(UserConfEntry, member, 2);
SATCHEL_AT(UserConfEntry, last_read, 4);
SATCHEL_AT(UserConfEntry, waiting, 8);

static_assert(sizeof(UserIndexEntry) == 6);
SATCHEL_AT(UserIndexEntry, crc, 0);
SATCHEL_AT(UserIndexEntry, recno, 4);

static_assert(sizeof(SystemRecord) == 256);
SATCHEL_AT(SystemRecord, bbs_name, 0);
SATCHEL_AT(SystemRecord, sysop_name, 41);
SATCHEL_AT(SystemRecord, start_date, 82);
SATCHEL_AT(SystemRecord, calls_today, 97);
SATCHEL_AT(SystemRecord, msgs_today, 99);
SATCHEL_AT(SystemRecord, uploads_today, 101);
SATCHEL_AT(SystemRecord, downloads_today, 103);
SATCHEL_AT(SystemRecord, reserved_105, 105);
SATCHEL_AT(SystemRecord, private_read_security, 111);
SATCHEL_AT(SystemRecord, reserved_113, 113);
SATCHEL_AT(SystemRecord, total_calls, 121);
SATCHEL_AT(SystemRecord, phone_style, 125);
SATCHEL_AT(SystemRecord, reserved_127, 127);
SATCHEL_AT(SystemRecord, aliases_enabled, 157);
SATCHEL_AT(SystemRecord, reserved_159, 159);
SATCHEL_AT(SystemRecord, atcode_security, 175);
SATCHEL_AT(SystemRecord, reserved_177, 177);

static_assert(sizeof(DoorReturnRecord) == 256);
SATCHEL_AT(DoorReturnRecord, reserved_0, 0);
SATCHEL_AT(DoorReturnRecord, logoff, 34);
SATCHEL_AT(DoorReturnRecord, reserved_36, 36);

static_assert(sizeof(ConferenceRecord) == 256);
SATCHEL_AT(ConferenceRecord, security, 0);
SATCHEL_AT(ConferenceRecord, networked, 2);
SATCHEL_AT(ConferenceRecord, reserved_4, 4);
SATCHEL_AT(ConferenceRecord, restricted, 10);
SATCHEL_AT(ConferenceRecord, net_mail, 12);
SATCHEL_AT(ConferenceRecord, aliases, 14);
SATCHEL_AT(ConferenceRecord, post_security, 16);
SATCHEL_AT(ConferenceRecord, no_private, 18);
SATCHEL_AT(ConferenceRecord, name, 20);
SATCHEL_AT(ConferenceRecord, network_name, 61);
SATCHEL_AT(ConferenceRecord, high_msg, 102);
SATCHEL_AT(ConferenceRecord, no_public, 106);
SATCHEL_AT(ConferenceRecord, reserved_108, 108);

static_assert(sizeof(MessageHeader) == 239);
SATCHEL_AT(MessageHeader, date, 0);
SATCHEL_AT(MessageHeader, date_blank, 8);
SATCHEL_AT(MessageHeader, time, 9);
SATCHEL_AT(MessageHeader, time_nul, 14);
SATCHEL_AT(MessageHeader, from, 15);
SATCHEL_AT(MessageHeader, to, 46);
SATCHEL_AT(MessageHeader, subject, 77);
SATCHEL_AT(MessageHeader, net_flag, 118);
SATCHEL_AT(MessageHeader, has_reply, 120);
SATCHEL_AT(MessageHeader, private_, 122);
SATCHEL_AT(MessageHeader, deleted, 124);
SATCHEL_AT(MessageHeader, received, 126);
SATCHEL_AT(MessageHeader, reserved_128, 128);
SATCHEL_AT(MessageHeader, orig_zone, 130);
SATCHEL_AT(MessageHeader, orig_net, 132);
SATCHEL_AT(MessageHeader, orig_node, 134);
SATCHEL_AT(MessageHeader, orig_point, 136);
SATCHEL_AT(MessageHeader, dest_zone, 138);
SATCHEL_AT(MessageHeader, dest_net, 140);
SATCHEL_AT(MessageHeader, dest_node, 142);
SATCHEL_AT(MessageHeader, dest_point, 144);
SATCHEL_AT(MessageHeader, text_offset, 146);
SATCHEL_AT(MessageHeader, number, 150);
SATCHEL_AT(MessageHeader, reply_to, 154);
SATCHEL_AT(MessageHeader, attachment, 158);

static_assert(sizeof(MessageIndexEntry) == 16);
SATCHEL_AT(MessageIndexEntry, from_crc, 0);
SATCHEL_AT(MessageIndexEntry, to_crc, 4);
SATCHEL_AT(MessageIndexEntry, number, 8);
SATCHEL_AT(MessageIndexEntry, reply_to, 12);

static_assert(sizeof(StoredTextHeader) == 4);
SATCHEL_AT(StoredTextHeader, length, 0);
SATCHEL_AT(StoredTextHeader, kind, 2);

static_assert(sizeof(FileAreaRecord) == 1280);
SATCHEL_AT(FileAreaRecord, security, 0);
SATCHEL_AT(FileAreaRecord, reserved_2, 2);
SATCHEL_AT(FileAreaRecord, restricted, 4);
SATCHEL_AT(FileAreaRecord, name, 6);
SATCHEL_AT(FileAreaRecord, list_path, 209);
SATCHEL_AT(FileAreaRecord, no_scan, 371);
SATCHEL_AT(FileAreaRecord, reserved_373, 373);

#undef SATCHEL_AT

// ---- text fields ----

// The text of a field: up to its NUL, or the whole width when it has none.
template <std::size_t N>
std::string_view get_text(const char (&field)[N]) {
  const char *end = std::find(field, field + N, '\0');
  return {field, static_cast<std::size_t>(end - field)};
}

// Stores at most N - 1 characters and a NUL; the rest of the field is zeroed,
// so equal texts give equal bytes.
template <std::size_t N>
void set_text(char (&field)[N], std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// The date and time of a header as the BBS writes them: "MM-DD-YY HH:MM" and
// a NUL. Short texts are filled with blanks.
inline void set_header_stamp(MessageHeader &header, std::string_view date, std::string_view time) {
  std::memset(header.date, ' ', sizeof header.date);
  std::memcpy(header.date, date.data(), std::min(date.size(), sizeof header.date));
  header.date_blank = ' ';
  std::memset(header.time, ' ', sizeof header.time);
  std::memcpy(header.time, time.data(), std::min(time.size(), sizeof header.time));
  header.time_nul = '\0';
}

// A name taken from a record that is to be opened inside one directory (a
// message's attached file in MWORK): a plain file name, with no drive, no
// directory part and not "." or "..", so that it cannot reach outside.
bool is_plain_file_name(std::string_view name);

}  // namespace satchel::store
