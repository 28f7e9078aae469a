#include "rep/import.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec/lzss.h"
#include "doorkit/colours.h"
#include "platform/decimal.h"
#include "platform/dos_text.h"
#include "qwk/qwk_records.h"
#include "rep/control.h"
#include "rep/dupes.h"
#include "rep/qwke_reply.h"
#include "store/crc32.h"

namespace satchel::rep {
namespace {

using store::ConferenceRecord;
using store::MessageHeader;

std::string upper_case(std::string_view text) {
  std::string s(text);
  for (char &c : s) {
    c = platform::dos_toupper(c);
  }
  return s;
}

std::uint32_t crc_of(const std::string &text) { return store::crc32_string(text.c_str()); }

// A number of a netmail address as the run-time library's atoi reads it in
// the reply text (up to `end`): blanks, an optional sign, digits up to the
// first other character; the 16-bit field keeps the low 16 bits.
std::int16_t address_number(const std::uint8_t *p, const std::uint8_t *end) {
  constexpr platform::DecimalPolicy kAddress{.skip = platform::DecimalSkip::blanks};
  const auto width = static_cast<std::size_t>(end - p);
  return platform::low16(
      platform::parse_decimal(reinterpret_cast<const char *>(p), platform::decimal_width(kAddress, width)));
}

// A name as the BBS keeps it. Offline readers send names in whatever case;
// the reply's names are capitalised, and when the BBS knows a user by that
// name (or alias) in its capitalised or its upper-case form, the form it
// knows is the one stored, so the index CRCs, the counters and the packet
// builder's look-ups find the user. An unknown name stays capitalised.
std::string bbs_name_form(store::DataStore &store, const std::string &capitalised) {
  if (store.user_lookup(crc_of(capitalised)) != -1) {
    return capitalised;
  }
  std::string upper_form = upper_case(capitalised);
  if (store.user_lookup(crc_of(upper_form)) != -1) {
    return upper_form;
  }
  return capitalised;
}

[[noreturn]] void reply_read_error(RepContext &ctx) {
  ctx.kit.door_puts("\nDisk read error in reply file\n\n");
  ctx.machine.exits.exit_program(1);
}

constexpr const char *kNoSuchConference = "     <No such conference>\n";

struct Reply {
  qwk::QwkHeader header{};
  std::int64_t conference = 0;
  std::int64_t block_count = 0;
  std::string sender;     // as stored
  std::string addressee;  // as stored
  std::string to_capitalised;
  std::string subject;
  bool is_private = false;
};

class Importer {
 public:
  Importer(RepContext &ctx, const ReplyFile &reply)
      : ctx_(ctx),
        session_(ctx.session),
        store_(ctx.store),
        reply_(reply),
        stream_(codec::lzss_compress_bound(static_cast<std::uint16_t>(codec::kLzssExpandLimit - 1))),
        text_blocks_(static_cast<std::size_t>(kTextRun) * kBlockSize) {}
  ~Importer() {
    store_.keep_message_files(0);
    store_.sysdat_release();
    ctx_.files.log_release();
  }
  Importer(const Importer &) = delete;
  Importer &operator=(const Importer &) = delete;

  void run() {
    // Every posted reply counts itself in the system record and writes a
    // line to the callers log: both files stay open for the whole import,
    // each count still its own locked read-change-write and each line
    // written out as it comes.
    store_.sysdat_hold();
    ctx_.files.log_hold();
    // Replies come in whatever order the reader wrote them, often back and
    // forth between a few conferences: the header and index files of the
    // last kKeptConferences stay open between replies (deny-none, so no
    // other node waits for them). The text file is opened deny-write for
    // each reply and closed again, so other nodes are kept out only while
    // a reply is stored, never while the caller's listing goes out.
    store_.keep_message_files(kKeptConferences);
    const std::int32_t count = store_.conference_count();
    for (std::int32_t c = 0; c < count; ++c) {
      session_.call_first_reply[c] = -1;
      session_.call_last_reply[c] = -1;
    }
    session_.caller_record = store_.user_read(session_.caller_recno);
    caller_name_ = std::string(store::get_text(session_.caller_record.name));
    caller_name_crc_ = crc_of(caller_name_);
    caller_alias_crc_ = crc_of(std::string(store::get_text(session_.caller_record.alias)));
    store_.mconf_open();

    std::int64_t b = 2;
    while (reply_.blocks() >= b) {
      const std::int64_t next = one_reply(b);
      if (next <= b) {
        break;  // a header that cannot move the walk forward ends it
      }
      b = next;
    }
  }

