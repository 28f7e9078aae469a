// TODOOR.EXT, the offline configuration an extended reader adds to a reply
// packet: conferences added to or dropped from the caller's queue, and
// last-read pointers set back. Each command passes the same checks as a
// control message in that conference and the caller sees the same line a
// control message shows; what the door does not offer is named in the
// sysop's log.
#pragma once

#include <cstddef>
#include <string_view>

#include "rep/context.h"

namespace satchel::rep {

// The most of TODOOR.EXT the door reads: a reader writes one short line
// per conference, so a larger file is not a reader's and is not read.
inline constexpr std::size_t kMaxDoorFileBytes = 65536;
// The most commands taken from it.
inline constexpr std::size_t kMaxDoorCommands = 2000;

// Carries out the commands of `text` (the file's bytes) for the caller,
// after his replies were imported:
// - AREA n D: the conference leaves his queue ("Conference # %d is
//   dropped");
// - AREA n a|p|g: queued with that selection; a conference that was not
//   queued starts from its highest message, as the ADD control message
//   does, and one that was keeps its pointer ("Conference # %d is added");
// - RESET n [count]: the pointer goes back so that the last `count`
//   messages come again, or to 0 without a count ("Last message read
//   pointer set to %ld").
// A conference the caller may not post in (its level, or membership of a
// restricted one) is refused with the control messages' note. All changes
// are made on his USERS.SUP record as it is in the file, under one lock.
void rep_door_commands(RepContext &ctx, std::string_view text);

}  // namespace satchel::rep
