// DOS files on the host: paths, opens with DOS sharing modes that really
// exclude other processes (other nodes of the BBS), byte-range locks, and
// stdio-like streams in text or binary mode with their own buffering.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace satchel::platform {

// DOS error numbers the door can meet when opening or locking.
enum class DosError : int {
  none = 0,
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  sharing_violation = 32,
  lock_violation = 33,
};

// Sharing modes of a DOS open (the sharing bits of the open mode). The
// compatibility mode of a plain open is taken as deny-none: a plain open
// (the callers log, appended while the BBS may hold it) must not lock other
// nodes out. The inheritance bit 0x80 is ignored; other values are refused.
inline constexpr int kShareCompat = 0x00;
inline constexpr int kDenyAll = 0x10;
inline constexpr int kDenyWrite = 0x20;
inline constexpr int kDenyRead = 0x30;
inline constexpr int kDenyNone = 0x40;

// A DOS date and time stamp (2-second resolution, local time).
struct DosStamp {
  std::uint16_t date = 0;  // bits 15-9 year - 1980, 8-5 month, 4-0 day
  std::uint16_t time = 0;  // bits 15-11 hour, 10-5 minute, 4-0 second / 2
  bool operator==(const DosStamp &) const = default;
};

// Local time <-> DOS stamp. Moments before 1980 give the first DOS moment
// (1980-01-01 00:00:00), moments after 2107 the last one; odd seconds are
// rounded down.
DosStamp dos_stamp_from_time(std::time_t t);
std::time_t dos_stamp_to_time(DosStamp stamp);  // -1 when it is no moment

// Translates a DOS path to a host path. Backslashes become slashes; a drive
// letter X: maps to the host directory named by SATCHEL_DRIVE_X in the
// machine's environment (no mapping: the drive letter is dropped and the
// path is taken from the host root); host paths (/srv/bbs/...) pass through.
// A drive letter without a backslash (C:NAME) is taken from that drive's
// root, since this machine keeps no current directory per drive; a rooted
// path without a drive (\BBS) is taken from the host root. Relative paths
// stay relative to the process's current directory.
// Every component that exists is found case-insensitively (an exact match
// first; of several other matches the one first in byte order); only A-Z and
// a-z fold. Components that do not exist yet keep the name as written.
// "." is dropped and ".." removes the component before it; at a root
// (a mapped drive's directory, or /) ".." stays at that root.
std::string host_path(const Machine &machine, std::string_view dos_path);
// A host path as the sysop's log names it: a relative one from the current
// directory.
std::string absolute_host_path(const std::string &path);
// The host path host_path gives when every component of the path exists
// just as written, without looking at the disk; nothing for a path that
// host_path takes apart otherwise ("..", no component).
std::optional<std::string> host_path_as_written(const Machine &machine, std::string_view dos_path);

// INT 2Fh AX=1000h: the SHARE installation check. File sharing is always
// installed on this machine: AL comes back as FFh.
std::uint8_t share_install_check(const Machine &machine);

class HostDir;

class DosFile {
 public:
  // Opens like fopen with a DOS sharing mode: mode is "r", "w", "a", "r+",
  // "w+" or "a+", with "b" (binary) or "t" (text, the default). Text mode
  // writes LF as CR LF, reads CR LF as LF and ends at Ctrl-Z. On failure
  // returns null and sets *error: file_not_found for a missing file opened
  // for reading, path_not_found when a directory on the way is missing,
  // sharing_violation when another open (in this process or another) has a
  // conflicting access or sharing mode, access_denied for a directory, a
  // file the host does not let us open, or a bad mode. An open for writing
  // needs read permission on the host file as well (see dos_file.cpp).
  // "w" modes truncate only after the sharing check has passed.
  static std::unique_ptr<DosFile> open(const Machine &machine, std::string_view dos_path,
                                       std::string_view mode, int share, DosError *error);
  ~DosFile();
  DosFile(const DosFile &) = delete;
  DosFile &operator=(const DosFile &) = delete;

  // Block transfers: whole items transferred, as fread/fwrite.
  std::size_t read(void *buffer, std::size_t size, std::size_t count);
  std::size_t write(const void *buffer, std::size_t size, std::size_t count);
  // Character and line transfers, as fgetc/fgets/fputs/vfprintf.
  int getc();
  char *gets(char *buffer, int limit);
  int puts(const char *text);
  int vprintf(const char *format, std::va_list args);

