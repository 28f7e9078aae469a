// The text files that describe the packet to the caller's offline reader:
// CONTROL.DAT (the BBS, the caller, the time of creation and every
// conference with its packet number), DOOR.ID (which door made the packet
// and which control messages it takes back in a reply packet) and, in an
// extended packet, TOREADER.EXT (the caller's conferences with his
// selection and the BBS's rules in each, and the bulletins' descriptions).
#pragma once

#include <vector>

#include "qwk/bulletins.h"
#include "qwk/context.h"

namespace satchel::qwk {

// Writes CONTROL.DAT into the work directory (the current directory while
// the packet is built). Line 9 says whether PERSONAL.NDX is in the work
// directory, so it runs after the scan. A conference the caller may read
// goes by the first 12 characters of its name in a plain packet, by its
// whole name in an extended one. A file that cannot be created is left out
// without a message.
void qwk_write_control(QwkContext &ctx);

// Writes DOOR.ID into the work directory; left out without a message when it
// cannot be created.
void qwk_write_door_id(QwkContext &ctx);

// Writes TOREADER.EXT into the work directory: "ALIAS <alias>" when the BBS
// has aliases on and the caller has one, "AREA <n> <flags>" for every
// conference he may read (reader_area_flags), and "BULL <file>
// <description>" for each bulletin of `bulletins` that has a description.
// Left out without a message when it cannot be created.
void qwk_write_toreader(QwkContext &ctx, const std::vector<PacketBulletin> &bulletins);

}  // namespace satchel::qwk
