#include "rep/reply_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/dos_file.h"
#include "platform/sysop_log.h"
#include "rep/table_lock.h"
#include "store/crc32.h"
#include "store/file_access.h"

namespace satchel::rep {

namespace {

using platform::DosFile;

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kEntryBytes = 12;
constexpr std::uint8_t kMagic[4] = {'S', 'R', 'M', 1};

struct Entry {
  std::uint32_t caller = 0;
  std::uint32_t text = 0;
  std::uint32_t stamp = 0;
};

bool key_less(const Entry &a, const Entry &b) {
  return std::tie(a.caller, a.text) < std::tie(b.caller, b.text);
}
bool key_equal(const Entry &a, const Entry &b) { return a.caller == b.caller && a.text == b.text; }

struct Image {
  std::uint32_t next_stamp = 0;
  std::vector<Entry> entries;  // sorted by key, each key once
};

// The memory a file's bytes hold. Bytes that are not a memory (another
// file, a damaged header) hold none; a count past the end of the file holds
// as many entries as are there.
Image decode(const std::vector<std::uint8_t> &bytes) {
  Image image;
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return image;
  }
  const std::size_t count =
      std::min<std::size_t>(get32(bytes.data() + 4), (bytes.size() - kHeaderBytes) / kEntryBytes);
  image.next_stamp = get32(bytes.data() + 8);
  image.entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t *p = bytes.data() + kHeaderBytes + i * kEntryBytes;
    image.entries[i] = Entry{get32(p + 4), get32(p), get32(p + 8)};
  }
  // A file another program changed may be out of order: the lookups and
  // the merge rely on the order.
  if (!std::is_sorted(image.entries.begin(), image.entries.end(), key_less)) {
    std::stable_sort(image.entries.begin(), image.entries.end(), key_less);
  }
  image.entries.erase(std::unique(image.entries.begin(), image.entries.end(), key_equal),
                      image.entries.end());
  return image;
}

std::vector<std::uint8_t> encode(const Image &image) {
  std::vector<std::uint8_t> bytes(kHeaderBytes + image.entries.size() * kEntryBytes);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  put32(bytes.data() + 4, static_cast<std::uint32_t>(image.entries.size()));
  put32(bytes.data() + 8, image.next_stamp);
  std::uint8_t *p = bytes.data() + kHeaderBytes;
  for (const Entry &e : image.entries) {
    put32(p, e.text);
    put32(p + 4, e.caller);
    put32(p + 8, e.stamp);
    p += kEntryBytes;
  }
  return bytes;
}

// The whole file as it is now.
std::vector<std::uint8_t> read_all(DosFile &file) {
  std::vector<std::uint8_t> bytes;
  if (file.seek(0, SEEK_END) != 0) {
    return bytes;
  }
  const std::int64_t size = file.tell();
  if (size <= 0 || file.seek(0, SEEK_SET) != 0) {
    return bytes;
  }
  bytes.resize(static_cast<std::size_t>(size));
  bytes.resize(file.read(bytes.data(), 1, bytes.size()));
  return bytes;
}

std::string start_dir_file(const RepContext &ctx, const char *name) {
  return (ctx.session.work_dir.empty() ? std::string("..\\") : ctx.session.work_dir + "\\..\\") + name;
}

// SATCHEL.CRC for reading and update, made empty when it is missing (an
// append open, which never cuts a file another node made the moment before).
std::unique_ptr<DosFile> open_memory(RepContext &ctx) {
  return open_or_create_shared(ctx.files, reply_memory_path(ctx));
}

// Finishes a save that was cut short, with the lock held: a complete
// journal goes into the file; an incomplete one never reached it and is
// dropped. False when a complete journal could not be copied (it stays for
// the next try).
bool recover_journal(RepContext &ctx, DosFile &memory_file) {
  const std::string journal_path = reply_memory_journal_path(ctx);
  if (!platform::dos_exists(ctx.machine, journal_path)) {
    return true;
  }
  std::vector<std::uint8_t> bytes;
  if (auto journal = ctx.files.shared_fopen(journal_path, "rb", store::kDenyNone)) {
    bytes = read_all(*journal);
    journal->close();
  } else {
    return false;
  }
  const bool complete =
      bytes.size() >= kHeaderBytes + 4 && (bytes.size() - kHeaderBytes - 4) % kEntryBytes == 0 &&
      get32(bytes.data() + 4) == (bytes.size() - kHeaderBytes - 4) / kEntryBytes &&
      store::crc32_bytes(bytes.data(), bytes.size() - 4) == get32(bytes.data() + bytes.size() - 4);
  if (complete && !write_at(memory_file, 0, bytes.data(), bytes.size() - 4, {})) {
    return false;
  }
  platform::dos_remove(ctx.machine, journal_path);
  return true;
}