 private:
  void color(int fg) { ctx_.kit.door_set_color(fg, doorkit::kBlack); }

  void read_block(std::int64_t n, void *block) {
    if (!reply_.read_block(n, static_cast<std::uint8_t *>(block))) {
      reply_read_error(ctx_);
    }
  }

  // Handles the reply whose header is block b; returns the block of the
  // next header, or b itself when the walk must end.
  std::int64_t one_reply(std::int64_t b) {
    Reply r;
    read_block(b, &r.header);
    const auto *raw = reinterpret_cast<const std::uint8_t *>(&r.header);
    r.conference = reply_conference(raw);
    r.block_count = field_number(r.header.block_count, sizeof r.header.block_count);
    if (r.block_count < 1) {
      // No reply occupies fewer than its header block: the file's structure
      // is lost here, and nothing after it can be trusted as a reply.
      damaged_rest(b, r.header);
      return b;
    }
    const std::int64_t next = b + r.block_count;
    if (r.conference < 0 || r.conference >= store_.conference_count()) {
      no_such_conference(r);
      return next;
    }
    const auto c = static_cast<std::int32_t>(r.conference);

    const ConferenceRecord conf = store_.mconf_read(c + 1);
    // Each reply is judged on the caller's record as it is now. When the
    // last thing done before was the caller's own message count, read and
    // written under the record's lock at the end of the previous reply,
    // that record is the one a read would bring.
    if (!std::exchange(caller_fresh_, false)) {
      session_.caller_record = store_.user_read(session_.caller_recno);
    }
    // The caller's supplement record serves one rule, membership of a
    // restricted conference: it is read, fresh, for a reply to such a
    // conference.
    if (conf.restricted != 0) {
      session_.caller_supplement = store_.usersup_read(session_.caller_recno);
    }

    header_fields(r);
    r.sender =
        bbs_name_form(store_, capitalize_name(field_text(r.header.from_name, sizeof r.header.from_name)));
    r.addressee = bbs_name_form(store_, r.to_capitalised);

    // The text is read before anything is locked: an extended reply's
    // kludge lines may change who it is to and what it is about.
    length_ = read_text(b, next - 1);
    if (session_.packet_kind == store::PacketKind::qwke) {
      take_kludges(r, conf);
    }

    const std::string conf_name(store::get_text(conf.name));
    listing_line(r, conf_name);

    if (const std::string note = rejection(r, conf, c); !note.empty()) {
      refused(r, conf_name, note);
      return next;
    }
    if (rep_is_control(r.to_capitalised)) {
      rep_control(ctx_, c, r.subject, conf.high_msg);
      return next;
    }
    post(r, conf, c);
    return next;
  }

  // The import ends at the damaged header in block b. The caller would
  // otherwise take the replies after it for posted: he is told, and so are
  // the callers log and the sysop.
  void damaged_rest(std::int64_t b, const qwk::QwkHeader &header) {
    color(doorkit::kLightRed);
    ctx_.kit.door_puts("     <Damaged reply packet: rest ignored>\n");
    ctx_.files.log_caller("    Damaged reply packet: rest ignored.\n");
    ctx_.machine.sysop_log.warning(
        "damaged reply packet from " + caller_name_ + ": block " + std::to_string(b) + " of " +
        std::to_string(reply_.blocks()) + " is a header of block count \"" +
        std::string(header.block_count, sizeof header.block_count) + "\"; it and the rest were ignored");
  }

