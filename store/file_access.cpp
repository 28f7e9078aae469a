#include "store/file_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace satchel::store {

using platform::DosError;

namespace {

constexpr std::size_t kMessageSize = 1024;
// After this many failed tries a wait is worth the sysop's log: a door held
// for seconds by a file another program keeps open says what it waits for.
constexpr int kWaitNotedAfter = 3;
constexpr std::uint32_t kCopyChunk = 61440;

std::string vformat(const char *format, std::va_list args) {
  char buffer[kMessageSize];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

}  // namespace

FileAccess::FileAccess(platform::Machine &machine)
    : fatal_hook([this](const std::string &message) { fatal_message(message); }), machine_(machine) {}

FileAccess::~FileAccess() {
  for (Slot &slot : readers_) {
    if (slot.in_use != 0) {
      text_close(slot.reader);
    }
  }
}

int FileAccess::share_detect() {
  share_loaded_ = platform::share_install_check(machine_) == 0xFF ? 1 : 0;
  return share_loaded_;
}

bool FileAccess::retry_pause() {
  if (machine_.waits_over()) {
    return false;
  }
  machine_.clock->delay_ms(kWaitPauseMs);
  return true;
}

std::unique_ptr<DosFile> FileAccess::shared_fopen(const std::string &path, const char *mode, int share) {
  int tries = 0;
  while (tries < kWaitAttempts) {
    ++tries;
    DosError error = DosError::none;
    auto file = DosFile::open(machine_, path, mode, share, &error);
    if (file) {
      return file;
    }
    // What does not exist will not appear by waiting: a missing file, and
    // a missing directory on its path, are reported at once.
    if (error == DosError::file_not_found || error == DosError::path_not_found) {
      return nullptr;
    }
    // Only a file another node holds is worth waiting for; a permission, a
    // read-only file system or a full disk stays as it is, and the caller
    // should not sit through a minute of retries to learn it.
    if (error != DosError::sharing_violation && error != DosError::lock_violation) {
      machine_.sysop_log.warning("refused: " + platform::last_host_failure());
      return nullptr;
    }
    if (tries == kWaitNotedAfter) {
      machine_.sysop_log.info("waiting: " + platform::last_host_failure());
    }
    if (!retry_pause()) {
      break;
    }
  }
  machine_.sysop_log.warning("gave up waiting after " + std::to_string(tries) +
                             " tries: " + platform::last_host_failure());
  return nullptr;
}

namespace {

// A region another program holds, as the sysop's log names it.
std::string held_region(const DosFile &stream, std::uint32_t offset, std::uint32_t length) {
  return "lock " + stream.host_name() + " bytes " + std::to_string(offset) + "-" +
         std::to_string(std::uint64_t{offset} + length - 1) + ": held by another program";
}

}  // namespace

bool FileAccess::lock_region(DosFile &stream, std::uint32_t offset, std::uint32_t length) {
  int tries = 0;
  while (tries < kWaitAttempts) {
    ++tries;
    if (stream.lock(offset, length) == DosError::none) {
      return true;
    }
    if (tries == kWaitNotedAfter) {
      machine_.sysop_log.info("waiting: " + held_region(stream, offset, length));
    }
    if (!retry_pause()) {
      break;
    }
  }
  machine_.sysop_log.warning("gave up waiting after " + std::to_string(tries) +
                             " tries: " + held_region(stream, offset, length));
  return false;
}

// Runs `transfer` with the region [offset, offset + length) locked when file
// sharing is installed and the region is not empty; `refused` is the result
// when the lock cannot be had.
template <typename Result, typename Transfer>
Result FileAccess::under_lock(DosFile &stream, std::uint32_t offset, std::uint32_t length, Result refused,
                              Transfer transfer) {
  const bool locking = share_loaded_ != 0 && length != 0;
  if (locking && !lock_region(stream, offset, length)) {
    return refused;
  }
  const Result result = transfer();
  if (locking) {
    stream.unlock(offset, length);  // a failed unlock changes nothing for us
  }
  return result;
}

std::size_t FileAccess::locked_fread(void *buffer, std::uint16_t size, std::uint16_t count, DosFile &stream) {
  return under_lock<std::size_t>(stream, static_cast<std::uint32_t>(stream.tell()),
                                 std::uint32_t{size} * count, 0,
                                 [&] { return stream.read(buffer, size, count); });
}

std::size_t FileAccess::locked_fwrite(const void *buffer, std::uint16_t size, std::uint16_t count,
                                      DosFile &stream) {
  return under_lock<std::size_t>(stream, static_cast<std::uint32_t>(stream.tell()),
                                 std::uint32_t{size} * count, 0,
                                 [&] { return stream.write(buffer, size, count); });
}

// Line transfers lock the whole file as it is at that moment; an empty file
// takes no lock.
char *FileAccess::locked_fgets(char *buffer, int limit, DosFile &stream) {
  return under_lock<char *>(stream, 0, static_cast<std::uint32_t>(stream.length()), nullptr,
                            [&] { return stream.gets(buffer, limit); });
}

int FileAccess::locked_fputs(const char *text, DosFile &stream) {
  return under_lock<int>(stream, 0, static_cast<std::uint32_t>(stream.length()), -1,
                         [&] { return stream.puts(text); });
}

int FileAccess::locked_fprintf(DosFile &stream, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = under_lock<int>(stream, 0, static_cast<std::uint32_t>(stream.length()), -1,
                                     [&] { return stream.vprintf(format, args); });
  va_end(args);
  return result;
}

TextReader *FileAccess::text_open(const std::string &path) {
  Slot *free_slot = nullptr;
  for (Slot &slot : readers_) {
    if (slot.in_use == 0) {
      free_slot = &slot;
      break;
    }
  }
  if (free_slot == nullptr) {
    return nullptr;
  }
  // Running out of memory is a failure to open, not the end of the door.
  std::unique_ptr<TextReader> reader(new (std::nothrow) TextReader);
  if (!reader) {
    return nullptr;
  }
  reader->file = shared_fopen(path, "rb", kDenyNone);
  if (!reader->file) {
    return nullptr;
  }
  reader->buffer.reset(new (std::nothrow) char[kTextBufferSize]);
  if (!reader->buffer) {
    return nullptr;  // the file closes with the reader
  }
  reader->next = reader->buffer.get();
  reader->left = 0;
  reader->position = 0;
  reader->length = static_cast<std::int32_t>(reader->file->length());
  free_slot->in_use = 1;
  free_slot->reader = reader.release();
  return free_slot->reader;
}

namespace {

// Makes sure the reader has a byte at `next` and returns it without
// consuming it; -1 at the end of the file or when a chunk cannot be read.
int peek_byte(FileAccess &files, TextReader &r) {
  if (r.left == 0) {
    if (r.position >= r.length) {
      return -1;
    }
    const std::int32_t chunk = std::min(r.length - r.position, kTextChunk);
    if (files.locked_fread(r.buffer.get(), static_cast<std::uint16_t>(chunk), 1, *r.file) != 1) {
      r.left = 0;
      return -1;
    }
    r.left = static_cast<std::int16_t>(chunk);
    r.next = r.buffer.get();
    r.position += chunk;
  }
  return static_cast<unsigned char>(*r.next);
}

void consume_byte(TextReader &r) {
  ++r.next;
  --r.left;
}

}  // namespace

int FileAccess::text_getc(TextReader *reader) {
  TextReader &r = *reader;
  if (r.pending_cr > 0) {
    --r.pending_cr;
    return 13;
  }
  const int c = peek_byte(*this, r);
  if (c < 0) {
    return -1;
  }
  if (c == 26) {
    // Ctrl-Z ends the text here; it stays unconsumed and so does the rest.
    r.left = 0;
    r.position = r.length;
    return -1;
  }
  consume_byte(r);
  if (c != 13) {
    return c;
  }
  // A CR, or a run of CRs, followed by a line feed is one line feed. Any
  // other CR is delivered as it is.
  std::int32_t run = 1;
  int following = peek_byte(*this, r);
  while (following == 13) {
    consume_byte(r);
    ++run;
    following = peek_byte(*this, r);
  }
  if (following == 10) {
    consume_byte(r);
    return 10;
  }
  r.pending_cr = run - 1;
  return 13;
}

char *FileAccess::text_gets(char *buffer, int limit, TextReader *reader) {
  int stored = 0;
  while (stored < limit - 1) {
    const int c = text_getc(reader);
    if (c < 0) {
      break;
    }
    buffer[stored++] = static_cast<char>(c);
    if (c == 10) {
      break;
    }
  }
  if (stored == 0) {
    return nullptr;
  }
  buffer[stored] = '\0';
  return buffer;
}

void FileAccess::text_close(TextReader *reader) {
  // Only a reader that holds a slot is ours to close: closing one twice, or
  // closing something text_open never gave out, does nothing.
  for (Slot &slot : readers_) {
    if (slot.in_use != 0 && slot.reader == reader && reader != nullptr) {
      slot.in_use = 0;
      slot.reader = nullptr;
      reader->file->close();
      delete reader;
      return;
    }
  }
}

bool FileAccess::copy_file(const std::string &source, const std::string &destination, std::string *why) {
  // What failed, named with the host path and the system's reason.
  const auto failed = [&](const char *op, const std::string &path, int err) {
    if (why != nullptr) {
      *why = platform::SysopLog::reason(op, platform::host_path(machine_, path), err != 0 ? err : EIO);
    }
    return false;
  };
  errno = 0;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
  if (!buffer) {
    return failed("copy", source, ENOMEM);
  }
  auto in = shared_fopen(source, "rb", kDenyWrite);
  if (!in) {
    return failed("open", source, errno);
  }
  const platform::DosStamp stamp = in->get_stamp();
  auto out = shared_fopen(destination, "wb", kDenyWrite);
  if (!out) {
    return failed("create", destination, errno);
  }
  auto remaining = static_cast<std::uint32_t>(in->length());
  while (remaining != 0) {
    const std::uint32_t piece = std::min(remaining, kCopyChunk);
    const auto size = static_cast<std::uint16_t>(piece);
    if (locked_fread(buffer.get(), size, 1, *in) != 1) {
      return failed("read", source, errno);
    }
    if (locked_fwrite(buffer.get(), size, 1, *out) != 1) {
      return failed("write", destination, errno);
    }
    remaining -= piece;
  }
  // The last piece may still be in the stream's buffer: a full disk shows
  // only when it goes out.
  if (out->flush() != 0) {
    return failed("write", destination, errno);
  }
  out->set_stamp(stamp);
  if (out->close() != 0) {
    return failed("close", destination, errno);
  }
  in->close();
  return true;
}

namespace {

// The callers log is the BBS's own file: a plain append, no waiting.
std::unique_ptr<DosFile> open_callers_log(const platform::Machine &machine, const std::string &node_dir) {
  DosError error = DosError::none;
  return DosFile::open(machine, node_dir + "\\NWORK\\CALLERS.LOG", "at", platform::kShareCompat, &error);
}

}  // namespace

void FileAccess::log_caller(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string line = vformat(format, args);
  va_end(args);
  if (held_log_) {
    // Out to the file now, not when the log is let go.
    if (held_log_->puts(line.c_str()) != 0 || held_log_->flush() != 0) {
      held_log_.reset();  // the line is lost as a failed plain append would lose it
    }
    return;
  }
  auto log = open_callers_log(machine_, node_dir);
  if (!log) {
    return;
  }
  log->puts(line.c_str());
  log->close();
}

void FileAccess::log_hold() {
  if (!held_log_) {
    held_log_ = open_callers_log(machine_, node_dir);
  }
}

void FileAccess::log_release() {
  if (held_log_) {
    held_log_->close();
    held_log_.reset();
  }
}

void FileAccess::fatal_message(const std::string &message) {
  machine_.exits.set_final_reason(platform::last_host_failure());
  machine_.console_stop(message);
}

void FileAccess::fatal_error(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string message = vformat(format, args);
  va_end(args);
  fatal_message(message);
}

void FileAccess::fatal(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string message = vformat(format, args);
  va_end(args);
  fatal_hook(message);
  // A hook must not return; if one does, the data store still stops.
  fatal_message(message);
}

char *trim_right(char *text, char c) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == c) {
    text[--n] = '\0';
  }
  return text;
}

