// The two text files that describe the packet to the caller's offline
// reader: CONTROL.DAT (the BBS, the caller, the time of creation and every
// conference with its packet number) and DOOR.ID (which door made the packet
// and which control messages it takes back in a reply packet).
#pragma once

#include "qwk/context.h"

namespace satchel::qwk {

// Writes CONTROL.DAT into the work directory (the current directory while
// the packet is built). Line 9 says whether PERSONAL.NDX is in the work
// directory, so it runs after the scan. A file that cannot be created is
// left out without a message.
void qwk_write_control(QwkContext &ctx);

// Writes DOOR.ID into the work directory; left out without a message when it
// cannot be created.
void qwk_write_door_id(QwkContext &ctx);

}  // namespace satchel::qwk