  // The reply's text blocks that are there (blocks a header claims past the
  // end of the file are not) in the base's line form in text_buf; returns
  // the length. They are read a run at a time: one read for a reply of
  // usual size.
  std::size_t read_text(std::int64_t b, std::int64_t e) {
    TextConverter text(session_.text_buf.data(), kMaxStoredText);
    const std::int64_t last = std::min(e, reply_.blocks());
    for (std::int64_t n = b + 1; n <= last; n += kTextRun) {
      const std::int64_t run = std::min<std::int64_t>(kTextRun, last - n + 1);
      if (!reply_.read_blocks(n, run, text_blocks_.data())) {
        reply_read_error(ctx_);
      }
      text.feed(text_blocks_.data(), static_cast<std::size_t>(run) * kBlockSize);
    }
    text_cut_ = text.cut();
    return text.length();
  }

  // The kludge lines at the start of an extended reply's text: To and
  // Subject complete the header's, up to what the base holds; From only
  // when it names the caller, or his alias where the conference allows
  // aliases (anybody else is not his to post as). They leave the text,
  // with the empty line after them. A run whose values do not begin with
  // the header's own fields is not the reader's but the writer's text, and
  // stays as it is.
  void take_kludges(Reply &r, const ConferenceRecord &conf) {
    const ReplyKludges k =
        reply_kludges(std::string_view(reinterpret_cast<const char *>(session_.text_buf.data()), length_));
    if (k.length == 0 || !completes(k.to, r.header.to_name, sizeof r.header.to_name) ||
        !completes(k.from, r.header.from_name, sizeof r.header.from_name) ||
        !completes(k.subject, r.header.subject, sizeof r.header.subject)) {
      return;
    }
    if (k.to) {
      r.to_capitalised = capitalize_name(k.to->substr(0, sizeof MessageHeader{}.to - 1));
      r.addressee = bbs_name_form(store_, r.to_capitalised);
    }
    if (k.subject) {
      r.subject = k.subject->substr(0, sizeof MessageHeader{}.subject - 1);
    }
    if (k.from) {
      const std::string from =
          bbs_name_form(store_, capitalize_name(k.from->substr(0, sizeof MessageHeader{}.from - 1)));
      if (callers_own_name(crc_of(from), conf)) {
        r.sender = from;
      }
    }
    std::memmove(session_.text_buf.data(), session_.text_buf.data() + k.length, length_ - k.length);
    length_ -= k.length;
  }

  // Whether a kludge's value begins with the header field it completes
  // (letter case aside); no kludge completes any field.
  static bool completes(const std::optional<std::string> &value, const char *field, std::size_t width) {
    if (!value) {
      return true;
    }
    const std::string start = upper_case(field_text(field, width));
    return upper_case(*value).starts_with(start);
  }

  // The header's addressee, subject and privacy as the listing shows them.
  static void header_fields(Reply &r) {
    r.to_capitalised = capitalize_name(field_text(r.header.to_name, sizeof r.header.to_name));
    r.subject = field_text(r.header.subject, sizeof r.header.subject);
    r.is_private = r.header.status == '*' || r.header.status == '+';
  }

  // A reply to a conference the BBS does not have: the caller sees it in
  // the listing with a note, and the callers log and the sysop learn that
  // it was not posted.
  void no_such_conference(Reply &r) {
    header_fields(r);
    listing_line(r, {});
    ctx_.kit.door_puts(kNoSuchConference);
    ctx_.files.log_caller("    Tried to enter a message in conference %ld, which does not exist.\n",
                          static_cast<long>(r.conference));
    ctx_.machine.sysop_log.warning("reply from " + caller_name_ + " to conference " +
                                   std::to_string(r.conference) +
                                   " not posted: the BBS has conferences 0 to " +
                                   std::to_string(store_.conference_count() - 1) + " only");
  }

  // A reply the conference's rules refuse: the caller sees the note under
  // its listing line; the callers log and the sysop's log keep why.
  void refused(const Reply &r, const std::string &conf_name, const std::string &note) {
    ctx_.kit.door_puts(note.c_str());
    const std::size_t open = note.find('<');
    const std::size_t close = note.rfind('>');
    const std::string why = open != std::string::npos && close != std::string::npos && close > open
                                ? note.substr(open + 1, close - open - 1)
                                : note;
    ctx_.files.log_caller("    Refused a message in %s: %s\n", conf_name.c_str(), why.c_str());
    ctx_.machine.sysop_log.warning("reply from " + r.sender + " in " + conf_name + " not posted: " + why);
  }