char *trim_left(char *text, char c) {
  std::size_t skip = 0;
  while (text[skip] != '\0' && text[skip] == c) {
    ++skip;
  }
  if (skip > 0) {
    std::memmove(text, text + skip, std::strlen(text + skip) + 1);
  }
  return text;
}

char *trim(char *text, char c) { return trim_left(trim_right(text, c), c); }

char *append_char(char *text, char c) {
  const std::size_t n = std::strlen(text);
  text[n] = c;
  text[n + 1] = '\0';
  return text;
}

RecordFile::RecordFile(FileAccess &files, std::size_t record_size, std::string name,
                       std::function<std::string(int conference)> path_of)
    : files_(files), record_size_(record_size), name_(std::move(name)), path_of_(std::move(path_of)) {}

void RecordFile::open(int conference) {
  close();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->conference == conference) {
      stream_ = std::move(it->stream);
      kept_.erase(it);
      conference_ = conference;
      return;
    }
  }
  const std::string path = path_of_(conference);
  stream_ = files_.shared_fopen(path, "r+b", kDenyNone);
  if (!stream_) {
    // Create the file when it is missing, but never through a truncating
    // open: another node may create and fill it at the same moment, or may
    // have held it through every retry above. An append open creates without
    // emptying; records are then read and written through a fresh "r+b".
    if (auto created = files_.shared_fopen(path, "a+b", kDenyNone)) {
      created->close();
      stream_ = files_.shared_fopen(path, "r+b", kDenyNone);
    }
  }
  if (!stream_) {
    files_.fatal("Unable to open: %s", name_.c_str());
  }
  conference_ = conference;
}

