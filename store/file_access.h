// The layer through which the door opens and touches the BBS's shared files:
// opens that wait for a file another node holds, record and line transfers
// under region locks, a buffered text reader, a copy that keeps the date and
// time, the callers-log writer, the data store's fatal-error routine, string
// trimming, and the pattern every host record file is accessed by.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/machine.h"

namespace satchel::store {

using platform::DosFile;
using platform::kDenyNone;
using platform::kDenyWrite;

// Waiting policy for opens and locks: attempts, and the pause after each
// failed one.
inline constexpr int kWaitAttempts = 60;
inline constexpr std::uint32_t kWaitPauseMs = 1000;

// How often a record-file access is tried before the data store gives up
// through the fatal hook. Between attempts the store waits kWaitPauseMs on
// the machine's clock and reopens the file, so a file that is short for a
// moment (another program extending or rewriting it) is waited for, and a
// record that can never be read does not keep the door retrying for ever.
inline constexpr int kRecordAttempts = 10;

// A buffered text file, read with text_getc/text_gets.
struct TextReader {
  std::unique_ptr<DosFile> file;
  std::unique_ptr<char[]> buffer;  // 32000 bytes
  char *next = nullptr;
  std::int16_t left = 0;
  std::int32_t position = 0;
  std::int32_t length = 0;
  // CRs still to deliver from a run of CRs that did not end in a line feed
  // (the run is consumed at once so that no lookahead reaches back past the
  // start of a freshly read chunk).
  std::int32_t pending_cr = 0;
};

inline constexpr int kTextReaderSlots = 20;
inline constexpr std::size_t kTextBufferSize = 32000;
inline constexpr std::int32_t kTextChunk = 30720;

class FileAccess {
 public:
  // Receives the fatal message already formatted; must not return.
  using FatalHook = std::function<void(const std::string &message)>;

  explicit FileAccess(platform::Machine &machine);
  ~FileAccess();
  FileAccess(const FileAccess &) = delete;
  FileAccess &operator=(const FileAccess &) = delete;

  platform::Machine &machine() { return machine_; }

  // File sharing check; sets share_loaded and returns it.
  int share_detect();
  [[nodiscard]] int share_loaded() const { return share_loaded_; }

  // The node directory, whose NWORK\CALLERS.LOG log_caller appends to.
  std::string node_dir;

  // Where the data store reports fatal conditions; initially fatal_error.
  FatalHook fatal_hook;

  std::unique_ptr<DosFile> shared_fopen(const std::string &path, const char *mode, int share);

  std::size_t locked_fread(void *buffer, std::uint16_t size, std::uint16_t count, DosFile &stream);
  std::size_t locked_fwrite(const void *buffer, std::uint16_t size, std::uint16_t count, DosFile &stream);
  char *locked_fgets(char *buffer, int limit, DosFile &stream);
  int locked_fputs(const char *text, DosFile &stream);
  int locked_fprintf(DosFile &stream, const char *format, ...) __attribute__((format(printf, 3, 4)));

  TextReader *text_open(const std::string &path);
  int text_getc(TextReader *reader);
  char *text_gets(char *buffer, int limit, TextReader *reader);
  void text_close(TextReader *reader);

  // Copies the file, keeping its date and time. True when all of it
  // arrived; on failure *why, when given, says what failed in the form the
  // sysop log uses ("create /srv/bbs/LOCAL/X.QWK: No such file or
  // directory"), and the destination keeps what was written so far.
  bool copy_file(const std::string &source, const std::string &destination, std::string *why = nullptr);

  void log_caller(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Keeps the callers log open from log_hold to log_release, for a run of
  // lines such as reply import's line per reply: each line is then one
  // write to the open file instead of an open, a write and a close. Every
  // line is still in the file when log_caller returns. When the log cannot
  // be opened here, or a held write fails, the lines after go back to an
  // open of their own.
  void log_hold();
  void log_release();

  // Prints the message on the local console (no line feed added) and ends
  // the program with exit code 1.
  [[noreturn]] void fatal_error(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Formats the message and hands it to fatal_hook.
  [[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 2, 3)));

  // Locks the region, waiting as every locked transfer does (kWaitAttempts
  // tries, kWaitPauseMs apart); false when it stayed refused.
  bool lock_region(DosFile &stream, std::uint32_t offset, std::uint32_t length);

  // The pause before a wait tries again (kWaitPauseMs, or what is left of
  // an ending's grace); false, with no pause, when the door is ending and
  // its waits are over: the wait gives up then.
  bool retry_pause();

 private:
  [[noreturn]] void fatal_message(const std::string &message);
  template <typename Result, typename Transfer>
  Result under_lock(DosFile &stream, std::uint32_t offset, std::uint32_t length, Result refused,
                    Transfer transfer);

  platform::Machine &machine_;
  int share_loaded_ = 0;
  struct Slot {
    std::int16_t in_use = 0;
    TextReader *reader = nullptr;
  };
  std::array<Slot, kTextReaderSlots> readers_{};
  std::unique_ptr<DosFile> held_log_;
};

// Trimming helpers: change the text in place and return it.
char *trim_right(char *text, char c);
char *trim_left(char *text, char c);
char *trim(char *text, char c);
char *append_char(char *text, char c);

// One host record file: fixed-size records numbered from 1, opened
// deny-none ("r+b", else created "w+b"), every access under a region lock of
// the whole record, a failed access retried after a pause and a reopen.
//
// A file must be opened before it is used: reading, writing, counting or
// updating a file that is not open is a mistake in the program, and the store
// stops ("File not open: <name>") instead of opening, and perhaps creating,
// a file the caller never chose. Only the retry reopens, and it reopens the
// file it had (the remembered conference), never creating it.
class RecordFile {
 public:
  // path_of gives the file's DOS path for a conference number (0 for files
  // that are not per conference); `name` is the file's name in messages
  // ("USERS.DAT", "Conference PTR file").
  RecordFile(FileAccess &files, std::size_t record_size, std::string name,
             std::function<std::string(int conference)> path_of);

