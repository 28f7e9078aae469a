// Reply files built byte by byte as offline readers write them: block 1
// naming the BBS, then each reply's 128-byte header block and its text
// blocks (lines ended by 0xE3, the last block filled with blanks). Used by
// the import's tests and the end-to-end tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qwk/qwk_records.h"

namespace satchel::rep::testing {

inline constexpr char kLineEnd = '\xE3';

// One reply as an offline reader writes it.
struct ReplySpec {
  char status = ' ';
  std::string number;  // only read when the conference field holds a blank
  std::string date = "12-16-26";
  std::string time = "13:30";
  std::string to = "MARY JONES";
  std::string from = "JOHN SMITH";
  std::string subject = "Hello";
  std::string reference = "0";
  int conference = 0;
  bool conference_blank = false;           // the conference field holds two blanks
  std::string text;                        // lines ended by 0xE3
  std::optional<std::string> block_count;  // instead of the true count
};

inline void put_field(char *field, std::size_t width, const std::string &text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

inline std::string reply_blocks(const ReplySpec &r) {
  std::string text = r.text;
  text.resize((text.size() + 127) / 128 * 128, ' ');
  qwk::QwkHeader h{};
  std::memset(&h, ' ', sizeof h);
  h.status = r.status;
  put_field(h.number, sizeof h.number, r.number);
  put_field(h.date, sizeof h.date, r.date);
  put_field(h.time, sizeof h.time, r.time);
  put_field(h.to_name, sizeof h.to_name, r.to);
  put_field(h.from_name, sizeof h.from_name, r.from);
  put_field(h.subject, sizeof h.subject, r.subject);
  put_field(h.reference, sizeof h.reference, r.reference);
  put_field(h.block_count, sizeof h.block_count,
            r.block_count ? *r.block_count : std::to_string(1 + text.size() / 128));
  h.active = qwk::kActive;
  if (!r.conference_blank) {
    h.conference = static_cast<std::uint16_t>(r.conference);
  }
  std::string block(reinterpret_cast<const char *>(&h), sizeof h);
  return block + text;
}

// A reply file: block 1 names the BBS, then the replies.
inline std::string reply_file(const std::vector<ReplySpec> &replies, const std::string &id = "HARBOR") {
  std::string file = id;
  file.resize(128, ' ');
  for (const ReplySpec &r : replies) {
    file += reply_blocks(r);
  }
  return file;
}

// QWK text from lines.
inline std::string qwk_text(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) {
    s += l + kLineEnd;
  }
  return s;
}

}  // namespace satchel::rep::testing
