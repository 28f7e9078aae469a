// The duplicate table: the CRC-32 of the last 5000 reply texts posted by any
// node, in DUPES.CRC beside the node's work directory (the directory the
// door was started from), one file for all nodes. A reply whose text is
// already there is not posted again.
//
// DUPES.CRC is exactly 20004 bytes, little-endian: the next slot (0-4999)
// and then 5000 slots of one CRC each, a slot never written holding 0. The
// slots form a ring: a new CRC goes to the next slot, which wraps from 4999
// to 0, so the oldest is overwritten first.
//
// Per reply packet: dupes_load, dupes_prepare, dupes_check for every reply
// about to be posted (or dupes_known, and dupes_record once it is in the
// base), dupes_save after the last one, with a DupesKeeper alive from
// dupes_prepare to dupes_save (below). dupes_table is the
// image of the file; dupes_sorted is a copy whose slots are sorted, taken
// once per packet, so a text is tested only against the table as it stood
// when the packet began (two equal replies in one packet are both posted).
//
// Several nodes import at once. dupes_save therefore never writes back the
// table as this node loaded it: under one lock of the file it reads the
// table as it is now, appends this packet's new CRCs at its next slot (ring
// order kept; a CRC the table already holds is not written again), and
// writes it back, so no node's entries are lost.
//
// A save that is cut short (the process killed, the machine stopping) leaves
// the old table or the new one, never a mix: the new table is first written
// whole, with its own CRC, to the journal DUPES.JNL beside DUPES.CRC, then
// into DUPES.CRC in place, and only then is the journal removed. Whoever
// takes the file's lock next (a load or a save, on any node) finds a
// complete journal and finishes the copy; an incomplete one is discarded.
// DUPES.CRC itself is never replaced by a rename, since other nodes may hold
// it open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rep/context.h"

namespace satchel::rep {

inline constexpr int kDupesSlots = 5000;

// Fills dupes_table from DUPES.CRC; a missing file is created with 20004
// zero bytes at once. A file shorter than 20004 bytes fills the table as far
// as it goes and the rest is 0.
void dupes_load(RepContext &ctx);

// Makes dupes_sorted from dupes_table: the same bytes, the 5000 slots sorted
// ascending as unsigned numbers (its next-slot word keeps the slot where
// this packet's new CRCs begin).
void dupes_prepare(RepContext &ctx);

// True when the text (the message base's line form, `length` bytes) is a
// duplicate of one in the table as it stood at dupes_prepare. The CRC covers
// the lines up to, not including, the first that begins with "---". A new
// text's CRC is recorded in dupes_table at its next slot.
bool dupes_check(RepContext &ctx, const std::uint8_t *text, std::size_t length);
// The two halves of dupes_check, for a poster that records a CRC only once
// its reply is in the base: whether a CRC (dupes_text_crc) is in the table
// as it stood at dupes_prepare, and recording one in dupes_table at its
// next slot.
bool dupes_known(const RepContext &ctx, std::uint32_t crc);
void dupes_record(RepContext &ctx, std::uint32_t crc);

// Merges this packet's new CRCs into DUPES.CRC as it is now (see above) and
// leaves dupes_table holding the table as written; returns how many CRCs
// it added to the file. When the file can be neither opened nor written:
// "Disk write error: DUPES.CRC!\n\n" and the program ends with exit code 1.
int dupes_save(RepContext &ctx);
// Ends the door as a failed save of the table does ("Disk write error:
// DUPES.CRC!" to the caller, exit code 1); `reason` is the host's, for the
// sysop's log (the last failed open or write when empty).
[[noreturn]] void dupes_write_error(RepContext &ctx, const std::string &reason = {});

// The host-independent DOS paths of the table and its journal.
std::string dupes_path(const RepContext &ctx);
std::string dupes_journal_path(const RepContext &ctx);

// The CRC that dupes_check sums for a text: the lines before the first one
// that begins with "---".
std::uint32_t dupes_text_crc(const std::uint8_t *text, std::size_t length);

// Points in dupes_save at which a test may stop the program, to show what a
// save cut short leaves behind.
enum class DupesSaveStep {
  journal_half_written,  // half of the journal is on disk
  journal_written,       // the journal is complete, DUPES.CRC untouched
  table_half_written,    // half of the new table is in DUPES.CRC
  table_written,         // DUPES.CRC is complete, the journal still there
};
int dupes_save_observed(RepContext &ctx, const std::function<void(DupesSaveStep)> &at_step);

// A packet being imported. Its new CRCs reach DUPES.CRC only at dupes_save,
// after the last reply; a door that stops on the way (a file another node
// held past every retry, a disk write error, a reply file that cannot be
// read) would lose them, and the caller's next upload of the same packet
// would post its first replies again. While a DupesKeeper lives, such a
// stop first saves the CRCs of the replies that reached the base: those
// recorded, and the one being posted (session.dupes_posting) when the store
// had written its header. It says so in the sysop's log. Made after
// dupes_prepare and gone before dupes_save, so that a save that fails is
// not tried twice.
class DupesKeeper {
 public:
  explicit DupesKeeper(RepContext &ctx);
  DupesKeeper(const DupesKeeper &) = delete;
  DupesKeeper &operator=(const DupesKeeper &) = delete;

 private:
  // The exit handler reaches the context through this while the keeper
  // lives; once it is gone the handler does nothing.
  std::shared_ptr<RepContext *> ctx_;
};

}  // namespace satchel::rep
