// The BBS's text screens in the packet: bulletins that changed since the
// caller's last call (the BBS's own and the doors'), the news file when it
// changed, and the copy of a display file with the BBS's @-codes replaced by
// the caller's and the BBS's data. The @-code expansion also serves the
// packet builder for the lines of messages whose author may use the codes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"
#include "qwk/context.h"
#include "store/records.h"

namespace satchel::qwk {

// Line buffers the expansion works in: a display-file line (1023 characters
// and the NUL) and a message line of the packet builder (511 and the NUL).
inline constexpr std::size_t kDisplayLineSize = 1024;
inline constexpr std::size_t kMessageLineSize = 512;

// Replaces the @-codes of the NUL-terminated `line` in place, with the
// caller's values from the session's caller_record, the BBS's from the
// store's system record, the connect rate from the caller's DoorInfo and
// the date and time from the machine's clock. `size` is the size of the buffer `line` lies in (terminator
// included); the result never goes past it. A result that does not fit is
// cut to size - 1 characters; when the line ended in a line feed, the cut
// line still ends in one.
void atcode_expand_line(QwkContext &ctx, char *line, std::size_t size);

// Copies the text file `source` (a DOS or host path) into the work
// directory as `packet_name`, line by line with @-codes expanded. A source
// that cannot be opened leaves the packet file untouched (not even created);
// false then.
bool qwk_copy_display_file(QwkContext &ctx, const std::string &source, const char *packet_name);

// A bulletin put into the packet: its file there and the menu line that
// describes it (blanks trimmed, without the security level).
struct PacketBulletin {
  std::string file;
  std::string description;
};

// Puts the bulletins of NWORK\BULLETIN.MNU and NWORK\DOORBULL.MNU that the
// caller may read and that changed since the caller's last call into the
// packet as BLT-0.<k> and BLT-1.<k>; returns them in that order.
std::vector<PacketBulletin> qwk_new_bulletins(QwkContext &ctx);

// Puts DISPLAY\BBSNEWS.ANS or .BBS into the packet as BBSNEWS when it changed
// since the caller's last call.
void qwk_news(QwkContext &ctx);

// ---- dates of the caller's last call ----

// The decimal number at the start of a field of `width` characters, as the
// run-time library reads one: blanks skipped, a sign, digits up to the first
// other character; 0 without digits.
std::int32_t field_number(const char *text, std::size_t width);

// The year a two-digit year stands for: 80-99 the 1900s, 00-79 the 2000s
// (file time stamps run from 1980).
int full_year(int yy);

// The four-digit year of a date written MM-DD-YY; 0 when characters 7-8 hold
// no digit (a blank date is older than every date).
int date_year(std::string_view date);

// The caller's last call from the user record: MM-DD-YY and HH:MM.
struct LastCall {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
LastCall last_call(const store::UserRecord &user);

// Whether a file's time stamp is later than the last call, to the minute.
bool stamp_is_new(platform::DosStamp stamp, const LastCall &last);

}  // namespace satchel::qwk
