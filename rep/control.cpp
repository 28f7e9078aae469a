#include "rep/control.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/dos_text.h"
#include "store/records.h"

namespace satchel::rep {

namespace {

constexpr std::size_t kSubjectChars = 25;
constexpr int kMessageColor = 12;
constexpr std::int16_t kQueueNone = 0;
constexpr std::int16_t kQueueAll = 1;

std::string_view trim_blanks(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

// The decimal number at the start of `text` as the run-time library reads
// it: leading white space skipped, an optional sign, digits up to the first
// non-digit, 0 without digits. A number too long for 32 bits stops at the
// 32-bit limit instead of wrapping round to some other pointer.
std::int32_t decimal_at(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kCap);
  }
  value = negative ? -value : std::min(value, kCap - 1);
  return static_cast<std::int32_t>(value);
}

void show(RepContext &ctx) { ctx.kit.door_set_color(kMessageColor, 0); }

void set_setting(RepContext &ctx, store::I16 store::UserRecord::*field, std::int16_t value) {
  session::Session &session = ctx.session;
  session.caller_record =
      ctx.store.user_update(session.caller_recno, [&](store::UserRecord &user) { user.*field = value; });
}

// The queue mode and last-read pointer of the conference, changed on the
// caller's supplement record as it is in the file now.
void set_entry(RepContext &ctx, std::int32_t conference, const std::int16_t *queue_mode,
               const std::int32_t *last_read) {
  session::Session &session = ctx.session;
  session.caller_supplement = ctx.store.usersup_update(session.caller_recno, [&](store::UserSupplement &sup) {
    if (static_cast<std::size_t>(conference) >= sup.conferences.size()) {
      return;
    }
    store::UserConfEntry &entry = sup.conferences[static_cast<std::size_t>(conference)];
    if (queue_mode != nullptr) {
      entry.queue_mode = *queue_mode;
    }
    if (last_read != nullptr) {
      entry.last_read = *last_read;
    }
  });
}

}  // namespace

bool rep_is_control(std::string_view addressee) {
  const std::string_view name = trim_blanks(addressee);
  return platform::dos_same_name(name, "Qmail") || platform::dos_same_name(name, "Dovetail") ||
         platform::dos_same_name(name, "Satchel");
}

void rep_control(RepContext &ctx, std::int32_t conference, std::string_view subject, std::int32_t high) {
  if (conference < 0 || conference >= ctx.store.conference_count()) {
    return;  // no entry of the caller's supplement record to change
  }
  std::string text(trim_blanks(subject.substr(0, std::min(subject.size(), kSubjectChars))));
  for (char &c : text) {
    c = platform::dos_toupper(c);
  }
  const std::int32_t shown_conference = conference + 1;
  high = std::max(high, std::int32_t{0});

  if (text == "BLTS ON" || text == "BLTS OFF") {
    const bool on = text == "BLTS ON";
    set_setting(ctx, &store::UserRecord::get_bulletins, on ? 1 : 0);
    show(ctx);
    ctx.kit.door_puts(on ? "Bulletins are now ON\n" : "Bulletins are now OFF\n");
  } else if (text == "FILES ON" || text == "FILES OFF") {
    const bool on = text == "FILES ON";
    set_setting(ctx, &store::UserRecord::get_new_files, on ? 1 : 0);
    show(ctx);
    ctx.kit.door_puts(on ? "New files search is now ON\n" : "New files search is now OFF\n");
  } else if (text.starts_with("RESET")) {
    const std::int32_t n = std::clamp(decimal_at(std::string_view(text).substr(5)), 0, high);
    set_entry(ctx, conference, nullptr, &n);
    show(ctx);
    ctx.kit.door_printf("Last message read pointer set to %ld\n", static_cast<long>(n));
  } else if (text == "DROP") {
    set_entry(ctx, conference, &kQueueNone, nullptr);
    show(ctx);
    ctx.kit.door_printf("Conference # %d is dropped\n", static_cast<int>(shown_conference));
  } else if (text == "ADD") {
    set_entry(ctx, conference, &kQueueAll, &high);
    show(ctx);
    ctx.kit.door_printf("Conference # %d is added\n", static_cast<int>(shown_conference));
  } else if (text.starts_with("ADD")) {
    std::int64_t n = decimal_at(std::string_view(text).substr(3));
    // A negative number asks for that many of the newest messages.
    n = n < 0 ? std::max<std::int64_t>(n + high, 0) : std::min<std::int64_t>(n, high);
    const auto pointer = static_cast<std::int32_t>(n);
    set_entry(ctx, conference, &kQueueAll, &pointer);
    show(ctx);
    ctx.kit.door_printf("Conf # %d added and pointer set to %ld\n", static_cast<int>(shown_conference),
                        static_cast<long>(pointer));
  }
  // Any other text is not a command: nothing happens and nothing is shown.
}

}  // namespace satchel::rep
