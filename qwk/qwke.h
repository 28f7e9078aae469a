// What an extended (QWKE) packet adds to a plain one on the way out: kludge
// lines that carry a To, From or Subject longer than the 25 characters a
// QWK header holds, and the lines of TOREADER.EXT that tell the reader the
// caller's conferences, his selection in each and what the BBS allows there.
// Everything else of the packet is the plain packet, byte for byte, so a
// plain reader still reads it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/records.h"

namespace satchel::qwk {

// How many characters of a name or subject a QWK header holds.
inline constexpr std::size_t kQwkHeaderText = 25;
// The byte that ends a line of message text in MESSAGES.DAT.
inline constexpr char kQwkLineEnd = static_cast<char>(0xE3);

// The bytes that start an extended message's text: a "To: ", "From: " or
// "Subject: " line for each value longer than kQwkHeaderText (trailing
// blanks do not count), each ended with kQwkLineEnd, then one empty line
// (a lone kQwkLineEnd). Empty when every value fits its header field.
std::string qwke_kludges(std::string_view to, std::string_view from, std::string_view subject);

// What TOREADER.EXT says of one conference the caller may read.
struct ReaderArea {
  std::int32_t conference = 0;                           // the packet's number (0-based)
  store::QueueMode queue_mode = store::QueueMode::none;  // the caller's selection
  bool may_post = true;                                  // he passes the conference's posting rule
  bool aliases = false;                                  // aliases are on for the BBS and the conference
};

// The flags of an AREA line: the selection (a all, p personal, g personal
// and to All; none when the conference is not queued), then what the
// conference allows: P private only, O public only, X either, R no posting
// (for him, or for anybody when neither kind may be posted), N network
// mail, A his alias or his name. Attachments (&) are never offered.
std::string reader_area_flags(const ReaderArea &area, const store::ConferenceRecord &conference);

// The caller's reading rule for a conference, as the packet builder applies
// it: a restricted conference wants his member flag, any other his
// security level at or above the conference's.
bool caller_may_read(const store::ConferenceRecord &conference, const store::UserConfEntry &entry,
                     std::int16_t security);

// The caller's posting rule for a conference, as reply import applies it:
// a restricted conference wants his member flag, any other his security
// level at or above the conference's posting level.
bool caller_may_post(const store::ConferenceRecord &conference, const store::UserConfEntry &entry,
                     std::int16_t security);

}  // namespace satchel::qwk