// Adds the caller's new texts (in the order posted, each once, none the
// image already holds for him) with the next stamps; returns how many.
int merge(Image &image, std::uint32_t caller, const std::vector<std::uint32_t> &texts) {
  if (texts.empty()) {
    return 0;
  }
  if (image.next_stamp > UINT32_MAX - texts.size()) {
    // The stamps would wrap: they are numbered anew from 0, oldest first.
    std::vector<Entry *> by_age;
    by_age.reserve(image.entries.size());
    for (Entry &e : image.entries) {
      by_age.push_back(&e);
    }
    std::stable_sort(by_age.begin(), by_age.end(),
                     [](const Entry *a, const Entry *b) { return a->stamp < b->stamp; });
    image.next_stamp = 0;
    for (Entry *e : by_age) {
      e->stamp = image.next_stamp++;
    }
  }
  // Stamps in posting order, so that a packet larger than the bound keeps
  // its newest replies; a text posted twice in the packet keeps its first.
  std::vector<Entry> fresh;
  fresh.reserve(texts.size());
  for (const std::uint32_t text : texts) {
    fresh.push_back(Entry{caller, text, image.next_stamp++});
  }
  std::stable_sort(fresh.begin(), fresh.end(), key_less);
  fresh.erase(std::unique(fresh.begin(), fresh.end(), key_equal), fresh.end());
  std::erase_if(fresh, [&](const Entry &e) {
    return std::binary_search(image.entries.begin(), image.entries.end(), e, key_less);
  });
  const auto old_end = static_cast<std::ptrdiff_t>(image.entries.size());
  image.entries.insert(image.entries.end(), fresh.begin(), fresh.end());
  std::inplace_merge(image.entries.begin(), image.entries.begin() + old_end, image.entries.end(), key_less);
  return static_cast<int>(fresh.size());
}

// Keeps at most `bound` entries: each caller an equal share of the bound or
// all he has, whichever is less (a share another caller leaves unused goes
// to those who hold more), his newest.
void trim(Image &image, std::size_t bound) {
  std::vector<Entry> &entries = image.entries;
  if (entries.size() <= bound) {
    return;
  }
  struct Group {
    std::size_t first;
    std::size_t count;
    std::size_t keep;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].caller == entries[i].caller) {
      ++j;
    }
    groups.push_back(Group{i, j - i, 0});
    i = j;
  }
  std::vector<Group *> smallest_first;
  smallest_first.reserve(groups.size());
  for (Group &g : groups) {
    smallest_first.push_back(&g);
  }
  std::sort(smallest_first.begin(), smallest_first.end(),
            [](const Group *a, const Group *b) { return a->count < b->count; });
  std::size_t remaining = bound;
  for (std::size_t i = 0; i < smallest_first.size(); ++i) {
    Group &g = *smallest_first[i];
    g.keep = std::min(g.count, remaining / (smallest_first.size() - i));
    remaining -= g.keep;
  }
  std::vector<Entry> kept;
  kept.reserve(bound);
  for (const Group &g : groups) {
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(g.first);
    const auto last = first + static_cast<std::ptrdiff_t>(g.count);
    if (g.keep < g.count) {
      // His newest first, then back in key order.
      const auto keep_end = first + static_cast<std::ptrdiff_t>(g.keep);
      std::nth_element(first, keep_end, last,
                       [](const Entry &a, const Entry &b) { return a.stamp > b.stamp; });
      std::sort(first, keep_end, key_less);
      kept.insert(kept.end(), first, keep_end);
    } else {
      kept.insert(kept.end(), first, last);
    }
  }
  entries = std::move(kept);
}

}  // namespace

std::string reply_memory_path(const RepContext &ctx) { return start_dir_file(ctx, "SATCHEL.CRC"); }

std::string reply_memory_journal_path(const RepContext &ctx) { return start_dir_file(ctx, "SATCHEL.CRJ"); }