  void listing_line(const Reply &r, const std::string &conf_name) {
    const std::string name = conf_name.substr(0, 12);
    color(doorkit::kLightCyan);
    ctx_.kit.door_printf("%4ld ", static_cast<long>(r.conference));
    color(doorkit::kWhite);
    ctx_.kit.door_printf("%-12s ", name.c_str());
    color(doorkit::kLightRed);
    ctx_.kit.door_printf("%c ", r.is_private ? 'P' : ' ');
    color(doorkit::kLightMagenta);
    ctx_.kit.door_puts("To: ");
    color(doorkit::kLightGreen);
    ctx_.kit.door_printf("%-25s ", r.to_capitalised.c_str());
    color(doorkit::kYellow);
    ctx_.kit.door_printf("%-s\n", r.subject.c_str());
    color(doorkit::kLightRed);
  }

  // Whether the name whose CRC is `crc` is the caller's own in `conf`: his
  // name, or his alias where the BBS and the conference allow aliases.
  bool callers_own_name(std::uint32_t crc, const ConferenceRecord &conf) {
    return crc == caller_name_crc_ ||
           (store_.system().aliases_enabled != 0 && conf.aliases != 0 && crc == caller_alias_crc_);
  }

  // The note of the first rule the reply breaks, or empty when it may be
  // posted.
  std::string rejection(const Reply &r, const ConferenceRecord &conf, std::int32_t c) {
    const store::UserRecord &user = session_.caller_record;
    if (user.netstatus == 0 && !callers_own_name(crc_of(r.sender), conf)) {
      return "     <You do NOT have netstatus.>\n";
    }
    // His entry is read fresh only for a restricted conference, the one
    // rule that wants it; otherwise the session may hold none for c.
    const std::vector<store::UserConfEntry> &entries = session_.caller_supplement.conferences;
    const auto cu = static_cast<std::size_t>(c);
    const store::UserConfEntry entry = cu < entries.size() ? entries[cu] : store::UserConfEntry{};
    if (const char *note = rep_posting_refusal(conf, entry, user.security)) {
      return std::string("     ") + note + "\n";
    }
    if (conf.no_private != 0 && r.is_private) {
      return "     <No PRIVATE message in that conference.>\n";
    }
    if (conf.no_public != 0 && (r.header.status == ' ' || r.header.status == '-')) {
      return "      <No PUBLIC message in that conference.>\n";
    }
    return {};
  }

