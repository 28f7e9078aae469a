// The packet builder: the main menu's download command. It empties the work
// directory, scans every conference the caller has queued and may read,
// writes the selected new messages into MESSAGES.DAT with the conference
// index files and PERSONAL.NDX, shows a progress table, keeps the would-be
// new last-read pointer of each conference in memory, and then hands over
// to delivery, which alone commits the pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwk/context.h"

namespace satchel::qwk {

// Blanks over the terminating NUL of a text field and every byte after it
// up to `width`; a field without a NUL in its first `width` bytes stays.
void qwk_pad_field(char *field, std::size_t width);

// What the scan left for delivery.
struct ScanResult {
  bool abandoned = false;     // the caller pressed the blank key
  std::int32_t messages = 0;  // packed into MESSAGES.DAT
  std::int32_t personal = 0;  // of those, in PERSONAL.NDX
  std::int64_t blocks = 0;    // blocks of MESSAGES.DAT, banner included
};

// The scan alone: the work directory emptied, MESSAGES.DAT and the index
// files written, received marks and waiting counts changed, the pending
// pointers set.
ScanResult qwk_scan_packet(QwkContext &ctx);

// The whole download command: the scan, then delivery unless the caller
// abandoned it.
void qwk_build_packet(QwkContext &ctx);

// Longest piece of a stored line the builder takes at a time; a longer line
// goes into the packet as several lines of at most this many characters.
inline constexpr std::size_t kMaxLine = 511;
// Room for a line once its @-codes are expanded.
inline constexpr std::size_t kExpandedLineSize = 4096;

}  // namespace satchel::qwk
