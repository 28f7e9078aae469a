// The QWK packet's own records: the 128-byte message header that opens every
// message in MESSAGES.DAT (written by the packet builder, read back from the
// caller's reply packets) and the 5-byte index record of the NDX files.
// Text fields are blank-filled with no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "store/records.h"

namespace satchel::qwk {

#pragma pack(push, 1)
struct QwkHeader {
  char status;     // '*' '+' ' ' '-'
  char number[7];  // message number, decimal
  char date[8];    // MM-DD-YY
  char time[5];    // HH:MM
  char to_name[25];
  char from_name[25];
  char subject[25];
  char password[12];
  char reference[8];      // message replied to, decimal
  char block_count[6];    // blocks of the message, header included, decimal
  std::uint8_t active;    // 0xE1
  store::U16 conference;  // 0-based position in MCONF.DAT
  char logical_number[2];
  char net_tag;
};

struct NdxRecord {
  std::uint8_t block[4];    // header block number, MBF single precision
  std::uint8_t conference;  // low 8 bits of the conference number
};
#pragma pack(pop)

static_assert(sizeof(QwkHeader) == 128 && std::is_trivially_copyable_v<QwkHeader>);
static_assert(offsetof(QwkHeader, number) == 1);
static_assert(offsetof(QwkHeader, date) == 8);
static_assert(offsetof(QwkHeader, time) == 16);
static_assert(offsetof(QwkHeader, to_name) == 21);
static_assert(offsetof(QwkHeader, from_name) == 46);
static_assert(offsetof(QwkHeader, subject) == 71);
static_assert(offsetof(QwkHeader, password) == 96);
static_assert(offsetof(QwkHeader, reference) == 108);
static_assert(offsetof(QwkHeader, block_count) == 116);
static_assert(offsetof(QwkHeader, active) == 122);
static_assert(offsetof(QwkHeader, conference) == 123);
static_assert(offsetof(QwkHeader, logical_number) == 125);
static_assert(offsetof(QwkHeader, net_tag) == 127);
static_assert(sizeof(NdxRecord) == 5 && offsetof(NdxRecord, conference) == 4);

// The line end inside message text blocks.
inline constexpr std::uint8_t kLineEnd = 0xE3;
inline constexpr std::uint8_t kActive = 0xE1;

}  // namespace satchel::qwk