  void post(const Reply &r, const ConferenceRecord &conf, std::int32_t c) {
    MessageHeader h{};
    store::set_header_stamp(h, std::string_view(r.header.date, sizeof r.header.date),
                            std::string_view(r.header.time, sizeof r.header.time));
    store::set_text(h.from, r.sender);
    store::set_text(h.to, r.addressee);
    store::set_text(h.subject, r.subject);
    h.net_flag = static_cast<std::int16_t>(conf.networked != 0 ? 1 : 0);
    h.has_reply = 0;
    h.private_ = static_cast<std::int16_t>(r.is_private ? 1 : 0);
    h.deleted = 0;
    h.received = static_cast<std::int16_t>(r.header.status == '+' ? 1 : 0);
    h.reserved_128 = 0;
    h.reply_to = static_cast<std::int32_t>(field_number(r.header.reference, sizeof r.header.reference));
    const std::string conf_name(store::get_text(conf.name));

    if (!store_.post_begin(c + 1)) {
      color(doorkit::kLightRed);
      ctx_.kit.door_puts("\nCan't open conference TXT file\n\n");
      ctx_.machine.exits.exit_program(1);
    }
    const std::int32_t number = store_.post_number();
    std::size_t length = length_;

    // The text's CRC goes into the duplicate table once the reply is in the
    // base; until then it is the one being posted, which a stop of the
    // door on the way counts as posted only if its header was written.
    const std::uint32_t crc = dupes_text_crc(session_.text_buf.data(), length);
    if (dupes_known(ctx_, crc)) {
      ctx_.kit.door_puts("     <Duplicate Message>\n");
      ctx_.files.log_caller("    Tried to enter a duplicate message in %s.\n", conf_name.c_str());
      store_.post_release();
      return;
    }
    session_.dupes_posting = crc;
    if (conf.net_mail != 0) {
      length = apply_net_address(session_.text_buf.data(), length, h);
    }

    std::size_t stored_length = 0;
    const std::uint16_t kind = choose_storage(session_.text_buf.data(), length, stream_.data(),
                                              session_.codec_work.data(), &stored_length);
    const void *data = kind == store::kTextLzss ? static_cast<const void *>(stream_.data())
                                                : static_cast<const void *>(session_.text_buf.data());
    const bool posted = store_.post_commit(h, data, stored_length, kind);
    session_.dupes_posting.reset();
    if (!posted) {
      return;  // cannot happen for a text this short; the number was given back
    }
    dupes_record(ctx_, crc);

    // The counters: the sender's messages, the addressee's waiting mail.
    // The caller's record is read again after, unless the caller is the
    // sender: then the count just read and wrote his record under its
    // lock, and the record it wrote is the one a read would bring.
    const std::uint32_t sender_crc = crc_of(r.sender);
    const std::optional<store::UserRecord> sender =
        store_.user_count_post(sender_crc, crc_of(r.addressee), c + 1);
    if (sender && store_.user_lookup(sender_crc) == session_.caller_recno) {
      session_.caller_record = *sender;
    } else {
      session_.caller_record = store_.user_read(session_.caller_recno);
    }
    // What follows touches no user record.
    caller_fresh_ = true;

    if (h.reply_to != 0) {
      store_.mark_replied(h.reply_to);
    }
    store_.hdr_close();
    store_.idx_close();

    store_.sysdat_update([](store::SystemRecord &sys) { sys.msgs_today += 1; });

    if (session_.call_first_reply[c] == -1) {
      session_.call_first_reply[c] = number;
    }
    session_.call_last_reply[c] = number;
    ++session_.replies_posted;
    ctx_.files.log_caller("    Entered message %ld in %s.\n", static_cast<long>(number), conf_name.c_str());
    if (text_cut_) {
      // Posted as far as whole lines fit a stored text; the caller learns
      // that the rest is not there.
      color(doorkit::kLightRed);
      ctx_.kit.door_puts("     <Message too long: text cut>\n");
      ctx_.machine.sysop_log.warning("reply from " + r.sender + " entered as message " +
                                     std::to_string(number) + " in " + conf_name + " cut to " +
                                     std::to_string(length) + " bytes: longer than a stored text may be");
    }
  }