  // Position: seek as fseek (0 on success), tell as ftell, length as the
  // DOS filelength of the handle (flushes pending output first).
  int seek(std::int64_t offset, int whence);
  std::int64_t tell();
  std::int64_t length();
  int flush();
  [[nodiscard]] bool eof() const;
  [[nodiscard]] bool error() const;

  // INT 21h 5Ch: lock or unlock a region of the handle; never waits.
  // A region another handle holds fails with lock_violation, and so does a
  // region overlapping one this handle holds, and an unlock of anything but
  // a region locked before. A zero-length region is a no-op. Locking drops
  // buffered input (reads under the lock see the file as it is now), and
  // while the handle holds a region, writes go straight to the file, so
  // what was written is on disk before the region is unlocked.
  DosError lock(std::uint32_t offset, std::uint32_t length);
  DosError unlock(std::uint32_t offset, std::uint32_t length);

  // File date and time of the handle (INT 21h 57h).
  DosStamp get_stamp();
  bool set_stamp(DosStamp stamp);  // applied now and kept through close

  // Flushes and closes; 0 on success.
  int close();

  // The host path the file was opened by (from the root), for the sysop's log.
  [[nodiscard]] const std::string &host_name() const;

  struct Impl;

 private:
  friend class HostDir;
  // The open itself: `name` relative to directory descriptor `dirfd`, with
  // extra open flags (O_NOFOLLOW for an entry); `regular_only` refuses
  // anything but a regular file.
  static std::unique_ptr<DosFile> open_at(int dirfd, const std::string &name, std::string_view mode,
                                          int share, DosError *error, int extra_flags, bool regular_only);
  DosFile() = default;
  std::unique_ptr<Impl> impl_;
};

// Why the last open of a file, or write to one, failed on the host, as the
// sysop's log names it: "open /srv/bbs/NODE9/HARBOR.SYS: No such file or
// directory", or "open ...: held by another program" for a sharing
// conflict. Empty again once an open succeeds.
const std::string &last_host_failure();
// Whether that failure is one no wait mends: a permission, a read-only file
// system, a full disk, a missing directory (only a file another program
// holds is worth waiting for).
bool last_host_failure_lasts();

// Writes out what every open stream of the process still holds in its
// buffer (the streams stay open). The program's end calls it after the
// exit handlers, as the run-time library's exit flushes every stream.
void flush_all_files();

// DOS wildcard match of one name: name and extension (split at the last
// dot) are matched separately; `*` matches the rest of its part, `?` one
// character or the end of its part; a pattern without a dot matches only
// names without one. Case-insensitive (A-Z/a-z only).
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

// A name as it was found in a directory: the bytes of one entry, which on
// this host may hold `\`, `:` or anything else but `/` and NUL. It is no DOS
// path and does not turn into one: translating it again would take
// `..\X` or `C:\X` to another file. Only the directory it was found in
// acts on it (HostDir below), by the entry itself. text() is for showing
// and comparing; handing it to a DOS path operation is the mistake this
// type keeps out of reach.
class EntryName {
 public:
  [[nodiscard]] const std::string &text() const { return name_; }
  friend bool operator==(const EntryName &a, const EntryName &b) { return a.name_ == b.name_; }
  friend bool operator==(const EntryName &a, std::string_view b) { return a.name_ == b; }
  friend bool operator<(const EntryName &a, const EntryName &b) { return a.name_ < b.name_; }

 private:
  friend class HostDir;
  explicit EntryName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// One entry of a directory search.
struct DosFindEntry {
  EntryName name;  // as on disk
  std::uint32_t size = 0;
  std::uint8_t attrib = 0;
  DosStamp stamp;
  bool link = false;  // a symbolic link (listed as a plain file, never followed)
};

inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;  // the attribute plain files carry

// A directory held open by descriptor, and the operations on the entries
// found in it. Everything here works relative to the directory (the *at
// calls), never follows a symbolic link and never translates a name:
// the entry that was found is the entry that is removed, opened or renamed.
//
// Entries: regular files are plain files (kAttrArchive); directories show
// only when kAttrDirectory is asked for; a symbolic link shows as a plain
// file with `link` set and the size of the link itself (DOS has no links; so
// that emptying a directory removes them too), but opening one fails;
// devices, pipes and sockets never show.
class HostDir {
 public:
  // The directory a DOS path names (a path from the configuration, or "."
  // for the current directory). Null when it is no directory or cannot be
  // opened.
  static std::unique_ptr<HostDir> open(const Machine &machine, std::string_view dos_path);
  ~HostDir();
  HostDir(const HostDir &) = delete;
  HostDir &operator=(const HostDir &) = delete;