void RecordFile::close() {
  if (!stream_) {
    return;
  }
  if (keep_ != 0) {
    kept_.push_back({conference_, std::move(stream_)});
    if (kept_.size() > keep_) {
      kept_.front().stream->close();
      kept_.erase(kept_.begin());
    }
    return;
  }
  stream_->close();
  stream_.reset();
}

void RecordFile::keep_open(std::size_t conferences) {
  keep_ = conferences;
  while (kept_.size() > keep_) {
    kept_.front().stream->close();
    kept_.erase(kept_.begin());
  }
}

void RecordFile::require_open() {
  if (!stream_) {
    files_.fatal("File not open: %s", name_.c_str());
  }
}

// The retry's reopen: the same file (the remembered conference's), never
// created. A file that is missing for a moment (a tool writing it anew)
// fails this attempt and is tried again after the next pause.
bool RecordFile::reopen() {
  if (stream_) {
    stream_->close();
    stream_.reset();
  }
  stream_ = files_.shared_fopen(path_of_(conference_), "r+b", kDenyNone);
  return stream_ != nullptr;
}

namespace {

// What went wrong in one attempt of a record access, for the message the
// store stops with when every attempt failed.
enum class Failure { none, open, read, write };

void stop_with(FileAccess &files, Failure failure, const std::string &name) {
  switch (failure) {
    case Failure::open: files.fatal("Unable to open: %s", name.c_str());
    case Failure::write: files.fatal("Disk write error: %s", name.c_str());
    case Failure::none:
    case Failure::read: break;
  }
  files.fatal("Disk read error: %s", name.c_str());
}

// One attempt at record [offset, offset + size) of an open stream: lock the
// whole record (waiting for another node's lock as every locked transfer
// does), read it, let `change` alter it, write it back, unlock. A pure read
// has no change and no write; a pure write no read.
Failure record_attempt(FileAccess &files, DosFile &stream, std::int64_t offset, std::size_t size,
                       void *record, bool reading, bool writing, const std::function<void()> *change) {
  const auto lock_at = static_cast<std::uint32_t>(offset);
  const auto lock_length = static_cast<std::uint32_t>(size);
  const bool locking = files.share_loaded() != 0 && size != 0;
  if (locking && !files.lock_region(stream, lock_at, lock_length)) {
    // Refused for the whole wait: nothing was read, so a read (the first
    // step of an update) is what failed.
    return reading ? Failure::read : Failure::write;
  }
  Failure failure = Failure::none;
  if (reading && (stream.seek(offset, SEEK_SET) != 0 || (size != 0 && stream.read(record, size, 1) != 1))) {
    failure = Failure::read;
  }
  // A change that leaves the record as it was read writes nothing: the
  // bytes on disk are already what the write would put there.
  bool unchanged = false;
  if (failure == Failure::none && change != nullptr) {
    thread_local std::vector<std::uint8_t> before;
    if (reading) {
      before.assign(static_cast<const std::uint8_t *>(record),
                    static_cast<const std::uint8_t *>(record) + size);
    }
    (*change)();
    unchanged = reading && size != 0 && std::memcmp(before.data(), record, size) == 0;
  }
  if (failure == Failure::none && writing && !unchanged &&
      (stream.seek(offset, SEEK_SET) != 0 || (size != 0 && stream.write(record, size, 1) != 1) ||
       stream.flush() != 0)) {
    failure = Failure::write;
  }
  if (locking) {
    stream.unlock(lock_at, lock_length);  // a failed unlock changes nothing for us
  }
  return failure;
}

}  // namespace

