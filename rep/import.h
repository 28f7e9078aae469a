// Reply import: the replies of the caller's reply file, one after another,
// each shown on one listing line, checked against the conference's rules,
// handed to the control-message handler when addressed to the mail door,
// and otherwise posted into the BBS's message base exactly as the BBS posts
// a message: text in the base's line form (LZSS-stored when that is shorter
// and reads back whole), header and index entry appended, the conference's
// high_msg, the system's messages of today, the sender's message count and
// the addressee's waiting count raised, the answered message marked, and a
// line in the callers log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rep/context.h"
#include "rep/reply_file.h"
#include "store/records.h"

namespace satchel::rep {

// A stored text is at most this long: the base's readers take stored data
// only below 40,000 bytes.
inline constexpr std::size_t kMaxStoredText = 39999;
// A text is stored LZSS only when it is below the expander's limit and its
// stream is shorter than the text and at most this long (the base's readers
// expand streams only up to this size).
inline constexpr std::size_t kMaxStoredStream = 17000;
// The longest line of the base's text form.
inline constexpr std::size_t kMaxLine = 127;

// Walks the reply file from block 2 to its end. Called by reply upload with
// the reply file open, the duplicate table loaded and sorted, and the work
// directory current. A header whose block count is below 1 ends the walk;
// the caller, the callers log and the sysop log are told. A text cut to
// what a stored text holds is posted with a note to the caller and the
// sysop log.
void rep_import(RepContext &ctx, const ReplyFile &reply);

// ---- pieces of the import, for its tests ----

// Words start after a blank: their first character upper case, the rest
// lower case (A-Z and a-z only). "JOHN SMITH" becomes "John Smith".
std::string capitalize_name(std::string_view text);

// A fixed-width field of the QWK header as text: up to its first NUL, each
// control byte a blank (a caller may send escape sequences in any field),
// blanks trimmed at both ends.
std::string field_text(const char *field, std::size_t width);

// The decimal number at the start of a field: leading blanks skipped,
// digits up to the first other character (none gives 0).
std::int64_t field_number(const char *field, std::size_t width);

// The reply's conference (0-based): the 16-bit `conference` field, or the
// `number` field read as a decimal number when either byte of `conference`
// is a blank.
std::int64_t reply_conference(const std::uint8_t *header_block);

// Converts text blocks (QWK lines ended by 0xE3) into the base's line form
// in `out` (capacity `limit`): lines of at most 127 characters, each ended
// by a NUL, an empty line stored as one blank; what follows the last line
// end is dropped. A line that would not fit whole is dropped with all that
// follows (the text is cut at a whole line). Returns the length.
class TextConverter {
 public:
  TextConverter(std::uint8_t *out, std::size_t limit) : out_(out), limit_(limit) {}
  void feed(const std::uint8_t *bytes, std::size_t n);
  [[nodiscard]] std::size_t length() const { return length_; }
  [[nodiscard]] bool cut() const { return full_; }

 private:
  void end_line();

  std::uint8_t *out_;
  std::size_t limit_;
  std::size_t length_ = 0;
  char line_[kMaxLine + 1] = {};
  std::size_t line_length_ = 0;
  bool full_ = false;
};

// The network-mail address rule on a text in line form: a first line
// "->zone:net/node[.point]" fills the destination of `header`, makes it
// private and is removed from the text. Returns the new length (the old
// one when the first line is no address).
std::size_t apply_net_address(std::uint8_t *text, std::size_t length, store::MessageHeader &header);

// How a text of `length` bytes is stored: compressed into `stream` when
// that is shorter than the text, at most kMaxStoredStream bytes and the text
// is below the expander's limit; plain otherwise. `stream` holds
// codec::lzss_compress_bound(length) bytes. Returns the kind (1 LZSS, 0
// plain) and sets *stored_length.
std::uint16_t choose_storage(const std::uint8_t *text, std::size_t length, std::uint8_t *stream, void *work,
                             std::size_t *stored_length);

}  // namespace satchel::rep
