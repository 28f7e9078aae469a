// NEWFILES.DAT: for every file area the caller may use, the entries of the
// area's file list dated on or after the caller's last call. A file list is
// a run of 78-byte records (76 characters and a line end); an entry is a
// record that starts with a non-blank and the continuation records after it
// that start with a blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dos_file.h"
#include "qwk/context.h"
#include "store/file_access.h"

namespace satchel::qwk {

inline constexpr std::size_t kListRecordSize = 78;
inline constexpr std::size_t kListLineWidth = 76;
// A chunk holds up to 825 records, read with one read, and an end mark.
inline constexpr std::int32_t kChunkRecords = 825;
inline constexpr std::size_t kChunkBufferSize = (kChunkRecords + 1) * kListRecordSize;
// An entry holds up to 201 lines of at most 127 characters.
inline constexpr std::int32_t kEntryLines = 201;
inline constexpr std::size_t kEntryLineSize = 128;

// An open file list and the chunk and entry buffers it is read through.
struct FileList {
  explicit FileList(store::FileAccess &files);

  // Takes the open list file and starts reading it from its first record.
  void start(std::unique_ptr<platform::DosFile> file);

  store::FileAccess &files;
  std::unique_ptr<platform::DosFile> file;
  std::unique_ptr<char[]> chunk;  // kChunkBufferSize bytes
  std::unique_ptr<char[]> entry;  // kEntryLines lines of kEntryLineSize bytes
  std::int32_t records = 0;       // whole records in the file
  std::int32_t consumed = 0;      // records taken into chunks so far
  std::int32_t chunk_left = 0;    // records of the chunk not yet taken
  std::int32_t chunk_pos = 0;     // the current record of the chunk
  // Set while the rest of an entry longer than a whole chunk is passed over.
  bool passing_over = false;

  // Line i (from 0) of the entry last read.
  [[nodiscard]] const char *line(std::int32_t i) const {
    return entry.get() + static_cast<std::size_t>(i) * kEntryLineSize;
  }
};

// Reads the next entry into the entry buffer; returns its number of lines,
// 0 when the list is exhausted.
std::int32_t filelist_next_entry(FileList &list);

// Writes NEWFILES.DAT into the work directory. A file that cannot be
// created leaves the listing out of the packet without a message.
void qwk_new_files(QwkContext &ctx);

}  // namespace satchel::qwk