std::size_t reply_memory_bound(const RepContext &ctx) {
  const std::optional<std::string> value = ctx.machine.env.get("SATCHEL_REPLY_MEMORY");
  if (!value) {
    return kReplyMemoryDefault;
  }
  std::size_t bound = 0;
  bool digits = !value->empty();
  for (const char c : *value) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    bound = std::min(bound * 10 + static_cast<std::size_t>(c - '0'), kReplyMemoryMost);
  }
  if (!digits) {
    ctx.machine.sysop_log.warning("SATCHEL_REPLY_MEMORY=" + platform::SysopLog::one_line(*value) +
                                  " is not a number of replies: the memory of posted replies keeps " +
                                  std::to_string(kReplyMemoryDefault));
    return kReplyMemoryDefault;
  }
  return bound;
}

bool reply_memory_load(RepContext &ctx) {
  session::Session &session = ctx.session;
  session.memory_caller =
      store::crc32_string(std::string(store::get_text(session.caller_record.name)).c_str());
  session.memory_known.clear();
  session.memory_new.clear();
  if (reply_memory_bound(ctx) == 0) {
    return true;
  }
  auto file = open_memory(ctx);
  if (!file) {
    return false;
  }
  TableLock lock(ctx.files, *file, kHeaderBytes);
  if (!lock.held()) {
    return true;  // another node held it past every wait: nothing is known
  }
  recover_journal(ctx, *file);
  const Image image = decode(read_all(*file));
  const auto first = std::lower_bound(image.entries.begin(), image.entries.end(),
                                      Entry{session.memory_caller, 0, 0}, key_less);
  for (auto e = first; e != image.entries.end() && e->caller == session.memory_caller; ++e) {
    session.memory_known.push_back(e->text);
  }
  return true;
}

bool reply_memory_known(const RepContext &ctx, std::uint32_t crc) {
  return std::binary_search(ctx.session.memory_known.begin(), ctx.session.memory_known.end(), crc);
}

void reply_memory_record(RepContext &ctx, std::uint32_t crc) { ctx.session.memory_new.push_back(crc); }

std::optional<int> reply_memory_save(RepContext &ctx, const std::function<void(MemorySaveStep)> &at_step) {
  session::Session &session = ctx.session;
  if (session.memory_new.empty()) {
    return 0;
  }
  const std::size_t bound = reply_memory_bound(ctx);
  if (bound == 0) {
    session.memory_new.clear();
    return 0;
  }
  auto file = open_memory(ctx);
  if (!file) {
    return std::nullopt;
  }
  TableLock lock(ctx.files, *file, kHeaderBytes);
  if (!lock.held() || !recover_journal(ctx, *file)) {
    return std::nullopt;
  }
  Image image = decode(read_all(*file));
  const int added = merge(image, session.memory_caller, session.memory_new);
  trim(image, bound);

  // The journal first, whole; then the file in place; then the journal
  // goes. A stop anywhere leaves a state the next lock holder completes.
  std::vector<std::uint8_t> bytes = encode(image);
  const std::size_t image_bytes = bytes.size();
  bytes.resize(image_bytes + 4);
  put32(bytes.data() + image_bytes, store::crc32_bytes(bytes.data(), image_bytes));
  const std::string journal_path = reply_memory_journal_path(ctx);
  auto journal = ctx.files.shared_fopen(journal_path, "w+b", store::kDenyWrite);
  if (!journal || !write_at(*journal, 0, bytes.data(), bytes.size(), {}) || journal->close() != 0) {
    journal.reset();
    platform::dos_remove(ctx.machine, journal_path);
    return std::nullopt;
  }
  journal.reset();
  if (at_step) {
    at_step(MemorySaveStep::journal_written);
  }
  if (!write_at(*file, 0, bytes.data(), image_bytes, [&] {
        if (at_step) {
          at_step(MemorySaveStep::file_half_written);
        }
      })) {
    return std::nullopt;  // the journal stays: the next lock holder finishes the copy
  }
  platform::dos_remove(ctx.machine, journal_path);

  // What this packet posted is known from now on, so a second save adds
  // nothing.
  std::vector<std::uint32_t> posted = std::move(session.memory_new);
  session.memory_new.clear();
  std::sort(posted.begin(), posted.end());
  const auto old_end = static_cast<std::ptrdiff_t>(session.memory_known.size());
  session.memory_known.insert(session.memory_known.end(), posted.begin(), posted.end());
  std::inplace_merge(session.memory_known.begin(), session.memory_known.begin() + old_end,
                     session.memory_known.end());
  session.memory_known.erase(std::unique(session.memory_known.begin(), session.memory_known.end()),
                             session.memory_known.end());
  return added;
}

}  // namespace satchel::rep
