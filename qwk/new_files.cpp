#include "qwk/new_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "doorkit/colours.h"
#include "qwk/bulletins.h"
#include "qwk/spinner.h"
#include "store/records.h"

namespace satchel::qwk {

namespace {

using platform::DosFile;

constexpr std::size_t kDateColumn = 24;  // characters 25-32 of an entry's first line
constexpr std::size_t kDateWidth = 8;

const std::string kRule = std::string(79, '-') + "\n";

// A date written MM-DD-YY as comparable numbers (two-digit years taken to
// their century, as for the last call).
struct ListDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

ListDate parse_date(std::string_view text) {
  auto part = [&](std::size_t at) {
    return at < text.size() ? field_number(text.data() + at, std::min<std::size_t>(2, text.size() - at)) : 0;
  };
  return ListDate{date_year(text), part(0), part(3)};
}

// An entry is new when it is dated on or after the since-date.
bool on_or_after(const ListDate &e, const ListDate &s) {
  if (e.year != s.year) {
    return e.year > s.year;
  }
  if (e.month != s.month) {
    return e.month > s.month;
  }
  return e.day >= s.day;
}

ListDate entry_date(const char *first_line) {
  const std::string_view line(first_line);
  if (line.size() <= kDateColumn) {
    return parse_date({});
  }
  return parse_date(line.substr(kDateColumn, kDateWidth));
}

bool starts_blank(const char *record) { return record[0] == ' '; }

// Copies the 76 characters of a record into an entry line and ends it.
void take_line(char *line, const char *record) {
  std::memcpy(line, record, kListLineWidth);
  line[kListLineWidth] = '\0';
}

void put_text(QwkContext &ctx, DosFile &out, const std::string &text) {
  ctx.files.locked_fputs(text.c_str(), out);
}

// Whether the caller may use area `a` (0-based `area`), by the flags read
// with his USERS.SUP record.
bool area_open(const session::Session &session, const store::FileAreaRecord &a, std::int32_t area) {
  const std::vector<std::int16_t> &flags = session.caller_supplement.file_areas;
  if (a.restricted != 0) {
    return static_cast<std::size_t>(area) < flags.size() && flags[static_cast<std::size_t>(area)] != 0;
  }
  return session.caller_record.security >= a.security;
}

}  // namespace

FileList::FileList(store::FileAccess &access)
    : files(access),
      chunk(std::make_unique<char[]>(kChunkBufferSize)),
      entry(std::make_unique<char[]>(static_cast<std::size_t>(kEntryLines) * kEntryLineSize)) {}

void FileList::start(std::unique_ptr<platform::DosFile> list_file) {
  file = std::move(list_file);
  records = file ? static_cast<std::int32_t>(file->length() / static_cast<std::int64_t>(kListRecordSize)) : 0;
  consumed = 0;
  chunk_left = 0;
  chunk_pos = 0;
  passing_over = false;
}

namespace {

// Loads the next chunk; false when the file has no more records. An entry
// that the chunk cuts at its end is dropped from it and begins the next
// chunk, so no entry straddles two chunks. An entry that alone fills a
// whole chunk is kept cut there, and the rest of its continuation lines is
// passed over at the start of the following chunks.
bool load_chunk(FileList &list) {
  for (;;) {
    if (list.consumed >= list.records) {
      return false;
    }
    const std::int32_t wanted = std::min(list.records - list.consumed, kChunkRecords);
    if (list.file->seek(static_cast<std::int64_t>(list.consumed) * static_cast<std::int64_t>(kListRecordSize),
                        SEEK_SET) != 0) {
      list.consumed = list.records;
      return false;
    }
    const auto got = static_cast<std::int32_t>(
        list.files.locked_fread(list.chunk.get(), static_cast<std::uint16_t>(kListRecordSize),
                                static_cast<std::uint16_t>(wanted), *list.file));
    if (got <= 0) {
      list.consumed = list.records;  // an unreadable rest ends the list
      return false;
    }
    char *chunk = list.chunk.get();
    auto record = [&](std::int32_t i) { return chunk + static_cast<std::size_t>(i) * kListRecordSize; };

    std::int32_t first = 0;
    if (list.passing_over) {
      while (first < got && starts_blank(record(first))) {
        ++first;
      }
      if (first == got) {
        list.consumed += got;  // the whole chunk continues that entry
        continue;
      }
      list.passing_over = false;
    }

    std::int32_t kept = got;
    if (got == kChunkRecords && list.consumed + got < list.records) {
      while (kept > first && starts_blank(record(kept - 1))) {
        --kept;
      }
      if (kept > first) {
        --kept;  // the start of the cut entry
      }
      if (kept == first) {
        // One entry fills the chunk from `first` to its end.
        kept = got;
        list.passing_over = true;
      }
    }
    record(kept)[0] = '\0';  // end mark
    list.consumed += kept;
    list.chunk_left = kept - first;
    list.chunk_pos = first;
    return true;
  }
}

}  // namespace

std::int32_t filelist_next_entry(FileList &list) {
  if (list.chunk_left <= 0) {
    list.chunk_left = 0;
    if (!list.file || !load_chunk(list)) {
      return 0;
    }
  }
  const char *chunk = list.chunk.get();
  auto record = [&](std::int32_t i) { return chunk + static_cast<std::size_t>(i) * kListRecordSize; };
  auto line = [&](std::int32_t i) { return list.entry.get() + static_cast<std::size_t>(i) * kEntryLineSize; };

  take_line(line(0), record(list.chunk_pos));
  store::trim(line(0), ' ');
  std::int32_t lines = 1;
  ++list.chunk_pos;
  --list.chunk_left;
  while (list.chunk_left > 0 && starts_blank(record(list.chunk_pos))) {
    // Lines past the entry buffer's 201 are passed over with their entry.
    if (lines < kEntryLines) {
      take_line(line(lines), record(list.chunk_pos));
      store::trim_right(line(lines), ' ');
      ++lines;
    }
    ++list.chunk_pos;
    --list.chunk_left;
  }
  return lines;
}

void qwk_new_files(QwkContext &ctx) {
  store::DataStore &st = ctx.store;
  FileList list(ctx.files);
  st.farea_open();
  ctx.kit.door_set_color(doorkit::kWhite, doorkit::kBlack);
  ctx.kit.door_puts("Searching for new files.....\n");

  const std::string since(store::get_text(ctx.session.caller_record.last_date).substr(0, 8));
  const ListDate since_date = parse_date(since);

  auto out = ctx.files.shared_fopen("NEWFILES.DAT", "wt", store::kDenyWrite);
  if (!out) {
    st.farea_close();
    return;
  }
  put_text(ctx, *out, "BBS: " + std::string(store::get_text(st.system().bbs_name)) + "\n");
  put_text(ctx, *out, "List of new files since: " + since + "\n");
  put_text(ctx, *out, kRule);
  spinner_start(ctx);

  // The caller's file-area flags, read once for the whole listing.
  if (ctx.session.caller_recno > 0) {
    ctx.session.caller_supplement = st.usersup_read(ctx.session.caller_recno);
  }
  const std::int32_t areas = st.file_area_count();
  for (std::int32_t i = 1; i <= areas; ++i) {
    spinner_step(ctx);
    const store::FileAreaRecord area = st.farea_read(i);
    if (area.no_scan != 0 || !area_open(ctx.session, area, i - 1)) {
      continue;
    }
    put_text(ctx, *out, "File Area: " + std::string(store::get_text(area.name)) + "\n\n");

    // The list's path is the BBS's own configuration, a full path by design.
    const std::string list_path(store::get_text(area.list_path));
    auto list_file = list_path.empty() ? nullptr : ctx.files.shared_fopen(list_path, "rb", store::kDenyNone);
    if (!list_file) {
      put_text(ctx, *out, "\n");
      continue;
    }
    list.start(std::move(list_file));
    if (list.records == 0) {
      list.file->close();
      list.file.reset();
      put_text(ctx, *out, "\n");
      continue;
    }
    while (const std::int32_t lines = filelist_next_entry(list)) {
      spinner_step(ctx);
      if (!on_or_after(entry_date(list.line(0)), since_date)) {
        continue;
      }
      for (std::int32_t k = 0; k < lines; ++k) {
        put_text(ctx, *out, std::string(list.line(k)) + "\n");
      }
    }
    list.file->close();
    list.file.reset();
    put_text(ctx, *out, "\n");
  }

  put_text(ctx, *out, kRule);
  spinner_stop(ctx);
  out->close();
  st.farea_close();
}

}  // namespace satchel::qwk