  // Opens the file, creating it empty when it is missing (never truncating
  // one that exists); failure is fatal: "Unable to open: <name>".
  void open(int conference = 0);
  void close();
  // For a run of accesses that goes back and forth between conferences
  // (reply import): from keep_open(n) on, close() and the open of another
  // conference keep the stream they let go, for up to n conferences (the
  // one used longest ago is closed first), and open() of a conference whose
  // stream is kept takes that stream back instead of opening the file
  // again. keep_open(0) closes every kept stream and ends it. Record files
  // are opened deny-none, so a kept stream shuts no other node out; every
  // access still locks its records and counts the file as it is then.
  void keep_open(std::size_t conferences);
  [[nodiscard]] bool is_open() const { return stream_ != nullptr; }
  [[nodiscard]] int conference() const { return conference_; }
  // Stops the program ("File not open: <name>") unless the file is open.
  void require_open();

  // Transfer record n (from 1) under a lock of the whole record. After
  // kRecordAttempts failed attempts the data store stops, naming what
  // failed last: "Disk read error: <name>", "Disk write error: <name>", or
  // "Unable to open: <name>" when the file could not be opened again.
  void read(std::int32_t n, void *record);
  void write(std::int32_t n, const void *record);
  // Read-change-write of record n under one lock held from the read to the
  // end of the write: `change` runs on the freshly read record, so a field
  // another node changed meanwhile is kept. `change` must not touch the
  // store's files. A failed attempt runs it again on a record read again.
  void update(std::int32_t n, void *record, const std::function<void()> &change);
  // Reads up to `count` records from record n (from 1) into `records` in
  // one transfer under one lock of the whole run, retried as read() is.
  // Returns the whole records read: fewer than `count` where the file ends.
  std::int32_t read_run(std::int32_t n, std::int32_t count, void *records);
  // Whole records in the file now.
  std::int32_t count();

  DosFile *stream() { return stream_.get(); }
  [[nodiscard]] std::size_t record_size() const { return record_size_; }
  // For records whose size is known only once the store is loaded.
  void set_record_size(std::size_t size) { record_size_ = size; }

 private:
  enum class Access { read, write, update };
  void access(std::int32_t n, void *record, Access how, const std::function<void()> *change);
  bool reopen();

  FileAccess &files_;
  std::size_t record_size_;
  std::string name_;
  std::function<std::string(int)> path_of_;
  std::unique_ptr<DosFile> stream_;
  int conference_ = 0;
  struct Kept {
    int conference;
    std::unique_ptr<DosFile> stream;
  };
  std::size_t keep_ = 0;
  std::vector<Kept> kept_;  // the one used longest ago first
};

// A record file whose in-memory record is a packed host record type.
template <typename Record>
class TypedRecordFile : public RecordFile {
 public:
  TypedRecordFile(FileAccess &files, std::string name, std::function<std::string(int conference)> path_of)
      : RecordFile(files, sizeof(Record), std::move(name), std::move(path_of)) {}
  void read(std::int32_t n, Record &record) { RecordFile::read(n, &record); }
  void write(std::int32_t n, const Record &record) { RecordFile::write(n, &record); }
};

// The second shape: a file of one 256-byte record (SYSDAT1.DAT, DOORS.TMP),
// opened "r+b" deny-none for each access (a missing file is fatal: "Unable to
// open: <name>"), the record transferred at offset 0 under its lock, closed
// again; a failed transfer repeats the whole access after a pause, up to
// kRecordAttempts times, and then stops naming what failed.
//
// `held`, when given, keeps the file open across accesses instead (for a run
// of them, such as reply import's count per reply): an access uses the
// stream it holds, opening the file into it when it holds none, and a
// failed attempt closes it, so the next attempt opens the file afresh. The
// open and the locked transfer are the same as without it; only the close
// after each access is left out. Whoever holds the stream closes it.
void single_record_read(FileAccess &files, const std::string &path, const std::string &name, void *record,
                        std::size_t size, std::unique_ptr<DosFile> *held = nullptr);
void single_record_write(FileAccess &files, const std::string &path, const std::string &name,
                         const void *record, std::size_t size, std::unique_ptr<DosFile> *held = nullptr);
// Read-change-write of the record under one lock held from the read to the
// end of the write, as RecordFile::update.
void single_record_update(FileAccess &files, const std::string &path, const std::string &name, void *record,
                          std::size_t size, const std::function<void()> &change,
                          std::unique_ptr<DosFile> *held = nullptr);

}  // namespace satchel::store
