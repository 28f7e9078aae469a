// The door's memory of posted replies: SATCHEL.CRC in the start directory,
// beside the duplicate table and shared by all nodes like it. DUPES.CRC
// holds the last 5000 texts of the whole board; a packet larger than that,
// sent again (or sent again after a cut call), would find its first
// replies pushed out of it and post them twice. The memory keeps, for each
// caller, the CRCs of the texts he posted, up to a bound for all callers
// together: SATCHEL_REPLY_MEMORY replies (default 200000; 0 keeps no
// memory). A reply whose text its caller had posted before, as the memory
// stood when the packet began, is a duplicate; another caller's text is
// not (the board-wide test is DUPES.CRC's).
//
// Over its bound, the memory drops the oldest entries of the callers who
// hold the most: every caller keeps an equal share of the bound or all he
// has, whichever is less, so one caller's big packets push out only his
// own replies while the others hold less than their share.
//
// SATCHEL.CRC, little-endian: a 16-byte header ("SRM" and 1, the number of
// entries, the stamp the next entry gets, 0), then the entries, 12 bytes
// each (the text's CRC as the duplicate table sums it, the CRC-32 of the
// caller's name as USERS.DAT holds it, its stamp), sorted by caller and
// then text. A stamp counts entries as they were added, so the lowest is
// the oldest. Bytes past the last entry are not read.
//
// It is loaded and saved once per packet, as the duplicate table is, with
// the same discipline: the lock of its header held from reading to the end
// of writing back, a save that merges this packet's entries into the file
// as it is now (so no node's entries are lost), and the journal SATCHEL.CRJ
// (the image and its CRC-32) written whole before the file is changed in
// place, which whoever takes the lock next completes or drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "rep/context.h"

namespace satchel::rep {

inline constexpr std::size_t kReplyMemoryDefault = 200000;
// The largest bound taken (120 MB of file); a larger setting is cut to it.
inline constexpr std::size_t kReplyMemoryMost = 10000000;

// The bound SATCHEL_REPLY_MEMORY sets. A value that is not a whole number
// gives the default, and the sysop's log says so.
std::size_t reply_memory_bound(const RepContext &ctx);

// Reads the caller's entries (session.caller_record's name) into
// session.memory_known and empties session.memory_new. False when the file
// can be neither opened nor created; a lock another node held past every
// wait leaves the packet tested against an empty memory.
bool reply_memory_load(RepContext &ctx);

// Whether the caller's text CRC was in the memory when the packet began;
// recording one posted now.
bool reply_memory_known(const RepContext &ctx, std::uint32_t crc);
void reply_memory_record(RepContext &ctx, std::uint32_t crc);

// Points in a save at which a test may stop the program.
enum class MemorySaveStep { journal_written, file_half_written };

// Merges session.memory_new into SATCHEL.CRC as it is now and moves it to
// memory_known; returns how many entries it added, or nothing when the file
// could not be locked, read or written (memory_new is kept then).
std::optional<int> reply_memory_save(RepContext &ctx,
                                     const std::function<void(MemorySaveStep)> &at_step = {});

// The host-independent DOS paths of the memory and its journal.
std::string reply_memory_path(const RepContext &ctx);
std::string reply_memory_journal_path(const RepContext &ctx);

}  // namespace satchel::rep