void RecordFile::access(std::int32_t n, void *record, Access how, const std::function<void()> *change) {
  require_open();
  const bool reading = how != Access::write;
  const bool writing = how != Access::read;
  if (n < 1) {
    // No such record, however long one waits.
    stop_with(files_, reading ? Failure::read : Failure::write, name_);
  }
  const std::int64_t offset = std::int64_t{n - 1} * static_cast<std::int64_t>(record_size_);
  Failure failure = Failure::none;
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    if (attempt > 0) {
      if (!files_.retry_pause()) {
        break;
      }
      if (!reopen()) {
        failure = Failure::open;
        continue;
      }
    }
    failure = record_attempt(files_, *stream_, offset, record_size_, record, reading, writing, change);
    if (failure == Failure::none) {
      return;
    }
    if (platform::last_host_failure_lasts()) {
      break;  // a full disk or a read-only file: no retry mends it
    }
  }
  stop_with(files_, failure, name_);
}

void RecordFile::read(std::int32_t n, void *record) { access(n, record, Access::read, nullptr); }

void RecordFile::write(std::int32_t n, const void *record) {
  // A write only reads from `record`.
  access(n, const_cast<void *>(record), Access::write, nullptr);
}

void RecordFile::update(std::int32_t n, void *record, const std::function<void()> &change) {
  access(n, record, Access::update, &change);
}

