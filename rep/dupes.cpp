#include "rep/dupes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/dos_file.h"
#include "platform/sysop_log.h"
#include "rep/reply_memory.h"
#include "rep/table_lock.h"
#include "store/crc32.h"
#include "store/file_access.h"

namespace satchel::rep {

namespace {

using platform::DosFile;

constexpr std::uint32_t kTableBytes = static_cast<std::uint32_t>(kDupesTableSize);
constexpr std::size_t kSlotsAt = 4;
// The journal: the new table followed by the CRC-32 of its 20004 bytes.
constexpr std::size_t kJournalBytes = kDupesTableSize + 4;
constexpr const char *kWriteError = "Disk write error: DUPES.CRC!\n\n";

std::uint32_t slot(const std::uint8_t *table, int i) {
  return get32(table + kSlotsAt + 4 * static_cast<std::size_t>(i));
}

void set_slot(std::uint8_t *table, int i, std::uint32_t crc) {
  put32(table + kSlotsAt + 4 * static_cast<std::size_t>(i), crc);
}

// The next-slot word as an index into the ring. A word outside 0-4999 (a
// damaged file) would send the next CRC outside the table; it starts the
// ring over at slot 0 instead.
int next_slot(const std::uint8_t *table) {
  const std::uint32_t next = get32(table);
  return next < static_cast<std::uint32_t>(kDupesSlots) ? static_cast<int>(next) : 0;
}

bool in_sorted(const std::uint8_t *sorted, std::uint32_t crc) {
  int low = 0;
  int high = kDupesSlots - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const std::uint32_t entry = slot(sorted, middle);
    if (entry == crc) {
      return true;
    }
    if (entry < crc) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return false;
}

}  // namespace

void dupes_write_error(RepContext &ctx, const std::string &reason) {
  ctx.kit.door_printf("%s", kWriteError);
  ctx.machine.exits.set_final_message("Disk write error: DUPES.CRC!");
  ctx.machine.exits.set_final_reason(reason.empty() ? platform::last_host_failure() : reason);
  ctx.machine.exits.exit_program(1);
}

namespace {

// The memory of posted replies could not be read or written: the door ends
// as it does for the duplicate table, naming the memory's file.
[[noreturn]] void memory_write_error(RepContext &ctx) {
  ctx.kit.door_puts("Disk write error: SATCHEL.CRC!\n\n");
  ctx.machine.exits.set_final_message("Disk write error: SATCHEL.CRC!");
  ctx.machine.exits.set_final_reason(platform::last_host_failure());
  ctx.machine.exits.exit_program(1);
}

}  // namespace

namespace {

[[noreturn]] void write_error(RepContext &ctx) { dupes_write_error(ctx); }

// Opens DUPES.CRC for reading and update, creating it empty when it is
// missing (an append open, which never cuts a file another node made the
// moment before). Null when it can be neither opened nor created.
std::unique_ptr<DosFile> open_table(RepContext &ctx) {
  return open_or_create_shared(ctx.files, dupes_path(ctx));
}

// Reads the table as the file holds it now into `table`; what a short file
// does not hold is 0. Returns the number of bytes the file held.
std::size_t read_table(DosFile &file, std::uint8_t *table) {
  std::memset(table, 0, kDupesTableSize);
  if (file.seek(0, SEEK_SET) != 0) {
    return 0;
  }
  return file.read(table, 1, kDupesTableSize);
}

// Finishes a save that was cut short, with the table's lock held: a
// complete journal is copied into the table; an incomplete one never
// reached the table and is dropped. False when a complete journal could
// not be copied (the journal then stays for the next try).
bool recover_journal(RepContext &ctx, DosFile &table_file) {
  const std::string journal_path = dupes_journal_path(ctx);
  if (!platform::dos_exists(ctx.machine, journal_path)) {
    return true;
  }
  auto journal = ctx.files.shared_fopen(journal_path, "rb", store::kDenyNone);
  if (!journal) {
    return false;
  }
  std::array<std::uint8_t, kJournalBytes + 1> bytes{};
  const std::size_t got = journal->read(bytes.data(), 1, bytes.size());
  journal->close();
  journal.reset();
  const bool complete = got == kJournalBytes &&
                        store::crc32_buffer(bytes.data(), static_cast<std::uint16_t>(kDupesTableSize)) ==
                            get32(bytes.data() + kDupesTableSize);
  if (complete && !write_at(table_file, 0, bytes.data(), kDupesTableSize, {})) {
    return false;
  }
  platform::dos_remove(ctx.machine, journal_path);
  return true;
}

}  // namespace

std::string dupes_path(const RepContext &ctx) {
  return ctx.session.work_dir.empty() ? "..\\DUPES.CRC" : ctx.session.work_dir + "\\..\\DUPES.CRC";
}

std::string dupes_journal_path(const RepContext &ctx) {
  return ctx.session.work_dir.empty() ? "..\\DUPES.JNL" : ctx.session.work_dir + "\\..\\DUPES.JNL";
}

std::uint32_t dupes_text_crc(const std::uint8_t *text, std::size_t length) {
  // A stored text never reaches 64 KB (the text buffer holds 40,000 bytes);
  // the sum stops there.
  std::size_t remaining = std::min<std::size_t>(length, 0xFFFF);
  std::size_t counted = 0;
  while (remaining > 0) {
    const std::uint8_t *line = text + counted;
    if (remaining >= 3 && line[0] == '-' && line[1] == '-' && line[2] == '-') {
      break;
    }
    const auto *nul = static_cast<const std::uint8_t *>(std::memchr(line, 0, remaining));
    // A last line without its NUL ends the text.
    const std::size_t step = nul != nullptr ? static_cast<std::size_t>(nul - line) + 1 : remaining;
    counted += step;
    remaining -= step;
  }
  return store::crc32_buffer(text, static_cast<std::uint16_t>(counted));
}

namespace {

void load_table(RepContext &ctx) {
  std::uint8_t *table = ctx.session.dupes_table.data();
  auto file = open_table(ctx);
  if (!file) {
    write_error(ctx);
  }
  TableLock lock(ctx.files, *file, kTableBytes);
  if (!lock.held()) {
    // Another node held the table for a whole minute: this packet is
    // tested against an empty table; its save still merges into the file.
    std::memset(table, 0, kDupesTableSize);
    return;
  }
  recover_journal(ctx, *file);
  const std::size_t held = read_table(*file, table);
  if (held == 0) {
    // A new table: created whole, with every slot 0, before anything is
    // posted.
    if (!write_at(*file, 0, table, kDupesTableSize, {})) {
      write_error(ctx);
    }
  }
  put32(table, static_cast<std::uint32_t>(next_slot(table)));
}

}  // namespace

void dupes_load(RepContext &ctx) {
  load_table(ctx);
  // The table's lock is given back before the memory's is taken: no node
  // ever holds both.
  if (!reply_memory_load(ctx)) {
    memory_write_error(ctx);
  }
}

void dupes_prepare(RepContext &ctx) {
  std::memcpy(ctx.session.dupes_sorted.data(), ctx.session.dupes_table.data(), kDupesTableSize);
  std::array<std::uint32_t, kDupesSlots> slots{};
  for (int i = 0; i < kDupesSlots; ++i) {
    slots[static_cast<std::size_t>(i)] = slot(ctx.session.dupes_sorted.data(), i);
  }
  std::sort(slots.begin(), slots.end());
  for (int i = 0; i < kDupesSlots; ++i) {
    set_slot(ctx.session.dupes_sorted.data(), i, slots[static_cast<std::size_t>(i)]);
  }
}

bool dupes_check(RepContext &ctx, const std::uint8_t *text, std::size_t length) {
  const std::uint32_t crc = dupes_text_crc(text, length);
  if (dupes_known(ctx, crc)) {
    return true;
  }
  dupes_record(ctx, crc);
  return false;
}

bool dupes_known(const RepContext &ctx, std::uint32_t crc) {
  return in_sorted(ctx.session.dupes_sorted.data(), crc) || reply_memory_known(ctx, crc);
}

void dupes_record(RepContext &ctx, std::uint32_t crc) {
  int next = next_slot(ctx.session.dupes_table.data());
  set_slot(ctx.session.dupes_table.data(), next, crc);
  if (++next == kDupesSlots) {
    next = 0;
  }
  put32(ctx.session.dupes_table.data(), static_cast<std::uint32_t>(next));
  reply_memory_record(ctx, crc);
}

namespace {

// A save at the program's stop that failed: the stop goes on, and the sysop
// learns what was not kept.
struct SaveFailedAtStop {
  std::string reason;
};

// A save that cannot go through: in the middle of a call the program ends
// as its write error says; at a stop that is already under way, the save is
// given up and the stop goes on.
[[noreturn]] void save_failed(RepContext &ctx, bool at_stop) {
  if (at_stop) {
    throw SaveFailedAtStop{platform::last_host_failure()};
  }
  write_error(ctx);
}

int save_table(RepContext &ctx, const std::function<void(DupesSaveStep)> &at_step, bool at_stop) {
  auto step = [&](DupesSaveStep s) {
    if (at_step) {
      at_step(s);
    }
  };

  // This packet's new CRCs: dupes_check wrote them one after another from
  // the next slot the table had at dupes_prepare (kept in the sorted copy's
  // next-slot word), and none of them is in the sorted copy, while the slot
  // after the last of them still holds what the table held then, which is.
  // So they are the run of slots from there whose CRC the sorted copy
  // lacks (all 5000 when the packet went round the whole ring).
  const std::uint8_t *mine = ctx.session.dupes_table.data();
  const int first = next_slot(ctx.session.dupes_sorted.data());
  int added = 0;
  while (added < kDupesSlots &&
         !in_sorted(ctx.session.dupes_sorted.data(), slot(mine, (first + added) % kDupesSlots))) {
    ++added;
  }
  // A packet that went round the whole ring holds only its own newest 5000,
  // the oldest of them at the table's next slot.
  const int oldest = added == kDupesSlots ? next_slot(mine) : first;

  auto file = open_table(ctx);
  if (!file) {
    save_failed(ctx, at_stop);
  }
  TableLock lock(ctx.files, *file, kTableBytes);
  if (!lock.held() || !recover_journal(ctx, *file)) {
    save_failed(ctx, at_stop);
  }

  // The table as it is now, other nodes' entries included.
  std::array<std::uint8_t, kJournalBytes> merged{};
  read_table(*file, merged.data());
  int next = next_slot(merged.data());
  std::unordered_map<std::uint32_t, int> present;
  present.reserve(kDupesSlots * 2);
  for (int i = 0; i < kDupesSlots; ++i) {
    ++present[slot(merged.data(), i)];
  }
  int written = 0;
  for (int i = 0; i < added; ++i) {
    const std::uint32_t crc = slot(mine, (oldest + i) % kDupesSlots);
    if (present[crc] > 0) {
      continue;  // recorded already, by another node or earlier in this packet
    }
    ++written;
    --present[slot(merged.data(), next)];  // the oldest entry goes
    set_slot(merged.data(), next, crc);
    ++present[crc];
    if (++next == kDupesSlots) {
      next = 0;
    }
  }
  put32(merged.data(), static_cast<std::uint32_t>(next));
  put32(merged.data() + kDupesTableSize,
        store::crc32_buffer(merged.data(), static_cast<std::uint16_t>(kDupesTableSize)));

  if (written == 0) {
    // Nothing new: the file stays as it is.
    std::memcpy(ctx.session.dupes_table.data(), merged.data(), kDupesTableSize);
    dupes_prepare(ctx);
    return 0;
  }

  // The journal first, whole; then the table in place; then the journal
  // goes. A stop anywhere leaves a state the next lock holder completes.
  const std::string journal_path = dupes_journal_path(ctx);
  auto journal = ctx.files.shared_fopen(journal_path, "w+b", store::kDenyWrite);
  if (!journal ||
      !write_at(*journal, 0, merged.data(), kJournalBytes,
                [&] { step(DupesSaveStep::journal_half_written); }) ||
      journal->close() != 0) {
    journal.reset();
    platform::dos_remove(ctx.machine, journal_path);
    save_failed(ctx, at_stop);
  }
  journal.reset();
  step(DupesSaveStep::journal_written);
  if (!write_at(*file, 0, merged.data(), kDupesTableSize, [&] { step(DupesSaveStep::table_half_written); })) {
    save_failed(ctx, at_stop);  // the journal stays: the next lock holder finishes the copy
  }
  step(DupesSaveStep::table_written);
  platform::dos_remove(ctx.machine, journal_path);

  // The table as written; the sorted copy follows it, so that a second save
  // finds nothing new to add.
  std::memcpy(ctx.session.dupes_table.data(), merged.data(), kDupesTableSize);
  dupes_prepare(ctx);
  return written;
}

}  // namespace

int dupes_save(RepContext &ctx) { return dupes_save_observed(ctx, {}); }

int dupes_save_observed(RepContext &ctx, const std::function<void(DupesSaveStep)> &at_step) {
  const int written = save_table(ctx, at_step, false);
  if (!reply_memory_save(ctx)) {
    memory_write_error(ctx);
  }
  return written;
}

DupesKeeper::DupesKeeper(RepContext &ctx) : ctx_(std::make_shared<RepContext *>(&ctx)) {
  std::weak_ptr<RepContext *> alive = ctx_;
  ctx.machine.exits.add([alive] {
    const auto held = alive.lock();
    if (!held) {
      return;  // the packet's import was over
    }
    RepContext &c = **held;
    if (c.session.dupes_posting && c.store.post_header_written()) {
      dupes_record(c, *c.session.dupes_posting);
    }
    c.session.dupes_posting.reset();
    try {
      if (const int kept = save_table(c, {}, true); kept > 0) {
        c.machine.sysop_log.info("the duplicate table keeps the " + std::to_string(kept) +
                                 " replies posted before the stop: the same packet sent again posts only the "
                                 "rest");
      }
    } catch (const SaveFailedAtStop &failed) {
      c.machine.sysop_log.warning("the duplicate table could not keep the replies posted before the stop (" +
                                  platform::SysopLog::one_line(failed.reason) +
                                  "): the same packet sent again posts them again");
    }
    if (const std::optional<int> kept = reply_memory_save(c); !kept) {
      c.machine.sysop_log.warning(
          "the memory of posted replies could not keep the replies posted before the stop (" +
          platform::SysopLog::one_line(platform::last_host_failure()) + ")");
    } else if (*kept > 0) {
      c.machine.sysop_log.info("the memory of posted replies keeps the " + std::to_string(*kept) +
                               " replies posted before the stop");
    }
  });
}

}  // namespace satchel::rep
