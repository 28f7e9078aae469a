/*
 * Checks the record layouts and text helpers of store/records.h against byte images built by hand.
 * An image is filled with a pattern, numbers and texts are written at literal offsets, and the
 * bytes are copied into a record whose fields are then compared with what was written. Because the
 * image does its own byte splitting and does not use LittleEndian or offsetof, a mistake in the
 * layouts cannot cancel itself out here. The last tests cover the field-width limits of get_text
 * and set_text and the choice of acceptable attachment names. The tests share no state and can run
 * in any order.
 */
#include "store/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace satchel::store {
namespace {

// A record image built by hand, field by field at the offsets the BBS uses,
// with every byte first set to a pattern so that reserved stretches have
// recognisable contents.
class Image {
 public:
  explicit Image(std::size_t size) : bytes_(size) {
    for (std::size_t i = 0; i < size; ++i) {
      // The pattern runs 0xA0 to 0xA6 and is never zero, so a stretch that was cleared by mistake
      // would show. Its period of 7 also makes neighbouring bytes differ, so a shift by 2 or 4
      // bytes is noticed.
      bytes_[i] = static_cast<std::uint8_t>(0xA0 + i % 7);
    }
  }
  void i16(std::size_t at, std::int16_t v) {
    // Going through unsigned keeps the bit pattern of a negative value: -2 becomes 0xFFFE and is
    // laid down as FE, FF. The caller must leave room for both bytes, as the index is not checked.
    const auto u = static_cast<std::uint16_t>(v);
    bytes_[at] = static_cast<std::uint8_t>(u & 0xFF);
    bytes_[at + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  void u32(std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      // Lowest byte first whatever the host's own order: 0xCBF43926 is stored as 26 39 F4 CB.
      bytes_[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    }
  }
  void i32(std::size_t at, std::int32_t v) { u32(at, static_cast<std::uint32_t>(v)); }
  void text(std::size_t at, const std::string &s) {
    // The NUL is copied too, so the field must hold the text plus one byte. What lies behind the
    // NUL keeps the pattern.
    std::memcpy(bytes_.data() + at, s.c_str(), s.size() + 1);
  }
  // The image must have been created with the record's exact size, since the copy takes
  // sizeof(Record) bytes. A plain byte copy is valid because the records are trivially copyable.
  template <typename Record>
  Record as() const {
    EXPECT_EQ(bytes_.size(), sizeof(Record));
    Record r;
    std::memcpy(&r, bytes_.data(), sizeof r);
    return r;
  }
  template <typename Record>
  bool same_as(const Record &r) const {
    // Compares whole blocks, which also covers the reserved stretches and the leftover bytes
    // behind a text's NUL that the field checks do not look at.
    return std::memcmp(&r, bytes_.data(), sizeof r) == 0;
  }
  [[nodiscard]] std::uint8_t at(std::size_t i) const { return bytes_[i]; }

 private:
  std::vector<std::uint8_t> bytes_;
};

TEST(Records, LittleEndianIntegersKeepTheirBytesAndWidth) {
  I16 a = -2;
  std::uint8_t bytes[2];
  std::memcpy(bytes, &a, 2);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
  a = 32767;
  a += 1;  // a 16-bit field takes the low 16 bits
  EXPECT_EQ(a, -32768);

  I32 n = 0x7FFFFFFF;
  // The addition is done in unsigned arithmetic, so 0x7FFFFFFF + 1 gives 0x80000000, which reads
  // back as the smallest value; the subtraction below undoes it.
  n += 1;
  EXPECT_EQ(n, std::numeric_limits<std::int32_t>::min());
  n -= 1;
  EXPECT_EQ(n, 0x7FFFFFFF);

  U32 crc = 0xCBF43926u;
  std::uint8_t crc_bytes[4];
  std::memcpy(crc_bytes, &crc, 4);
  EXPECT_EQ(crc_bytes[0], 0x26);
  EXPECT_EQ(crc_bytes[3], 0xCB);
  // As a signed number this value would be negative and would sort before small ones, breaking the
  // ascending order of the name indexes.
  EXPECT_GT(crc, 0x80000000u);  // compared as unsigned
}

TEST(Records, UserRecordFieldsAtTheirOffsets) {
  Image img(256);
  img.text(0, "JOHN SMITH");
  img.text(47, "Springfield");
  // Twelve characters and the NUL fill the 13-byte field exactly, up to the birth date at 91.
  img.text(78, "555-123-4567");
  img.text(91, "01-02-70");
  img.text(100, "03-04-90");
  img.text(109, "05-06-94");
  img.text(118, "14:05");
  img.text(124, "07-08-94");
  img.i16(133, 110);
  img.i16(135, 321);
  img.i16(143, 'Z');
  img.i16(151, 2);
  img.i16(153, 1);
  img.i16(155, 0);
  img.i16(157, 1);
  img.i16(159, 5);
  img.i16(161, 1);
  img.i16(163, -1);
  // Too large for 16 bits: a field narrowed to two bytes would read 4464 instead of 70000.
  img.i32(165, 70000);
  img.i32(169, -2);
  img.i32(173, 123456);
  img.i32(177, 654321);
  img.i32(181, 40000);
  img.text(191, "12-31-99");
  img.text(200, "Johnny");
  img.i16(237, 3);
  img.i16(239, 1);

  const auto u = img.as<UserRecord>();
  EXPECT_EQ(get_text(u.name), "JOHN SMITH");
  EXPECT_EQ(get_text(u.city), "Springfield");
  EXPECT_EQ(get_text(u.phone), "555-123-4567");
  EXPECT_EQ(get_text(u.birth_date), "01-02-70");
  EXPECT_EQ(get_text(u.first_date), "03-04-90");
  EXPECT_EQ(get_text(u.last_date), "05-06-94");
  EXPECT_EQ(get_text(u.last_time), "14:05");
  EXPECT_EQ(get_text(u.file_check_date), "07-08-94");
  EXPECT_EQ(u.security, 110);
  EXPECT_EQ(u.calls, 321);
  EXPECT_EQ(u.protocol, 'Z');
  EXPECT_EQ(u.calls_today, 2);
  EXPECT_EQ(u.show_welcome, 1);
  EXPECT_EQ(u.show_goodbye, 0);
  EXPECT_EQ(u.get_bulletins, 1);
  EXPECT_EQ(u.get_new_files, 5);
  EXPECT_EQ(u.get_newsletter, 1);
  EXPECT_EQ(u.netstatus, -1);
  EXPECT_EQ(u.uploads, 70000);
  EXPECT_EQ(u.downloads, -2);
  EXPECT_EQ(u.k_uploaded, 123456);
  EXPECT_EQ(u.k_downloaded, 654321);
  EXPECT_EQ(u.messages, 40000);
  EXPECT_EQ(get_text(u.subscription_date), "12-31-99");
  EXPECT_EQ(get_text(u.alias), "Johnny");
  EXPECT_EQ(u.archiver, 3);
  EXPECT_EQ(u.goodbye_after_upload, 1);
  // These two probes take the first byte of one reserved stretch and the last byte of the record:
  // 137 % 7 is 4, giving 0xA4, and 255 % 7 is 3, giving 0xA3.
  EXPECT_EQ(u.reserved_137[0], img.at(137));
  EXPECT_EQ(u.reserved_241[14], img.at(255));
  EXPECT_TRUE(img.same_as(u));  // reserved stretches come back unchanged
}

TEST(Records, SupplementAndIndexEntries) {
  Image conf(10);
  conf.i16(0, 3);
  conf.i16(2, 1);
  conf.i32(4, 1234567);
  conf.i16(8, 12);
  const auto c = conf.as<UserConfEntry>();
  EXPECT_EQ(c.queue_mode, 3);
  EXPECT_EQ(c.member, 1);
  EXPECT_EQ(c.last_read, 1234567);
  EXPECT_EQ(c.waiting, 12);

  Image idx(6);
  idx.u32(0, 0xCBF43926u);
  // The highest record number that the signed 16-bit field can hold.
  idx.i16(4, 32767);
  const auto e = idx.as<UserIndexEntry>();
  EXPECT_EQ(e.crc, 0xCBF43926u);
  EXPECT_EQ(e.recno, 32767);
  EXPECT_TRUE(idx.same_as(e));
}

TEST(Records, SystemAndDoorReturnRecords) {
  Image img(256);
  img.text(0, "Harbor Lights");
  img.text(41, "Sysop Sam");
  img.text(82, "01-01-93");
  img.i16(97, 17);
  img.i16(99, 4);
  img.i16(101, 3);
  img.i16(103, 9);
  img.i16(111, 200);
  img.i32(121, 98765);
  img.i16(125, 1);
  img.i16(157, 1);
  img.i16(175, 100);
  const auto s = img.as<SystemRecord>();
  EXPECT_EQ(get_text(s.bbs_name), "Harbor Lights");
  EXPECT_EQ(get_text(s.sysop_name), "Sysop Sam");
  EXPECT_EQ(get_text(s.start_date), "01-01-93");
  EXPECT_EQ(s.calls_today, 17);
  EXPECT_EQ(s.msgs_today, 4);
  EXPECT_EQ(s.uploads_today, 3);
  EXPECT_EQ(s.downloads_today, 9);
  EXPECT_EQ(s.private_read_security, 200);
  EXPECT_EQ(s.total_calls, 98765);
  EXPECT_EQ(s.phone_style, 1);
  EXPECT_EQ(s.aliases_enabled, 1);
  EXPECT_EQ(s.atcode_security, 100);
  EXPECT_TRUE(img.same_as(s));

  Image doors(256);
  doors.i16(34, 1);
  auto d = doors.as<DoorReturnRecord>();
  EXPECT_EQ(d.logoff, 1);
  // Bytes 33 and 36 lie directly on either side of the two-byte logoff word, so a field that was
  // misplaced or too wide would disturb one of them.
  EXPECT_EQ(d.reserved_0[33], doors.at(33));
  EXPECT_EQ(d.reserved_36[0], doors.at(36));
  EXPECT_TRUE(doors.same_as(d));
}

TEST(Records, ConferenceRecord) {
  Image img(256);
  img.i16(0, 10);
  img.i16(2, 1);
  img.i16(10, 1);
  img.i16(12, 1);
  img.i16(14, 1);
  img.i16(16, 20);
  img.i16(18, 1);
  img.text(20, "Main Board");
  img.text(61, "HarborNet");
  // Offset 102 is not a multiple of 4, so this also reads a 32-bit field where a native integer
  // would be misaligned.
  img.i32(102, 1000001);
  img.i16(106, 1);
  const auto c = img.as<ConferenceRecord>();
  EXPECT_EQ(c.security, 10);
  EXPECT_EQ(c.networked, 1);
  EXPECT_EQ(c.restricted, 1);
  EXPECT_EQ(c.net_mail, 1);
  EXPECT_EQ(c.aliases, 1);
  EXPECT_EQ(c.post_security, 20);
  EXPECT_EQ(c.no_private, 1);
  EXPECT_EQ(get_text(c.name), "Main Board");
  EXPECT_EQ(get_text(c.network_name), "HarborNet");
  EXPECT_EQ(c.high_msg, 1000001);
  EXPECT_EQ(c.no_public, 1);
  EXPECT_EQ(c.reserved_4[0], img.at(4));
  EXPECT_EQ(c.reserved_108[147], img.at(255));
  EXPECT_TRUE(img.same_as(c));
}

TEST(Records, MessageHeaderIndexAndStoredText) {
  Image img(239);
  img.text(0, "12-16-94 09:30");  // date, blank, time and the NUL at 14
  img.text(15, "John Smith");
  img.text(46, "All");
  img.text(77, "Greetings");
  img.i16(118, 1);
  img.i16(120, 1);
  img.i16(122, 1);
  img.i16(124, 0);
  img.i16(126, 1);
  img.i16(128, 0x1234);
  for (std::size_t k = 0; k < 8; ++k) {
    // Fills the eight address words from 130 to 144 with 1 to 8; distinct values make two swapped
    // fields visible.
    img.i16(130 + 2 * k, static_cast<std::int16_t>(k + 1));
  }
  // Four different bytes, stored as 04 03 02 01, so a wrong byte order would read back as
  // 0x04030201.
  img.i32(146, 0x01020304);
  img.i32(150, 40001);
  img.i32(154, 39999);
  img.text(158, "PICTURE.GIF");
  const auto h = img.as<MessageHeader>();
  // The date has no NUL of its own, so its length is given explicitly; the same holds for the time
  // below.
  EXPECT_EQ(std::string(h.date, 8), "12-16-94");
  EXPECT_EQ(h.date_blank, ' ');
  EXPECT_EQ(std::string(h.time, 5), "09:30");
  EXPECT_EQ(h.time_nul, '\0');
  EXPECT_EQ(get_text(h.from), "John Smith");
  EXPECT_EQ(get_text(h.to), "All");
  EXPECT_EQ(get_text(h.subject), "Greetings");
  EXPECT_EQ(h.net_flag, 1);
  EXPECT_EQ(h.has_reply, 1);
  EXPECT_EQ(h.private_, 1);
  EXPECT_EQ(h.deleted, 0);
  EXPECT_EQ(h.received, 1);
  EXPECT_EQ(h.reserved_128, 0x1234);
  EXPECT_EQ(h.orig_zone, 1);
  EXPECT_EQ(h.orig_net, 2);
  EXPECT_EQ(h.orig_node, 3);
  EXPECT_EQ(h.orig_point, 4);
  EXPECT_EQ(h.dest_zone, 5);
  EXPECT_EQ(h.dest_net, 6);
  EXPECT_EQ(h.dest_node, 7);
  EXPECT_EQ(h.dest_point, 8);
  EXPECT_EQ(h.text_offset, 0x01020304);
  EXPECT_EQ(h.number, 40001);
  EXPECT_EQ(h.reply_to, 39999);
  EXPECT_EQ(get_text(h.attachment), "PICTURE.GIF");
  EXPECT_TRUE(img.same_as(h));

  MessageHeader stamped{};
  set_header_stamp(stamped, "12-16-94", "09:30");
  // Fifteen bytes are the 14 characters and the literal's own NUL, so the terminator written by
  // set_header_stamp is checked as well.
  EXPECT_EQ(std::memcmp(&stamped, "12-16-94 09:30", 15), 0);

  Image idx(16);
  idx.u32(0, 0xFFFFFFFEu);
  idx.u32(4, 0x80000000u);
  idx.i32(8, 70000);
  idx.i32(12, 69999);
  const auto e = idx.as<MessageIndexEntry>();
  EXPECT_EQ(e.from_crc, 0xFFFFFFFEu);
  EXPECT_EQ(e.to_crc, 0x80000000u);
  EXPECT_EQ(e.number, 70000);
  EXPECT_EQ(e.reply_to, 69999);

  Image text(4);
  // The cast turns 39999 into -25537, but the bits stay 0x9C3F, which the unsigned length field
  // reads as 39999 again.
  text.i16(0, static_cast<std::int16_t>(39999));
  text.i16(2, 1);
  const auto t = text.as<StoredTextHeader>();
  EXPECT_EQ(t.length, 39999u);  // unsigned: above 32767 stays positive
  EXPECT_EQ(t.kind, kTextLzss);
}

TEST(Records, FileAreaRecord) {
  Image img(1280);
  img.i16(0, 50);
  img.i16(4, 1);
  img.text(6, "Utilities");
  img.text(209, "/srv/bbs/FILES/UTIL.LST");
  img.i16(371, 1);
  const auto f = img.as<FileAreaRecord>();
  EXPECT_EQ(f.security, 50);
  EXPECT_EQ(f.restricted, 1);
  EXPECT_EQ(get_text(f.name), "Utilities");
  EXPECT_EQ(get_text(f.list_path), "/srv/bbs/FILES/UTIL.LST");
  EXPECT_EQ(f.no_scan, 1);
  EXPECT_EQ(f.reserved_2[1], img.at(3));
  // Index 906 is the last byte of the 1280-byte record, which ties the end of the reserved stretch
  // to the end of the record.
  EXPECT_EQ(f.reserved_373[906], img.at(1279));
  EXPECT_TRUE(img.same_as(f));
}

TEST(Records, TextFieldsStayInsideTheirWidth) {
  UserRecord u{};
  // With no NUL anywhere in the record, a missing terminator or a write past a field cannot go
  // unnoticed.
  std::memset(&u, 'x', sizeof u);
  set_text(u.last_time, "14:05:59 and more");
  EXPECT_EQ(get_text(u.last_time), "14:05");  // 5 characters and the NUL
  EXPECT_EQ(u.file_check_date[0], 'x');       // the next field is untouched

  // A field without a NUL is read to its width and no further.
  std::memset(u.phone, '9', sizeof u.phone);
  // The birth date behind the phone still holds x's, so reading too far would add them to the
  // result.
  EXPECT_EQ(get_text(u.phone), std::string(13, '9'));

  // An empty text still clears the whole field: the last of its 37 bytes was an x before this
  // call.
  set_text(u.alias, "");
  EXPECT_EQ(get_text(u.alias), "");
  EXPECT_EQ(u.alias[36], '\0');
}

TEST(Records, PlainFileNamesOnly) {
  struct Case {
    const char *name;
    bool plain;
  };
  // Only the exact names "." and ".." are refused, so three dots pass. "C:AUTOEXEC.BAT" has no
  // slash and is caught by its colon alone.
  const Case cases[] = {
      {"PICTURE.GIF", true},
      {"readme", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"..\\USERS.DAT", false},
      {"../USERS.DAT", false},
      {"C:AUTOEXEC.BAT", false},
      {"\\BBS\\SYSDAT1.DAT", false},
      {"/etc/passwd", false},
      {"SUB\\FILE", false},
  };
  for (const auto &c : cases) {
    // The name is added to the message because all cases share this one check, and a failing case
    // does not stop the rest.
    EXPECT_EQ(is_plain_file_name(c.name), c.plain) << c.name;
  }
}

}  // namespace
}  // namespace satchel::store