  // The entries matching a DOS wildcard pattern (a bare pattern: `*.*`,
  // `*.NDX`, `%s.MSG`), in byte order of their names. Attribute 0 finds plain
  // files only; kAttrDirectory adds directories.
  [[nodiscard]] std::vector<DosFindEntry> find(std::string_view pattern, std::uint8_t attrib = 0) const;
  // The plain file whose name is `name` in any letter case (an exact match
  // first, else the first in byte order); nothing when there is none or
  // `name` is not a bare name.
  [[nodiscard]] std::optional<DosFindEntry> lookup(std::string_view name) const;

  // Removes the entry: a file, or a symbolic link itself (never what it
  // points to); never a directory. 0 on success, -1 on failure.
  int remove(const EntryName &entry) const;
  // Opens the entry as DosFile::open does (mode, sharing, errors), but only
  // a regular file and never through a symbolic link (access_denied).
  std::unique_ptr<DosFile> open_file(const EntryName &entry, std::string_view mode, int share,
                                     DosError *error) const;
  // Renames the entry within this directory to a bare name (no `/`, `\`
  // or `:`, not "." or ".."); fails when the new name exists (in this exact
  // spelling) or is not bare. 0 on success, -1 on failure.
  int rename(const EntryName &entry, std::string_view new_name) const;

  // Settles what a caller's transfer or archive left in this directory:
  // every regular file ends plain (read-write for its owner, at most read
  // for others; never executable, set-user-ID, set-group-ID or sticky), a
  // file whose name is not bare (`..\X`, `C:\X`, `A:B`) is renamed to the
  // part after its last `\` or `:` when that is bare and free, else
  // removed; symbolic links, pipes, sockets and devices are removed (a link
  // itself, never its target). Directories are left alone. One line per
  // change ("renamed ..\X to X", "removed LINK"), for the sysop's log.
  std::vector<std::string> settle_arrivals() const;

  // The directory's descriptor, for host calls the operations above lack.
  [[nodiscard]] int fd() const { return fd_; }

 private:
  explicit HostDir(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether a name can stand as a single entry: not empty, not "." or "..",
// no `/`, `\` or `:`, no control characters.
bool bare_entry_name(std::string_view name);

// find-first/find-next over one directory with a DOS wildcard pattern
// (`*.*` also matches names without a dot), with HostDir's rules for what
// shows. Entries are delivered in byte order of their names. The directory
// part of the pattern is a DOS path; the entries found are acted on through
// dir(), never by their names as DOS paths.
class DosFind {
 public:
  DosFind(const Machine &machine, std::string_view dos_pattern, std::uint8_t attrib);
  ~DosFind();
  std::optional<DosFindEntry> next();  // the first call gives the first match
  // The directory searched; null when it could not be opened.
  [[nodiscard]] const HostDir *dir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Directory and file operations (DOS semantics; 0 on success, -1 on failure).
// dos_remove removes files only; dos_rename fails when the new name exists.
int dos_mkdir(const Machine &machine, std::string_view dos_path);
int dos_chdir(const Machine &machine, std::string_view dos_path);
int dos_remove(const Machine &machine, std::string_view dos_path);
int dos_rename(const Machine &machine, std::string_view from, std::string_view to);
bool dos_exists(const Machine &machine, std::string_view dos_path);
// Whether a file can be made in the directory now: a file is created and
// removed again. Empty when it can; otherwise the system's reason ("create
// a file in /srv/bbs/NODE1: Read-only file system"), for the sysop's log.
std::string dos_write_check(const Machine &machine, std::string_view dos_dir);
std::optional<DosStamp> dos_get_stamp(const Machine &machine, std::string_view dos_path);
bool dos_set_stamp(const Machine &machine, std::string_view dos_path, DosStamp stamp);

// Conversions between DOS stamps and a broken-down local moment.
DosStamp to_dos_stamp(const DosDateTime &t);
DosDateTime from_dos_stamp(DosStamp stamp);

}  // namespace satchel::platform
