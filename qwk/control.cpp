/*
 * Turns the BBS settings, the session and the conference records into small text files in the
 * current directory, one put_line call per line. The two functions that list conferences first
 * take the caller's entries from read_caller_entries, which also refreshes
 * session.caller_supplement, and then pair each conference record with entry_of for the access
 * checks. Both read the records between mconf_open and mconf_close, and both judge reading rights
 * with caller_may_read, so a conference "Restricted" in one list has no line in the other.
 */
#include "qwk/control.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "qwk/qwke.h"
#include "store/records.h"

namespace satchel::qwk {

namespace {

using platform::DosFile;

// Writes one line and its line break; the text-mode file stores CR LF.
void put_line(QwkContext &ctx, DosFile &out, std::string_view text) {
  // The copy supplies the terminating zero that c_str needs: a view such as the first 12
  // characters of a name ends in the middle of its text.
  std::string line(text);
  line += '\n';
  ctx.files.locked_fputs(line.c_str(), out);
}

// The caller's conference entries as his USERS.SUP record holds them now,
// read once for a list that needs them all.
const std::vector<store::UserConfEntry> &read_caller_entries(QwkContext &ctx) {
  session::Session &session = ctx.session;
  // Without a record number there is nothing to read, and the entries already in the session are
  // used as they are.
  if (session.caller_recno > 0) {
    session.caller_supplement = ctx.store.usersup_read(session.caller_recno);
  }
  // The reference points into the session, so it must not be kept across another assignment of
  // caller_supplement.
  return session.caller_supplement.conferences;
}

// His entry of conference c; zeros (no membership, not queued) past the
// record's end.
store::UserConfEntry entry_of(const std::vector<store::UserConfEntry> &entries, std::int32_t c) {
  // A negative c turns into a huge index here and gets the zero entry too.
  const auto cu = static_cast<std::size_t>(c);
  return cu < entries.size() ? entries[cu] : store::UserConfEntry{};
}

}  // namespace

void qwk_write_control(QwkContext &ctx) {
  store::DataStore &st = ctx.store;
  auto out = ctx.files.shared_fopen("CONTROL.DAT", "wt", store::kDenyWrite);
  if (!out) {
    return;
  }

  put_line(ctx, *out, store::get_text(st.system().bbs_name));
  put_line(ctx, *out, "");
  put_line(ctx, *out, "");
  put_line(ctx, *out, std::string(store::get_text(st.system().sysop_name)) + ", Sysop");
  put_line(ctx, *out, "0 ," + ctx.session.packet_id);

  const platform::DosDateTime now = ctx.machine.clock->now();
  char stamp[64];
  // Month before day, with leading zeros: 7 March 1994 at 9:05:03 gives "03-07-1994,09:05:03".
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d,%02d:%02d:%02d", now.month, now.day, now.year, now.hour,
                now.minute, now.second);
  put_line(ctx, *out, stamp);

  put_line(ctx, *out, store::get_text(ctx.session.caller_record.name));
  put_line(ctx, *out, "");

  // The packet has personal mail exactly when the scan made PERSONAL.NDX.
  if (auto personal = ctx.files.shared_fopen("PERSONAL.NDX", "rt", store::kDenyNone)) {
    put_line(ctx, *out, "-1");
    personal->close();
  } else {
    put_line(ctx, *out, "0");
  }

  put_line(ctx, *out, "0");
  st.mconf_open();
  // The highest conference number, not the count, because numbering starts at 0: five conferences
  // give 4, none gives -1 and the loop below writes nothing.
  put_line(ctx, *out, std::to_string(st.conference_count() - 1));

  // Only the member flags of his entries are used here.
  const std::vector<store::UserConfEntry> &entries = read_caller_entries(ctx);
  const std::int16_t security = ctx.session.caller_record.security;
  const bool whole_names = ctx.session.packet_kind == store::PacketKind::qwke;
  for (std::int32_t c = 0; c < st.conference_count(); ++c) {
    put_line(ctx, *out, std::to_string(c));
    // Conference numbers start at 0 and record numbers at 1, so conference 0 is record 1.
    const store::ConferenceRecord conf = st.mconf_read(c + 1);
    if (caller_may_read(conf, entry_of(entries, c), security)) {
      const std::string_view name = store::get_text(conf.name);
      // "Twenty Characters Ab" becomes "Twenty Chara"; a name shorter than 12 characters stays
      // whole.
      put_line(ctx, *out, whole_names ? name : name.substr(0, 12));
    } else {
      // An unreadable conference still takes its two lines, so the list agrees with the highest
      // number given above it.
      put_line(ctx, *out, "Restricted");
    }
  }

  // These three names are written whatever screens the caller has asked for.
  put_line(ctx, *out, "WELCOME");
  put_line(ctx, *out, "BBSNEWS");
  put_line(ctx, *out, "GOODBYE");
  st.mconf_close();
  out->close();
}

void qwk_write_door_id(QwkContext &ctx) {
  auto out = ctx.files.shared_fopen("DOOR.ID", "wt", store::kDenyWrite);
  if (!out) {
    return;
  }
  static constexpr const char *kLines[] = {
      "DOOR = Satchel",    "VERSION = 8.1",      "SYSTEM = Harbor 5.0", "CONTROLNAME = SATCHEL",
      "CONTROLTYPE = ADD", "CONTROLTYPE = DROP", "CONTROLTYPE = RESET", "MIXEDCASE = YES",
  };
  for (const char *line : kLines) {
    put_line(ctx, *out, line);
  }
  out->close();
}

void qwk_write_toreader(QwkContext &ctx, const std::vector<PacketBulletin> &bulletins) {
  store::DataStore &st = ctx.store;
  session::Session &session = ctx.session;
  auto out = ctx.files.shared_fopen("TOREADER.EXT", "wt", store::kDenyWrite);
  if (!out) {
    return;
  }
  const bool aliases_on = st.system().aliases_enabled != 0;
  const std::string_view alias = store::get_text(session.caller_record.alias);
  if (aliases_on && !alias.empty()) {
    put_line(ctx, *out, "ALIAS " + std::string(alias));
  }

  // His selection as it is now, which the reader shows and may change
  // offline.
  const std::vector<store::UserConfEntry> &entries = read_caller_entries(ctx);
  const std::int16_t security = session.caller_record.security;
  st.mconf_open();
  for (std::int32_t c = 0; c < st.conference_count(); ++c) {
    const store::ConferenceRecord conf = st.mconf_read(c + 1);
    const store::UserConfEntry entry = entry_of(entries, c);
    if (!caller_may_read(conf, entry, security)) {
      // Skipping leaves gaps in the numbers, which does no harm since each AREA line carries its
      // own.
      continue;
    }
    // The A flag needs both switches: a conference with aliases on gets none while the BBS has
    // them off.
    const ReaderArea area{.conference = c,
                          .queue_mode = store::queue_mode_of(entry),
                          .may_post = caller_may_post(conf, entry, security),
                          .aliases = aliases_on && conf.aliases != 0};
    put_line(ctx, *out, "AREA " + std::to_string(c) + " " + reader_area_flags(area, conf));
  }
  st.mconf_close();
  for (const PacketBulletin &b : bulletins) {
    if (!b.description.empty()) {
      put_line(ctx, *out, "BULL " + b.file + " " + b.description);
    }
  }
  out->close();
}

}  // namespace satchel::qwk
