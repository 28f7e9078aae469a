// What an extended (QWKE) reply packet adds to a plain one on the way in:
// kludge lines at the start of a reply's text that carry a To, From or
// Subject longer than a QWK header holds, and TODOOR.EXT, the reader's
// offline changes of the caller's conference selection.
//
// Both come from the caller's reader and are parsed as hostile input:
// nothing here acts on them; the import decides what a value may change,
// with the same checks as every reply and control message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace satchel::rep {

// The kludge lines at the start of a reply's text in the base's stored
// form (lines each ended by a NUL). A kludge line is "To:", "From:" or
// "Subject:" (any case) and its value, each control byte a blank and blanks
// around it trimmed; the run
// of kludge lines ends at the first other line, and one empty line right
// after them (stored as blanks) belongs to them. `length` is how many
// bytes of the text they take: the text to store starts there.
struct ReplyKludges {
  std::optional<std::string> to;
  std::optional<std::string> from;
  std::optional<std::string> subject;
  std::size_t length = 0;
};
ReplyKludges reply_kludges(std::string_view text);

// One command of TODOOR.EXT that the door acts on or names.
struct DoorCommand {
  enum class Kind {
    drop,         // AREA n D: the conference leaves the queue
    add,          // AREA n a|p|g: queued with that selection
    reset,        // RESET n [count]: the last `count` messages come again
    unsupported,  // a feature the door does not offer (ATTACH, FILE, ...)
  };
  Kind kind = Kind::unsupported;
  std::int32_t conference = 0;                           // the packet's number (0-based)
  store::QueueMode queue_mode = store::QueueMode::none;  // add: all (a), yours (p), all and yours (g)
  std::optional<std::int32_t> count;                     // reset: how many messages; none: from the start
  std::string keyword;                                   // unsupported: the line's first word
};

// What TODOOR.EXT asked for. Lines the door cannot read (unknown words,
// numbers that are not plain decimal or out of range, conferences the BBS
// does not have, over-long or binary lines) are counted in `ignored`; at
// most `max_commands` commands are taken and the rest counted as ignored.
struct DoorCommands {
  std::vector<DoorCommand> commands;
  std::size_t ignored = 0;
};
DoorCommands parse_todoor(std::string_view text, std::int32_t conference_count, std::size_t max_commands);

}  // namespace satchel::rep
