#include "qwk/bulletins.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "doorkit/colours.h"
#include "platform/decimal.h"
#include "platform/dos_text.h"
#include "qwk/spinner.h"
#include "store/records.h"

namespace satchel::qwk {

namespace {

using platform::DosFile;

// A token holds '@' and at most 254 more characters.
constexpr std::size_t kTokenMax = 255;
// Bulletins taken from one menu, and the characters read of a menu line.
constexpr int kMaxBulletins = 99;
constexpr int kMenuLineChars = 80;

bool is_code_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

std::string number(std::int64_t value) { return std::to_string(value); }

// The date or time of day of the machine's clock in a strftime pattern.
std::string clock_text(QwkContext &ctx, const char *pattern) {
  const platform::DosDateTime now = ctx.machine.clock->now();
  std::tm tm{};
  tm.tm_year = now.year - 1900;
  tm.tm_mon = now.month - 1;
  tm.tm_mday = now.day;
  tm.tm_hour = now.hour;
  tm.tm_min = now.minute;
  tm.tm_sec = now.second;
  tm.tm_wday = now.weekday;
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

// The value of a named code (its text with the leading '@'); false when the
// name is none of the codes.
bool code_value(QwkContext &ctx, std::string_view token, std::string &value) {
  const store::UserRecord &u = ctx.session.caller_record;
  const store::SystemRecord &s = ctx.store.system();
  using store::get_text;
  if (token == "@USER") {
    value = get_text(u.name);
  } else if (token == "@FIRST") {
    const std::string_view name = get_text(u.name);
    value = name.substr(0, name.find(' '));
  } else if (token == "@PHONE") {
    value = get_text(u.phone);
  } else if (token == "@PHONESTYLE") {
    value = s.phone_style != 0 ? "###-###-####" : "";
  } else if (token == "@BIRTHDATE") {
    value = get_text(u.birth_date);
  } else if (token == "@UPLOADS") {
    value = number(u.uploads);
  } else if (token == "@DOWNLOADS") {
    value = number(u.downloads);
  } else if (token == "@LASTDATEON") {
    value = get_text(u.last_date).substr(0, 8);
  } else if (token == "@LASTTIMEON") {
    value = get_text(u.last_time);
  } else if (token == "@CALLS") {
    value = number(u.calls);
  } else if (token == "@CALLSTODAY") {
    value = number(u.calls_today);
  } else if (token == "@SYSTEMCALLS") {
    value = number(s.total_calls);
  } else if (token == "@SYSTEMCALLSTODAY") {
    value = number(s.calls_today);
  } else if (token == "@BOARDNAME") {
    value = get_text(s.bbs_name);
  } else if (token == "@SYSOPNAME") {
    value = get_text(s.sysop_name);
  } else if (token == "@BAUDRATE") {
    value = number(ctx.kit.info().baud);
  } else if (token == "@CITY") {
    value = get_text(u.city);
  } else if (token == "@SECURITY") {
    value = number(u.security);
  } else if (token == "@SYSTEMDATE") {
    value = clock_text(ctx, "%m/%d/%y");
  } else if (token == "@SYSTEMTIME") {
    value = clock_text(ctx, "%H:%M");
  } else if (token == "@SUBSCRIPTIONDATE") {
    const std::string_view date = get_text(u.subscription_date);
    value = date.empty() ? "None" : date;
  } else if (token == "@ORIGINAL") {
    value = get_text(u.first_date);
  } else if (token == "@MESSAGES") {
    value = number(u.messages);
  } else if (token == "@KUPLOADED") {
    value = number(u.k_uploaded);
  } else if (token == "@KDOWNLOADED") {
    value = number(u.k_downloaded);
  } else if (token == "@MESSAGESTODAY") {
    value = number(s.msgs_today);
  } else if (token == "@ALIAS") {
    value = get_text(u.alias);
  } else if (token == "@UPLOADSTODAY") {
    value = number(s.uploads_today);
  } else if (token == "@DOWNLOADSTODAY") {
    value = number(s.downloads_today);
  } else if (token == "@BBSSTARTDATE") {
    value = get_text(s.start_date);
  } else if (token == "@TOTALUSERS") {
    value = number(ctx.store.user_count());
  } else if (token == "@TOTALCONFERENCES") {
    value = number(ctx.store.conference_count());
  } else if (token == "@TOTALFILEAREAS") {
    value = number(ctx.store.file_area_count());
  } else if (token == "@LASTFILECHECK") {
    value = get_text(u.file_check_date);
  } else {
    return false;
  }
  return true;
}

// Whether the caller may read the bulletin of a menu line: a line ending in
// a comma and a number needs that security level; others are for everybody.
bool bulletin_readable(const char *line, std::int32_t security) {
  const char *comma = std::strrchr(line, ',');
  if (comma == nullptr) {
    return true;
  }
  return security >= field_number(comma + 1, std::strlen(comma + 1));
}

// What a menu line says of its bulletin: the line without the comma and
// security level that may end it, blanks trimmed.
std::string bulletin_description(const char *line) {
  std::string_view text(line);
  if (const std::size_t comma = text.rfind(','); comma != std::string_view::npos) {
    text = text.substr(0, comma);
  }
  return std::string(platform::trim_blanks(text));
}

// Reads one menu line of at most 80 characters into `buffer` (81 bytes);
// the rest of a longer line is passed over, so that each line of the menu
// stays one bulletin. Null at the end of the file.
char *menu_line(QwkContext &ctx, char *buffer, DosFile &menu) {
  if (ctx.files.locked_fgets(buffer, kMenuLineChars + 1, menu) == nullptr) {
    return nullptr;
  }
  const std::size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') {
    buffer[n - 1] = '\0';
  } else {
    // Longer than 80 characters, or cut short by a NUL byte: the line's
    // rest up to its line end is not another bulletin.
    char rest[kMenuLineChars + 1];
    while (ctx.files.locked_fgets(rest, sizeof rest, menu) != nullptr) {
      const std::size_t r = std::strlen(rest);
      if (r > 0 && rest[r - 1] == '\n') {
        break;
      }
    }
  }
  return buffer;
}

// Opens a display file only to learn its time stamp. Reading is all it
// needs: the file may well be read-only to the door.
bool display_stamp(QwkContext &ctx, const std::string &path, platform::DosStamp &stamp) {
  auto file = ctx.files.shared_fopen(path, "rb", store::kDenyNone);
  if (!file) {
    return false;
  }
  stamp = file->get_stamp();
  file->close();
  return true;
}

// The plain or the ANSI form of a display file under DISPLAY: with ANSI on,
// the ANS file when it opens, else the BBS file. False when neither opens.
bool find_display(QwkContext &ctx, const std::string &base, std::string &path, platform::DosStamp &stamp) {
  const std::string stem = ctx.session.main_dir + "\\DISPLAY\\" + base;
  if (ctx.kit.info().ansi != 0 && display_stamp(ctx, stem + ".ANS", stamp)) {
    path = stem + ".ANS";
    return true;
  }
  if (display_stamp(ctx, stem + ".BBS", stamp)) {
    path = stem + ".BBS";
    return true;
  }
  return false;
}

// One menu's bulletins: `menu` in the node's NWORK, display files
// DISPLAY\<file_stem><k>.ANS/.BBS, packet files <packet_stem>.<k>.
void search_menu(QwkContext &ctx, const LastCall &last, const char *menu_name, const char *file_stem,
                 const char *packet_stem, std::vector<PacketBulletin> &taken) {
  bool readable[kMaxBulletins] = {};
  std::vector<std::string> descriptions;
  int count = 0;
  const std::string menu_path = ctx.session.node_dir + "\\NWORK\\" + menu_name;
  if (auto menu = ctx.files.shared_fopen(menu_path, "rt", store::kDenyNone)) {
    char line[kMenuLineChars + 1];
    if (menu_line(ctx, line, *menu) != nullptr) {  // the title
      while (count < kMaxBulletins && menu_line(ctx, line, *menu) != nullptr) {
        store::trim(line, ' ');
        readable[count++] = bulletin_readable(line, ctx.session.caller_record.security);
        descriptions.push_back(bulletin_description(line));
      }
    }
    menu->close();
  }

  spinner_start(ctx);
  for (int k = 1; k <= count; ++k) {
    spinner_step(ctx);
    if (!readable[k - 1]) {
      continue;
    }
    std::string path;
    platform::DosStamp stamp;
    if (!find_display(ctx, std::string(file_stem) + std::to_string(k), path, stamp)) {
      break;  // a missing bulletin ends the search of its menu
    }
    if (stamp_is_new(stamp, last)) {
      const std::string packet_name = std::string(packet_stem) + "." + std::to_string(k);
      if (qwk_copy_display_file(ctx, path, packet_name.c_str()))
        taken.push_back({packet_name, descriptions[static_cast<std::size_t>(k - 1)]});
    }
  }
  spinner_stop(ctx);
}

}  // namespace

std::int32_t field_number(const char *text, std::size_t width) {
  // A number too large for 32 bits is held to the 32-bit range: it is only
  // compared with security levels and dates.
  constexpr platform::DecimalPolicy kField{.overflow = platform::DecimalOverflow::clamp,
                                           .skip = platform::DecimalSkip::blanks_and_tabs,
                                           .low = INT32_MIN,
                                           .high = INT32_MAX};
  return static_cast<std::int32_t>(platform::parse_decimal(text, platform::decimal_width(kField, width)));
}

int full_year(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

int date_year(std::string_view date) {
  if (date.size() <= 6) {
    return 0;
  }
  const std::string_view yy = date.substr(6, 2);
  if (yy.find_first_of("0123456789") == std::string_view::npos) {
    return 0;
  }
  return full_year(field_number(yy.data(), yy.size()));
}

LastCall last_call(const store::UserRecord &user) {
  const std::string_view date = store::get_text(user.last_date);
  const std::string_view time = store::get_text(user.last_time);
  auto part = [](std::string_view text, std::size_t at) {
    return at < text.size() ? field_number(text.data() + at, std::min<std::size_t>(2, text.size() - at)) : 0;
  };
  LastCall last;
  last.month = part(date, 0);
  last.day = part(date, 3);
  last.year = date_year(date);
  last.hour = part(time, 0);
  last.minute = part(time, 3);
  return last;
}

bool stamp_is_new(platform::DosStamp stamp, const LastCall &last) {
  const int year = 1980 + (stamp.date >> 9);
  const int month = (stamp.date >> 5) & 0x0F;
  const int day = stamp.date & 0x1F;
  const int hour = stamp.time >> 11;
  const int minute = (stamp.time >> 5) & 0x3F;
  const int file[] = {year, month, day, hour, minute};
  const int call[] = {last.year, last.month, last.day, last.hour, last.minute};
  for (int i = 0; i < 5; ++i) {
    if (file[i] != call[i]) {
      return file[i] > call[i];
    }
  }
  return false;  // the very minute of the last call is not later
}

void atcode_expand_line(QwkContext &ctx, char *line, std::size_t size) {
  // A line without an @ holds no code and comes out as it went in.
  if (size == 0 || std::strchr(line, '@') == nullptr) {
    return;
  }
  std::string out;
  std::string token;
  bool open = false;
  std::string value;
  for (const char *p = line; *p != '\0'; ++p) {
    const char ch = *p;
    if (open && ch != '@') {
      if (is_code_char(ch) && token.size() < kTokenMax) {
        token += ch;
        if (token.size() == 4 && token[1] == 'X' && is_hex_digit(token[2]) && is_hex_digit(token[3])) {
          char sequence[32];
          doorkit::attr_to_ansi(hex_value(token[2]) * 16 + hex_value(token[3]), sequence);
          out += sequence;
          token.clear();
          open = false;
        }
        continue;
      }
      out += token;
      token.clear();
      open = false;
    }
    if (ch != '@') {
      out += ch;
    } else if (!open) {
      open = true;
      token = "@";
    } else {
      if (code_value(ctx, token, value)) {
        out += value;
      }
      token.clear();
      open = false;
    }
  }
  if (open) {
    out += token;
  }

  // A result longer than the buffer is cut; a line that ended in a line
  // feed keeps it, so the line after it stays a line of its own.
  const std::size_t room = size - 1;
  if (out.size() > room) {
    const bool had_line_end = out.back() == '\n';
    out.resize(room);
    if (had_line_end && room > 0) {
      out.back() = '\n';
    }
  }
  std::memcpy(line, out.data(), out.size());
  line[out.size()] = '\0';
}

bool qwk_copy_display_file(QwkContext &ctx, const std::string &source, const char *packet_name) {
  // Packet files lie in the work directory under a bare name.
  if (packet_name == nullptr || !store::is_plain_file_name(packet_name)) {
    return false;
  }
  store::TextReader *in = ctx.files.text_open(source);
  if (in == nullptr) {
    return false;
  }
  auto out = ctx.files.shared_fopen(packet_name, "wt", store::kDenyNone);
  if (!out) {
    ctx.files.text_close(in);
    return false;
  }
  char line[kDisplayLineSize];
  for (;;) {
    spinner_step(ctx);
    if (ctx.files.text_gets(line, static_cast<int>(sizeof line), in) == nullptr) {
      break;
    }
    atcode_expand_line(ctx, line, sizeof line);
    ctx.files.locked_fputs(line, *out);
  }
  ctx.files.text_close(in);
  out->close();
  return true;
}

std::vector<PacketBulletin> qwk_new_bulletins(QwkContext &ctx) {
  std::vector<PacketBulletin> taken;
  ctx.kit.door_set_color(doorkit::kWhite, doorkit::kBlack);
  ctx.kit.door_puts("Searching for new bulletins.....\n");
  const LastCall last = last_call(ctx.session.caller_record);
  search_menu(ctx, last, "BULLETIN.MNU", "BULLET", "BLT-0", taken);
  ctx.kit.door_puts("Searching for new door bulletins.....\n");
  search_menu(ctx, last, "DOORBULL.MNU", "DRBULL", "BLT-1", taken);
  return taken;
}

void qwk_news(QwkContext &ctx) {
  const LastCall last = last_call(ctx.session.caller_record);
  std::string path;
  platform::DosStamp stamp;
  if (!find_display(ctx, "BBSNEWS", path, stamp)) {
    return;
  }
  if (stamp_is_new(stamp, last)) {
    qwk_copy_display_file(ctx, path, "BBSNEWS");
  }
}

}  // namespace satchel::qwk