std::int32_t RecordFile::read_run(std::int32_t n, std::int32_t count, void *records) {
  require_open();
  if (n < 1 || count < 1) {
    stop_with(files_, Failure::read, name_);
  }
  const std::int64_t offset = std::int64_t{n - 1} * static_cast<std::int64_t>(record_size_);
  const std::size_t length = static_cast<std::size_t>(count) * record_size_;
  const bool locking = files_.share_loaded() != 0 && length != 0;
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    if (attempt > 0) {
      if (!files_.retry_pause()) {
        break;
      }
      if (!reopen()) {
        continue;
      }
    }
    DosFile &stream = *stream_;
    const auto lock_at = static_cast<std::uint32_t>(offset);
    const auto lock_length = static_cast<std::uint32_t>(length);
    if (locking && !files_.lock_region(stream, lock_at, lock_length)) {
      continue;
    }
    std::size_t got = 0;
    const bool positioned = stream.seek(offset, SEEK_SET) == 0;
    if (positioned) {
      got = stream.read(records, 1, length);
    }
    if (locking) {
      stream.unlock(lock_at, lock_length);
    }
    // A short read at the end of the file is the end of the run; an error
    // is tried again.
    if (positioned && (got == length || !stream.error())) {
      return static_cast<std::int32_t>(got / record_size_);
    }
  }
  stop_with(files_, Failure::read, name_);
  return 0;
}

std::int32_t RecordFile::count() {
  require_open();
  const std::int64_t length = stream_->length();
  if (length < 0 || record_size_ == 0) {
    return 0;
  }
  return static_cast<std::int32_t>(length / static_cast<std::int64_t>(record_size_));
}

namespace {

void single_record(FileAccess &files, const std::string &path, const std::string &name, void *record,
                   std::size_t size, bool reading, bool writing, const std::function<void()> *change,
                   std::unique_ptr<DosFile> *held) {
  Failure failure = Failure::none;
  for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
    if (attempt > 0 && !files.retry_pause()) {
      break;
    }
    std::unique_ptr<DosFile> own;
    std::unique_ptr<DosFile> &file = held != nullptr ? *held : own;
    if (!file) {
      file = files.shared_fopen(path, "r+b", kDenyNone);
    }
    if (!file) {
      files.fatal("Unable to open: %s", name.c_str());
    }
    failure = record_attempt(files, *file, 0, size, record, reading, writing, change);
    if (held == nullptr || failure != Failure::none) {
      if (file->close() != 0 && failure == Failure::none && writing) {
        failure = Failure::write;
      }
      file.reset();
    }
    if (failure == Failure::none) {
      return;
    }
    if (platform::last_host_failure_lasts()) {
      break;
    }
  }
  stop_with(files, failure, name);
}

}  // namespace

void single_record_read(FileAccess &files, const std::string &path, const std::string &name, void *record,
                        std::size_t size, std::unique_ptr<DosFile> *held) {
  single_record(files, path, name, record, size, true, false, nullptr, held);
}

void single_record_write(FileAccess &files, const std::string &path, const std::string &name,
                         const void *record, std::size_t size, std::unique_ptr<DosFile> *held) {
  single_record(files, path, name, const_cast<void *>(record), size, false, true, nullptr, held);
}

void single_record_update(FileAccess &files, const std::string &path, const std::string &name, void *record,
                          std::size_t size, const std::function<void()> &change,
                          std::unique_ptr<DosFile> *held) {
  single_record(files, path, name, record, size, true, true, &change, held);
}

}  // namespace satchel::store
