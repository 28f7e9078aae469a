// The conference queue: the host's conferences fifteen to a page with the
// caller's queue mode, the highest message number and the caller's
// last-read pointer; a conference chosen by number gets a queue mode and,
// for the modes that collect messages, a new last-read pointer. Each change
// goes to the caller's USERS.SUP record at once.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/application.h"
#include "doorkit/colours.h"
#include "store/records.h"

namespace satchel::app {

namespace {

constexpr std::int32_t kPageSize = 15;

const char *queue_word(store::QueueMode mode) {
  switch (mode) {
    case store::QueueMode::all: return "All";
    case store::QueueMode::yours: return "Your";
    case store::QueueMode::all_and_yours: return "All & Your";
    default: return "None";
  }
}

// A text field cut to at most `width` characters.
template <std::size_t N>
std::string cut(const char (&field)[N], std::size_t width) {
  std::string text(store::get_text(field));
  if (text.size() > width) {
    text.resize(width);
  }
  return text;
}

}  // namespace

// Whether conference c, whose record is `conf`, is open to the caller as
// the session holds his records: a restricted conference to its members,
// any other to callers at or above its security level.
bool Application::conference_open(const store::ConferenceRecord &conf, std::int32_t c) const {
  if (conf.restricted != 0) {
    return session_.caller_supplement.conferences[static_cast<std::size_t>(c - 1)].member != 0;
  }
  return session_.caller_record.security >= conf.security;
}

void Application::list_page(std::int32_t page_start, std::int32_t n) {
  kit_.door_clear_screen();
  set_color(doorkit::kLightRed);
  kit_.door_printf("%s\n", std::string(79, '=').c_str());
  set_color(doorkit::kLightGreen);
  kit_.door_printf("%-5s%-11s%-38s%-13s%6s%6s\n", "No.", "Queued", "Conference", "Network", "High", "Last");
  set_color(doorkit::kLightRed);
  kit_.door_printf("%s\n", std::string(79, '-').c_str());

  for (std::int32_t i = 1; i <= kPageSize && page_start + i <= n; ++i) {
    const std::int32_t c = page_start + i;
    const store::ConferenceRecord conf = store_->mconf_read(c);
    session_.caller_supplement = store_->usersup_read(session_.caller_recno);
    const store::UserConfEntry &entry =
        session_.caller_supplement.conferences[static_cast<std::size_t>(c - 1)];
    const std::string name = conference_open(conf, c) ? cut(conf.name, 37) : std::string("Restricted");
    const std::string network = conf.networked != 0 ? cut(conf.network_name, 12) : std::string("Local");
    set_color(doorkit::kYellow);
    kit_.door_printf("%-5ld%-11s%-38s%-13s%6ld%6ld\n", static_cast<long>(c - 1),
                     queue_word(store::queue_mode_of(entry)), name.c_str(), network.c_str(),
                     static_cast<long>(conf.high_msg), static_cast<long>(entry.last_read));
  }

  set_color(doorkit::kLightRed);
  kit_.door_printf("%s\n", std::string(79, '=').c_str());
  set_color(doorkit::kWhite);
  kit_.door_puts("<###> Select Conference, <ENTER> More Conference, <Q> to Quit: ");
}

void Application::queue_screen() {
  store_->mconf_open();
  const std::int32_t n = store_->conference_count();
  std::int32_t page_start = 0;
  for (;;) {
    list_page(page_start, n);
    read_command();
    if (command_line[0] == '\0') {
      page_start += kPageSize;
      if (page_start >= n) {
        page_start = 0;
      }
      continue;
    }
    if (command_line[0] == 'Q') {
      store_->mconf_close();
      new_line();
      return;
    }
    const std::int64_t k = decimal_value(command_line);
    if (k < 0 || k >= n) {
      continue;
    }
    const auto c = static_cast<std::int32_t>(k + 1);
    const store::ConferenceRecord conf = store_->mconf_read(c);
    session_.caller_supplement = store_->usersup_read(session_.caller_recno);
    if (!conference_open(conf, c)) {
      continue;
    }
    conference_screen(c, conf);
    page_start = static_cast<std::int32_t>(k / kPageSize) * kPageSize;
  }
}

void Application::conference_screen(std::int32_t c, const store::ConferenceRecord &conf) {
  const auto index = static_cast<std::size_t>(c - 1);
  kit_.door_clear_screen();
  set_color(doorkit::kLightGreen);
  kit_.door_puts("Conference: ");
  set_color(doorkit::kYellow);
  kit_.door_printf("%s", std::string(store::get_text(conf.name)).c_str());
  if (conf.networked != 0) {
    set_color(doorkit::kWhite);
    kit_.door_printf(" <%s>", std::string(store::get_text(conf.network_name)).c_str());
  }
  kit_.door_puts("\n\n");
  menu_item('A', "All Messages");
  menu_item('B', "Messages Addressed to You");
  menu_item('C', "Messages Addressed to \"All\" and You");
  menu_item('N', "No Queue");
  new_line();
  command_prompt();

  int key = 0;
  for (;;) {
    key = kit_.door_getkey();
    if (key >= 'a' && key <= 'z') {
      key = key - 'a' + 'A';
    }
    if (key == 'A' || key == 'B' || key == 'C' || key == 'N') {
      break;
    }
  }

  if (key == 'N') {
    kit_.door_puts("N\n\n");
    session_.caller_supplement =
        store_->usersup_update(session_.caller_recno, [index](store::UserSupplement &sup) {
          store::set_queue_mode(sup.conferences[index], store::QueueMode::none);
        });
    return;
  }

  kit_.door_printf("%c\n\n", key);
  const store::QueueMode mode = key == 'A'   ? store::QueueMode::all
                                : key == 'B' ? store::QueueMode::yours
                                             : store::QueueMode::all_and_yours;
  // The values shown are read now; the change itself is made on a record
  // read again after the caller has answered, so that what other nodes
  // wrote to it meanwhile (waiting counts of reply imports) is kept.
  session_.caller_supplement = store_->usersup_read(session_.caller_recno);
  set_color(doorkit::kLightGreen);
  kit_.door_puts("Highest Message: ");
  set_color(doorkit::kYellow);
  kit_.door_printf("%-6ld\n", static_cast<long>(conf.high_msg));
  set_color(doorkit::kLightGreen);
  kit_.door_puts("Your Highest...: ");
  set_color(doorkit::kYellow);
  kit_.door_printf("%-6ld\n\n", static_cast<long>(session_.caller_supplement.conferences[index].last_read));
  set_color(doorkit::kWhite);
  kit_.door_puts("New Last Message Read Pointer: ");
  read_command();
  new_line();

  // The pointer is bounded by the highest number as it is now; the change
  // names only the two fields the caller set, on the record as it is when
  // written, so a waiting count another node raised meanwhile is kept.
  const store::ConferenceRecord now = store_->mconf_read(c);
  const bool new_pointer = command_line[0] != '\0';
  std::int32_t pointer = 0;
  if (new_pointer) {
    std::int64_t v = decimal_value(command_line);
    const std::int32_t high = now.high_msg;
    if (v < 0) {
      v = 0;
    }
    if (v > high) {
      v = high;
    }
    pointer = static_cast<std::int32_t>(v);
  }
  session_.caller_supplement = store_->usersup_update(session_.caller_recno, [&](store::UserSupplement &sup) {
    store::set_queue_mode(sup.conferences[index], mode);
    if (new_pointer) {
      sup.conferences[index].last_read = pointer;
    }
  });
}

}  // namespace satchel::app
