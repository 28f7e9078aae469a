// Delivery of a built packet: the control files and extras, the pointer
// file, the caller's confirmation, compression with the caller's archiver,
// the time check, the transfer (or the copy for a local caller) and, only
// after the packet has reached the caller, the commit of the new last-read
// pointers. A REP packet the transfer left behind is then imported.
#pragma once

#include <cstdint>

#include "qwk/context.h"

namespace satchel::qwk {

// The delivery sequence after a scan; returns to the main menu in every
// outcome.
void qwk_deliver_packet(QwkContext &ctx, std::int32_t messages, std::int32_t personal);

// "<packet_id>.PTR" in the work directory: one 32-bit little-endian value
// per conference, the pending pointer or else the caller's current one.
void qwk_write_pointer_file(QwkContext &ctx);

// Shows the totals and asks "Download This Packet (Y/n)? "; true for yes.
bool qwk_confirm_download(QwkContext &ctx, std::int32_t messages, std::int32_t personal);

// Minutes a packet of `size` bytes takes at `baud` bits per second (0 for a
// local caller).
double qwk_download_estimate(std::int64_t size, std::int32_t baud);

}  // namespace satchel::qwk
