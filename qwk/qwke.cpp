/*
 * Builds the text an extended packet adds, namely the kludge lines and the flags of a conference,
 * and decides whether a caller may read or post in one. The functions share no state and work from
 * their arguments alone; reader_area_flags takes the posting decision ready-made in area.may_post.
 */
#include "qwk/qwke.h"

namespace satchel::qwk {

namespace {

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

void add_kludge(std::string &out, const char *keyword, std::string_view value) {
  // Trimmed before measuring: 25 characters and three blanks count as 25 and give no line.
  value = without_trailing_blanks(value);
  if (value.size() <= kQwkHeaderText) return;
  out += keyword;
  out += value;
  out += kQwkLineEnd;
}

}  // namespace

std::string qwke_kludges(std::string_view to, std::string_view from, std::string_view subject) {
  std::string out;
  add_kludge(out, "To: ", to);
  add_kludge(out, "From: ", from);
  add_kludge(out, "Subject: ", subject);
  // The closing empty line appears only when some value needed a kludge line.
  if (!out.empty()) out += kQwkLineEnd;
  return out;
}

std::string reader_area_flags(const ReaderArea &area, const store::ConferenceRecord &conference) {
  std::string flags;
  switch (area.queue_mode) {
    case store::QueueMode::all: flags += 'a'; break;
    case store::QueueMode::yours: flags += 'p'; break;
    case store::QueueMode::all_and_yours: flags += 'g'; break;
    default: break;
  }
  const bool no_private = conference.no_private != 0;
  const bool no_public = conference.no_public != 0;
  // Tested first, since a conference with both flags set would otherwise come out as 'O'.
  if (!area.may_post || (no_private && no_public)) {
    flags += 'R';
  } else if (no_private) {
    flags += 'O';
  } else if (no_public) {
    flags += 'P';
  } else {
    flags += 'X';
  }
  if (conference.net_mail != 0) flags += 'N';
  if (area.aliases) flags += 'A';
  return flags;
}

bool caller_may_read(const store::ConferenceRecord &conference, const store::UserConfEntry &entry,
                     std::int16_t security) {
  // In a restricted conference the member flag decides alone; security is not looked at.
  if (conference.restricted != 0) return entry.member != 0;
  return security >= conference.security;
}

bool caller_may_post(const store::ConferenceRecord &conference, const store::UserConfEntry &entry,
                     std::int16_t security) {
  if (conference.restricted != 0) return entry.member != 0;
  return security >= conference.post_security;
}

}  // namespace satchel::qwk
