#include "rep/todoor.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "doorkit/colours.h"
#include "rep/control.h"
#include "rep/qwke_reply.h"
#include "store/records.h"

namespace satchel::rep {

namespace {

// What one command did, for the caller's screen once the record is
// written.
struct Outcome {
  // Counted from 0, while the text in `line` may count from 1: conference 3 gives "Conference # 4
  // is added".
  std::int32_t conference = 0;
  std::string line;
};

// One command on the caller's entry of its conference (`high` is the
// conference's highest message); returns the line the caller sees.
std::string apply(const DoorCommand &command, store::UserConfEntry &entry, std::int32_t high) {
  switch (command.kind) {
    case DoorCommand::Kind::drop:
      store::set_queue_mode(entry, store::QueueMode::none);
      return rep_dropped_line(command.conference);
    case DoorCommand::Kind::add:
      // Tested before the mode is set below; afterwards the entry would already look queued and
      // its pointer would never move to `high`.
      if (store::queue_mode_of(entry) == store::QueueMode::none) {
        entry.last_read = high;
      }
      store::set_queue_mode(entry, command.queue_mode);
      return rep_added_line(command.conference);
    case DoorCommand::Kind::reset: {
      // With `high` 5, a count of 2 gives 3, and no count gives 5 - 5 = 0. A count of 9 gives -4,
      // which is raised to 0.
      const std::int64_t back = command.count ? *command.count : std::int64_t{high};
      entry.last_read = static_cast<std::int32_t>(std::max<std::int64_t>(0, high - back));
      return rep_pointer_line(entry.last_read);
    }
    case DoorCommand::Kind::unsupported: break;
  }
  return {};
}

void log_what_was_passed_over(RepContext &ctx, const DoorCommands &parsed) {
  // A set, so a keyword used on many lines is named once, in sorted order.
  std::set<std::string> keywords;
  for (const DoorCommand &command : parsed.commands) {
    if (command.kind == DoorCommand::Kind::unsupported) {
      keywords.insert(command.keyword);
    }
  }
  const std::string who = "TODOOR.EXT from " + std::string(store::get_text(ctx.session.caller_record.name));
  if (!keywords.empty()) {
    std::string list;
    for (const std::string &k : keywords) {
      list += (list.empty() ? "" : ", ") + k;
    }
    ctx.machine.sysop_log.info(who + ": " + list + " lines ignored: the door does not offer them");
  }
  if (parsed.ignored != 0) {
    ctx.machine.sysop_log.warning(who + ": " + std::to_string(parsed.ignored) +
                                  " of its lines are no command the door takes; ignored");
  }
}

}  // namespace

void rep_door_commands(RepContext &ctx, std::string_view text) {
  store::DataStore &store = ctx.store;
  session::Session &session = ctx.session;
  session.caller_record = store.user_read(session.caller_recno);
  const DoorCommands parsed = parse_todoor(text, store.conference_count(), kMaxDoorCommands);
  log_what_was_passed_over(ctx, parsed);

  // The conferences' records, read once each.
  std::map<std::int32_t, store::ConferenceRecord> conferences;
  store.mconf_open();
  for (const DoorCommand &command : parsed.commands) {
    if (command.kind != DoorCommand::Kind::unsupported && !conferences.contains(command.conference)) {
      // Conferences count from 0 here but their records from 1, hence the + 1.
      conferences.emplace(command.conference, store.mconf_read(command.conference + 1));
    }
  }
  store.mconf_close();
  if (conferences.empty()) {
    return;
  }

  const std::int16_t security = session.caller_record.security;
  std::vector<Outcome> outcomes;
  session.caller_supplement = store.usersup_update(session.caller_recno, [&](store::UserSupplement &sup) {
    // Emptied on entry, so the list holds one run's lines even if the callback is run again.
    outcomes.clear();
    for (const DoorCommand &command : parsed.commands) {
      const auto c = static_cast<std::size_t>(command.conference);
      // Unsupported commands must be skipped before `conferences.at`, which throws for a
      // conference that was not loaded; the size test guards the index into the caller's entries.
      if (command.kind == DoorCommand::Kind::unsupported || c >= sup.conferences.size()) {
        continue;
      }
      const store::ConferenceRecord &conf = conferences.at(command.conference);
      store::UserConfEntry &entry = sup.conferences[c];
      const char *note = rep_posting_refusal(conf, entry, security);
      outcomes.push_back({command.conference, note != nullptr
                                                  ? std::string(note)
                                                  : apply(command, entry, std::max(conf.high_msg.get(), 0))});
    }
  });

  doorkit::DoorKit &kit = ctx.kit;
  for (const Outcome &o : outcomes) {
    // Cut to the column's 12 characters, since %-12s pads but does not truncate.
    const std::string name(store::get_text(conferences.at(o.conference).name).substr(0, 12));
    kit.door_set_color(doorkit::kLightCyan, doorkit::kBlack);
    kit.door_printf("%4d ", static_cast<int>(o.conference));
    kit.door_set_color(doorkit::kWhite, doorkit::kBlack);
    kit.door_printf("%-12s   ", name.c_str());  // under the replies' listing, where "To:" starts
    kit.door_set_color(doorkit::kLightRed, doorkit::kBlack);
    kit.door_printf("%s\n", o.line.c_str());
  }
}

}  // namespace satchel::rep