  RepContext &ctx_;
  session::Session &session_;
  store::DataStore &store_;
  const ReplyFile &reply_;
  // The compressed text: as large as the codec may write for the longest
  // text ever compressed, taken once per packet.
  std::vector<std::uint8_t> stream_;
  // A run of a reply's text blocks as read, taken once per packet.
  static constexpr std::int64_t kTextRun = 64;
  static constexpr std::size_t kKeptConferences = 16;
  std::vector<std::uint8_t> text_blocks_;
  std::string caller_name_;
  std::uint32_t caller_name_crc_ = 0;
  std::uint32_t caller_alias_crc_ = 0;
  // The session's caller_record is his record as last read under its lock, and
  // nothing has happened since that a fresh read could tell apart.
  bool caller_fresh_ = false;
  // The current reply's text in text_buf: its length, and whether it was
  // cut to what a stored text holds.
  std::size_t length_ = 0;
  bool text_cut_ = false;
};

}  // namespace

std::string capitalize_name(std::string_view text) {
  std::string s(text);
  bool word_start = true;
  for (char &c : s) {
    if (c == ' ') {
      word_start = true;
      continue;
    }
    c = word_start ? platform::dos_toupper(c) : platform::dos_tolower(c);
    word_start = false;
  }
  return s;
}

std::string field_text(const char *field, std::size_t width) {
  const char *end = std::find(field, field + width, '\0');
  const std::string text =
      platform::blank_controls(std::string_view(field, static_cast<std::size_t>(end - field)));
  return std::string(platform::trim_blanks(text));
}

std::int64_t field_number(const char *field, std::size_t width) {
  constexpr platform::DecimalPolicy kHeaderField{
      .overflow = platform::DecimalOverflow::saturate, .skip = platform::DecimalSkip::blanks, .sign = false};
  return platform::parse_decimal(field, platform::decimal_width(kHeaderField, width));
}

std::int64_t reply_conference(const std::uint8_t *header_block) {
  qwk::QwkHeader h{};
  std::memcpy(&h, header_block, sizeof h);
  const std::uint8_t lo = header_block[offsetof(qwk::QwkHeader, conference)];
  const std::uint8_t hi = header_block[offsetof(qwk::QwkHeader, conference) + 1];
  if (lo == ' ' || hi == ' ') {
    return field_number(h.number, sizeof h.number);
  }
  return static_cast<std::uint16_t>(h.conference);
}

void TextConverter::end_line() {
  if (full_) {
    line_length_ = 0;  // nothing more is taken once the text has been cut
    return;
  }
  if (line_length_ == 0) {
    line_[line_length_++] = ' ';
  }
  if (length_ + line_length_ + 1 > limit_) {
    full_ = true;  // cut at the last whole line
  } else {
    std::memcpy(out_ + length_, line_, line_length_);
    length_ += line_length_;
    out_[length_++] = 0;
  }
  line_length_ = 0;
}

void TextConverter::feed(const std::uint8_t *bytes, std::size_t n) {
  for (std::size_t i = 0; i < n && !full_; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == qwk::kLineEnd) {
      end_line();
      continue;
    }
    if (byte == 0) {
      continue;
    }
    line_[line_length_++] = static_cast<char>(byte);
    if (line_length_ == kMaxLine) {
      end_line();
    }
  }
}

std::size_t apply_net_address(std::uint8_t *text, std::size_t length, MessageHeader &header) {
  if (length < 2 || text[0] != '-' || text[1] != '>') {
    return length;
  }
  const std::uint8_t *line_end = static_cast<const std::uint8_t *>(std::memchr(text, 0, length));
  const std::uint8_t *end = line_end != nullptr ? line_end : text + length;
  const auto find = [end](const std::uint8_t *from, std::uint8_t c) -> const std::uint8_t * {
    for (const std::uint8_t *p = from; p < end; ++p) {
      if (*p == c) {
        return p;
      }
    }
    return nullptr;
  };
  const std::uint8_t *colon = find(text + 2, ':');
  if (colon == nullptr) {
    return length;
  }
  const std::uint8_t *slash = find(colon + 1, '/');
  if (slash == nullptr) {
    return length;
  }
  const std::uint8_t *dot = find(slash + 1, '.');
  header.dest_zone = address_number(text + 2, end);
  header.dest_net = address_number(colon + 1, end);
  header.dest_node = address_number(slash + 1, end);
  header.dest_point = dot != nullptr ? address_number(dot + 1, end) : std::int16_t{0};
  header.private_ = 1;
  // The address line and its NUL leave the text.
  const std::size_t removed = line_end != nullptr ? static_cast<std::size_t>(line_end - text) + 1 : length;
  std::memmove(text, text + removed, length - removed);
  return length - removed;
}

std::uint16_t choose_storage(const std::uint8_t *text, std::size_t length, std::uint8_t *stream, void *work,
                             std::size_t *stored_length) {
  if (length > 0 && length < static_cast<std::size_t>(codec::kLzssExpandLimit)) {
    const std::int32_t n = codec::lzss_compress(text, static_cast<std::uint16_t>(length), stream, work);
    if (n > 0 && static_cast<std::size_t>(n) < length && static_cast<std::size_t>(n) <= kMaxStoredStream) {
      *stored_length = static_cast<std::size_t>(n);
      return store::kTextLzss;
    }
  }
  *stored_length = length;
  return store::kTextPlain;
}

void rep_import(RepContext &ctx, const ReplyFile &reply) { Importer(ctx, reply).run(); }

}  // namespace satchel::rep
