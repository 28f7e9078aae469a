#include "rep/control.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "doorkit/colours.h"
#include "platform/decimal.h"
#include "platform/dos_text.h"
#include "qwk/qwke.h"
#include "store/records.h"

namespace satchel::rep {

namespace {

constexpr std::size_t kSubjectChars = 25;
constexpr int kMessageColor = doorkit::kLightRed;
// What DROP and ADD set the conference's queue mode to.
constexpr store::QueueMode kDropMode = store::QueueMode::none;
constexpr store::QueueMode kAddMode = store::QueueMode::all;

// A field's text up to its NUL, blanks trimmed.
std::string_view trim_blanks(std::string_view text) {
  return platform::trim_blanks(text.substr(0, text.find('\0')));
}

void show(RepContext &ctx) { ctx.kit.door_set_color(kMessageColor, doorkit::kBlack); }

void set_setting(RepContext &ctx, store::I16 store::UserRecord::*field, std::int16_t value) {
  session::Session &session = ctx.session;
  session.caller_record =
      ctx.store.user_update(session.caller_recno, [&](store::UserRecord &user) { user.*field = value; });
}

// The queue mode and last-read pointer of the conference, changed on the
// caller's supplement record as it is in the file now.
void set_entry(RepContext &ctx, std::int32_t conference, const store::QueueMode *queue_mode,
               const std::int32_t *last_read) {
  session::Session &session = ctx.session;
  session.caller_supplement = ctx.store.usersup_update(session.caller_recno, [&](store::UserSupplement &sup) {
    if (static_cast<std::size_t>(conference) >= sup.conferences.size()) {
      return;
    }
    store::UserConfEntry &entry = sup.conferences[static_cast<std::size_t>(conference)];
    if (queue_mode != nullptr) {
      store::set_queue_mode(entry, *queue_mode);
    }
    if (last_read != nullptr) {
      entry.last_read = *last_read;
    }
  });
}

}  // namespace

const char *rep_posting_refusal(const store::ConferenceRecord &conference, const store::UserConfEntry &entry,
                                std::int16_t security) {
  if (qwk::caller_may_post(conference, entry, security)) {
    return nullptr;
  }
  return conference.restricted != 0 ? "<PUBLIC message in a private conference.>"
                                    : "<Security level too low for conference.>";
}

std::string rep_dropped_line(std::int32_t conference) {
  return "Conference # " + std::to_string(conference + 1) + " is dropped";
}

std::string rep_added_line(std::int32_t conference) {
  return "Conference # " + std::to_string(conference + 1) + " is added";
}

std::string rep_pointer_line(std::int32_t pointer) {
  return "Last message read pointer set to " + std::to_string(pointer);
}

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
    // A pointer past the highest message (or below 0) is held to the range
    // instead of wrapping round to some other pointer.
    const auto n = static_cast<std::int32_t>(
        platform::parse_decimal(std::string_view(text).substr(5), platform::decimal_clamp(0, high)));
    set_entry(ctx, conference, nullptr, &n);
    show(ctx);
    ctx.kit.door_puts((rep_pointer_line(n) + "\n").c_str());
  } else if (text == "DROP") {
    set_entry(ctx, conference, &kDropMode, nullptr);
    show(ctx);
    ctx.kit.door_puts((rep_dropped_line(conference) + "\n").c_str());
  } else if (text == "ADD") {
    set_entry(ctx, conference, &kAddMode, &high);
    show(ctx);
    ctx.kit.door_puts((rep_added_line(conference) + "\n").c_str());
  } else if (text.starts_with("ADD")) {
    std::int64_t n = platform::parse_decimal(std::string_view(text).substr(3), platform::kDecimalSaturate);
    // A negative number asks for that many of the newest messages.
    n = n < 0 ? std::max<std::int64_t>(n + high, 0) : std::min<std::int64_t>(n, high);
    const auto pointer = static_cast<std::int32_t>(n);
    set_entry(ctx, conference, &kAddMode, &pointer);
    show(ctx);
    ctx.kit.door_printf("Conf # %d added and pointer set to %ld\n", static_cast<int>(shown_conference),
                        static_cast<long>(pointer));
  }
  // Any other text is not a command: nothing happens and nothing is shown.
}

}  // namespace satchel::rep
