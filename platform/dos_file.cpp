// DOS file handles on the host: sharing modes that exclude other nodes,
// region locks, and buffered streams in text or binary mode.
//
// Sharing modes. DOS refuses an open whose access another open's sharing
// mode denies, and an open whose sharing mode denies an access another open
// already has. Every node of the BBS is a separate process, possibly on
// another machine over a network file system, so the rule is kept in the
// file's lock table, where every process sees it. Four sentinel bytes far
// beyond any data offset stand for the two accesses and the two denials:
//
//   kHasRead / kHasWrite    shared lock held by every open with that access
//   kDenyReadByte / kDenyWriteByte  shared lock held by every open denying it
//
// An opener first takes its own shared locks, then probes with an exclusive
// test lock (F_OFD_GETLK) whether any other open holds the byte that would
// conflict: a writer probes the deny-write byte, a deny-write opener probes
// the has-write byte, and so on. Setting before checking means that two
// openers racing each other may both fail (and retry), but can never both
// succeed when they exclude each other.
//
// The locks are open-file-description locks (F_OFD_*), not classic POSIX
// process locks, for two reasons: a process lock belongs to the process, so
// closing *any* descriptor of the file (a second DosFile on the same file,
// a library that opens and closes it) would silently drop every lock the
// process holds on it; and process locks never conflict within one process,
// so two DosFiles of the same door would not exclude each other. An OFD lock
// belongs to the open itself and goes away only when that open is closed.
// Descriptors are opened close-on-exec, so a child program never inherits an
// open (and with it the locks) of the door.
//
// Region locks (INT 21h 5Ch) are OFD locks on the real bytes, below 4 GiB
// plus a 32-bit length, which never reach the sentinels at 1 TiB (well below
// the largest offset ext4 and other host file systems accept for locks).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos_file.h"
#include "platform/sysop_log.h"

namespace satchel::platform {
namespace {

constexpr off_t kSentinelBase = off_t{1} << 40;
constexpr off_t kHasRead = kSentinelBase + 0;
constexpr off_t kHasWrite = kSentinelBase + 1;
constexpr off_t kDenyReadByte = kSentinelBase + 2;
constexpr off_t kDenyWriteByte = kSentinelBase + 3;

constexpr std::size_t kBufferSize = 8192;
constexpr char kCtrlZ = 0x1A;

struct OpenMode {
  bool read = false;
  bool write = false;
  bool append = false;
  bool create = false;
  bool truncate = false;
  bool text = true;
};

std::optional<OpenMode> parse_mode(std::string_view mode) {
  if (mode.empty()) {
    return std::nullopt;
  }
  OpenMode m;
  switch (mode[0]) {
    case 'r': m.read = true; break;
    case 'w': m.write = m.create = m.truncate = true; break;
    case 'a': m.write = m.create = m.append = true; break;
    default: return std::nullopt;
  }
  bool plus = false;
  bool kind = false;
  for (const char c : mode.substr(1)) {
    if (c == '+' && !plus) {
      plus = true;
      m.read = m.write = true;
    } else if ((c == 'b' || c == 't') && !kind) {
      kind = true;
      m.text = c == 't';
    } else {
      return std::nullopt;
    }
  }
  return m;
}

struct Sharing {
  bool deny_read = false;
  bool deny_write = false;
};

std::optional<Sharing> parse_share(int share) {
  switch (share & 0x70) {
    case kShareCompat:  // a plain open: deny-none, see dos_file.h
    case kDenyNone: return Sharing{};
    case kDenyAll: return Sharing{true, true};
    case kDenyWrite: return Sharing{false, true};
    case kDenyRead: return Sharing{true, false};
    default: return std::nullopt;
  }
}

bool is_directory(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string &last_failure() {
  static std::string text;
  return text;
}

int &last_failure_errno() {
  static int err = 0;
  return err;
}

void note_host_failure(std::string text, int err = 0) {
  last_failure() = std::move(text);
  last_failure_errno() = err;
}

void note_host_failure(std::string_view op, const std::string &path, int err) {
  note_host_failure(SysopLog::reason(op, absolute_host_path(path), err), err);
}

DosError error_of_open(int err, const std::string &path) {
  switch (err) {
    case ENOENT: {
      // DOS tells a missing file from a missing directory on the way.
      const std::size_t slash = path.rfind('/');
      const std::string dir = slash == std::string::npos ? std::string(".")
                              : slash == 0               ? std::string("/")
                                                         : path.substr(0, slash);
      return is_directory(dir) ? DosError::file_not_found : DosError::path_not_found;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosError::path_not_found;
    case EMFILE:
    case ENFILE: return DosError::too_many_open_files;
    default:  // EACCES, EPERM, EROFS, EISDIR, ...
      return DosError::access_denied;
  }
}

bool ofd_lock(int fd, short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when an open description other than fd's holds a lock on any of the
// `count` bytes from `byte` (an open's own locks never conflict with its
// probe). A probe that cannot be made counts as a conflict.
bool held_elsewhere(int fd, off_t byte, off_t count) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = count;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    return true;
  }
  return fl.l_type != F_UNLCK;
}

// The sentinel bytes an open claims or checks, as a mask of their offsets
// from kSentinelBase (bit 0 = kHasRead ... bit 3 = kDenyWriteByte). Each run
// of neighbouring bytes is one call to the host: the same bytes as one call
// a byte, for fewer calls on every open.
template <typename Each>
bool for_each_run(unsigned mask, Each each) {
  for (unsigned bit = 0; bit < 4;) {
    if ((mask & (1u << bit)) == 0) {
      ++bit;
      continue;
    }
    unsigned end = bit;
    while (end < 4 && (mask & (1u << end)) != 0) {
      ++end;
    }
    if (!each(kSentinelBase + static_cast<off_t>(bit), static_cast<off_t>(end - bit))) {
      return false;
    }
    bit = end;
  }
  return true;
}

constexpr unsigned sentinel_bit(off_t byte) { return 1u << static_cast<unsigned>(byte - kSentinelBase); }

// Announces this open's access and denials, then checks them against every
// other open of the file.
DosError claim_sharing(int fd, const OpenMode &mode, const Sharing &sharing) {
  const unsigned claims = (mode.read ? sentinel_bit(kHasRead) : 0u) |
                          (mode.write ? sentinel_bit(kHasWrite) : 0u) |
                          (sharing.deny_read ? sentinel_bit(kDenyReadByte) : 0u) |
                          (sharing.deny_write ? sentinel_bit(kDenyWriteByte) : 0u);
  const bool claimed =
      for_each_run(claims, [fd](off_t byte, off_t count) { return ofd_lock(fd, F_RDLCK, byte, count); });
  if (!claimed) {
    // Nobody takes an exclusive lock there, so only a foreign program or
    // a file system without locks can refuse this.
    return errno == EAGAIN || errno == EACCES ? DosError::sharing_violation : DosError::access_denied;
  }
  const unsigned checks =
      (mode.read ? sentinel_bit(kDenyReadByte) : 0u) | (mode.write ? sentinel_bit(kDenyWriteByte) : 0u) |
      (sharing.deny_read ? sentinel_bit(kHasRead) : 0u) | (sharing.deny_write ? sentinel_bit(kHasWrite) : 0u);
  const bool clear =
      for_each_run(checks, [fd](off_t byte, off_t count) { return !held_elsewhere(fd, byte, count); });
  return clear ? DosError::none : DosError::sharing_violation;
}

bool write_all(int fd, const char *data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Positioned transfers at `offset`: the stream keeps its own position, so a
// seek costs no call to the host and a record is one call, not two.
bool pwrite_all(int fd, const char *data, std::size_t n, off_t offset, std::size_t &written) {
  written = 0;
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
    written += static_cast<std::size_t>(w);
  }
  return true;
}

ssize_t read_at(int fd, char *data, std::size_t n, off_t offset, bool positioned) {
  for (;;) {
    const ssize_t r = positioned ? ::pread(fd, data, n, offset) : ::read(fd, data, n);
    if (r >= 0 || errno != EINTR) {
      return r;
    }
  }
}

}  // namespace

std::string absolute_host_path(const std::string &path) {
  if (!path.empty() && path[0] == '/') {
    return path;
  }
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) {
    return path;
  }
  std::string out = here;
  std::string_view rest = path;
  while (rest.starts_with("./")) {
    rest.remove_prefix(2);
  }
  if (rest.empty() || rest == ".") {
    return out;
  }
  return out + (out == "/" ? "" : "/") + std::string(rest);
}

namespace {

// Every open stream of the process, so that the program's end can write out
// what they still hold, as the run-time library's exit does: the end may
// come through a fatal error deep inside an operation, past every owner's
// own close.
std::vector<DosFile::Impl *> &open_streams() {
  static std::vector<DosFile::Impl *> streams;
  return streams;
}

}  // namespace

struct DosFile::Impl {
  int fd = -1;
  bool can_read = false;
  bool can_write = false;
  bool append = false;
  bool text = true;
  bool writable_fd = false;
  // A regular file is read and written at the stream's own position
  // (fd_off) with positioned transfers; anything else (a device, a pipe)
  // through the descriptor's offset, moved by lseek.
  bool positioned = false;
  // The test machine's disk, when it has one.
  std::shared_ptr<DiskFaults> faults;
  // The host path it was opened by, for the sysop's log.
  std::string host_name;

  // One buffer serves reading or writing, never both at once.
  enum class State { idle, reading, writing };
  State state = State::idle;
  std::vector<char> buf = std::vector<char>(kBufferSize);
  std::size_t rpos = 0;      // reading: next byte to deliver
  std::size_t rlen = 0;      // reading: bytes in buf
  std::size_t wlen = 0;      // writing: bytes waiting in buf
  mutable off_t fd_off = 0;  // where the next transfer with the file happens
  // A positioned stream that appended: the descriptor's offset (the end as
  // the last write left it) stands for fd_off, taken from the host when a
  // position is wanted, not after every write.
  mutable bool off_at_fd = false;

  bool at_eof = false;
  bool failed = false;

  // A stamp set on the handle, and whether the file was written since: then
  // close puts the stamp back after its last write.
  std::optional<DosStamp> stamp;
  bool written_since_stamp = false;

  struct Region {
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::vector<Region> regions;

  [[nodiscard]] bool open() const { return fd >= 0; }

  off_t offset() const {
    if (off_at_fd) {
      off_at_fd = false;
      fd_off = std::max<off_t>(::lseek(fd, 0, SEEK_CUR), 0);
    }
    return fd_off;
  }

  // The stream position: the raw byte offset in the file.
  off_t position() const {
    switch (state) {
      case State::reading: return offset() - static_cast<off_t>(rlen - rpos);
      case State::writing: return offset() + static_cast<off_t>(wlen);
      case State::idle: break;
    }
    return offset();
  }

  bool flush_output() {
    if (state != State::writing) {
      return true;
    }
    const std::size_t n = wlen;
    wlen = 0;
    state = State::idle;
    if (n == 0) {
      return true;
    }
    return write_out(buf.data(), n);
  }

  // Writes straight to the file. A positioned write moves the stream by what
  // it wrote, even when it failed half-way. An append write lands at the end
  // wherever the offset was, so the offset is taken back from the host; so
  // it is for a file that is not positioned.
  bool write_out(const char *data, std::size_t n) {
    written_since_stamp = true;
    const std::size_t fits = faults ? disk_takes(n) : n;
    if (fits < n) {
      write_raw(data, fits);
      errno = ENOSPC;
      failed = true;
      note_host_failure(SysopLog::reason("write", host_name, ENOSPC), ENOSPC);
      return false;
    }
    if (!write_raw(data, n)) {
      note_host_failure(SysopLog::reason("write", host_name, errno), errno);
      return false;
    }
    return true;
  }

  // The test machine's disk sees each write first: it is counted and
  // announced, and cut short where the disk's room ends. Only what grows
  // the file takes room; bytes written over bytes the file already has
  // take none. How many of the n bytes the disk takes.
  std::size_t disk_takes(std::size_t n) {
    ++faults->writes;
    if (faults->before_write) {
      faults->before_write(faults->writes, n);
    }
    if (faults->room < 0) {
      return n;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      return 0;
    }
    const off_t at = append ? st.st_size : positioned ? fd_off : ::lseek(fd, 0, SEEK_CUR);
    const std::size_t inside = at >= st.st_size ? 0 : std::min(n, static_cast<std::size_t>(st.st_size - at));
    const std::size_t fits = inside + std::min(n - inside, static_cast<std::size_t>(faults->room));
    faults->room -= static_cast<std::int64_t>(fits - inside);
    return fits;
  }

  bool write_raw(const char *data, std::size_t n) {
    if (positioned && !append) {
      std::size_t written = 0;
      const bool ok = pwrite_all(fd, data, n, fd_off, written);
      fd_off += static_cast<off_t>(written);
      if (!ok) {
        failed = true;
      }
      return ok;
    }
    const bool ok = write_all(fd, data, n);
    if (positioned) {
      off_at_fd = true;
      if (!ok) {
        failed = true;
      }
      return ok;
    }
    fd_off = ::lseek(fd, 0, SEEK_CUR);
    if (!ok || fd_off < 0) {
      fd_off = std::max<off_t>(fd_off, 0);
      failed = true;
      return false;
    }
    return true;
  }

  // Leaves the buffer empty with the descriptor at the stream position.
  bool settle() {
    if (state == State::writing) {
      return flush_output();
    }
    if (state == State::reading) {
      const off_t pos = position();
      state = State::idle;
      if (rpos != rlen) {
        if (!positioned && ::lseek(fd, pos, SEEK_SET) < 0) {
          failed = true;
          rpos = rlen = 0;
          return false;
        }
        fd_off = pos;
      }
      rpos = rlen = 0;
    }
    return true;
  }

  bool begin_read() {
    if (!open() || !can_read) {
      failed = true;
      return false;
    }
    if (state == State::writing && !flush_output()) {
      return false;
    }
    if (state == State::idle) {
      state = State::reading;
      rpos = rlen = 0;
    }
    return true;
  }

  bool begin_write() {
    if (!open() || !can_write) {
      failed = true;
      return false;
    }
    if (state == State::reading && !settle()) {
      return false;
    }
    state = State::writing;
    return true;
  }

  // Refills an empty read buffer; false at the end of the file or on error.
  bool fill() {
    const ssize_t r = read_at(fd, buf.data(), buf.size(), offset(), positioned);
    if (r < 0) {
      failed = true;
      return false;
    }
    if (r == 0) {
      at_eof = true;
      return false;
    }
    rpos = 0;
    rlen = static_cast<std::size_t>(r);
    fd_off += r;
    at_eof = false;  // the file has grown since the end was met
    return true;
  }

  int raw_peek() {
    if (!begin_read()) {
      return -1;
    }
    if (rpos == rlen && !fill()) {
      return -1;
    }
    return static_cast<unsigned char>(buf[rpos]);
  }

  int raw_get() {
    const int c = raw_peek();
    if (c >= 0) {
      ++rpos;
    }
    return c;
  }

  // One character in text mode: CR LF comes as LF, Ctrl-Z ends the file
  // (and stays unread, so every later read ends there too).
  int text_get() {
    const int c = raw_peek();
    if (c < 0) {
      return c;
    }
    if (c == kCtrlZ) {
      at_eof = true;
      return -1;
    }
    ++rpos;
    if (c == '\r') {
      // Looking for the LF must not mark the end yet: the CR comes first.
      const bool was_eof = at_eof;
      const int next = raw_peek();
      if (next == '\n') {
        ++rpos;
        return '\n';
      }
      if (next < 0) {
        at_eof = was_eof;
      }
    }
    return c;
  }

  int get() { return text ? text_get() : raw_get(); }

  // Queues bytes for writing; false when the file refused them.
  bool put_bytes(const char *data, std::size_t n) {
    if (n >= buf.size()) {
      if (!flush_output()) {
        return false;
      }
      if (!write_out(data, n)) {
        return false;
      }
      state = State::writing;
      return true;
    }
    if (wlen + n > buf.size()) {
      if (!flush_output()) {
        return false;
      }
      state = State::writing;
    }
    std::memcpy(buf.data() + wlen, data, n);
    wlen += n;
    return true;
  }

  bool put_text(const char *data, std::size_t n) {
    while (n > 0) {
      if (wlen + 2 > buf.size()) {
        if (!flush_output()) {
          return false;
        }
        state = State::writing;
      }
      if (*data == '\n') {
        buf[wlen++] = '\r';
      }
      buf[wlen++] = *data++;
      --n;
    }
    return true;
  }

  // Writes a caller's bytes in the stream's mode. While a region lock is
  // held the data goes to the file at once (see lock()).
  bool put(const char *data, std::size_t n) {
    if (!begin_write()) {
      return false;
    }
    const bool ok = text ? put_text(data, n) : put_bytes(data, n);
    if (!ok) {
      return false;
    }
    return regions.empty() || flush_output();
  }
};

std::unique_ptr<DosFile> DosFile::open(const Machine &machine, std::string_view dos_path,
                                       std::string_view mode_text, int share, DosError *error) {
  std::unique_ptr<DosFile> file;
  // A file that exists as its name is written opens at the first try: the
  // open itself is the look on disk. Only what is missing under that name is
  // looked for in other letter cases, and an open that creates always looks
  // first, so that it never makes a second file beside one in another case.
  const auto mode = parse_mode(mode_text);
  const auto written = mode && !mode->create ? host_path_as_written(machine, dos_path) : std::nullopt;
  if (written) {
    DosError first = DosError::none;
    file = open_at(AT_FDCWD, *written, mode_text, share, &first, 0, false);
    if (!file && first != DosError::file_not_found && first != DosError::path_not_found) {
      if (error != nullptr) {
        *error = first;
      }
      return nullptr;
    }
  }
  if (!file) {
    file = open_at(AT_FDCWD, host_path(machine, dos_path), mode_text, share, error, 0, false);
  }
  if (file) {
    file->impl_->faults = machine.disk_faults;
  }
  return file;
}

std::unique_ptr<DosFile> DosFile::open_at(int dirfd, const std::string &path, std::string_view mode_text,
                                          int share, DosError *error, int extra_flags, bool regular_only) {
  DosError dummy = DosError::none;
  DosError &result = error != nullptr ? *error : dummy;
  const auto mode = parse_mode(mode_text);
  const auto sharing = parse_share(share);
  if (!mode || !sharing) {
    result = DosError::access_denied;
    return nullptr;
  }

  // The shared locks that announce an open need a descriptor open for
  // reading, so every write mode opens read-write and the stream keeps to
  // its mode. A host file we may write but not read therefore cannot be
  // opened for writing: such an open could not show its access to other
  // nodes, and DOS has no write-only files, so it is refused (access
  // denied) rather than opened without the sharing rules.
  int flags = O_CLOEXEC | O_NOCTTY | (mode->write ? O_RDWR : O_RDONLY) | extra_flags;
  if (mode->create) {
    flags |= O_CREAT;
  }
  if (mode->append) {
    flags |= O_APPEND;
  }
  // A pipe or device among the entries of a directory must not hold the
  // open; the descriptor goes back to blocking once it is known to be a file.
  if (regular_only) {
    flags |= O_NONBLOCK;
  }
  // No O_TRUNC: a "w" open must not cut a file that another node holds
  // deny-write; it is truncated below, once the sharing check has passed.
  const int fd = ::openat(dirfd, path.c_str(), flags, 0666);
  if (fd < 0) {
    note_host_failure("open", path, errno);
    result = dirfd == AT_FDCWD ? error_of_open(errno, path)
             : errno == ENOENT ? DosError::file_not_found
             : errno == ELOOP  ? DosError::access_denied  // a symbolic link
                               : error_of_open(errno, path);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode))) {
    ::close(fd);
    note_host_failure("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    result = DosError::access_denied;
    return nullptr;
  }
  if (regular_only) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  const DosError share_error = claim_sharing(fd, *mode, *sharing);
  if (share_error != DosError::none) {
    ::close(fd);  // drops every lock this open took
    if (share_error == DosError::sharing_violation) {
      note_host_failure(std::string("open ") + absolute_host_path(path) + ": held by another program");
    } else {
      note_host_failure("lock", path, errno);
    }
    result = share_error;
    return nullptr;
  }
  if (mode->truncate && ::ftruncate(fd, 0) != 0) {
    note_host_failure("truncate", path, errno);
    ::close(fd);
    result = DosError::access_denied;
    return nullptr;
  }

  std::unique_ptr<DosFile> file(new DosFile());
  file->impl_ = std::make_unique<Impl>();
  Impl &f = *file->impl_;
  f.fd = fd;
  f.can_read = mode->read;
  f.can_write = mode->write;
  f.append = mode->append;
  f.text = mode->text;
  f.writable_fd = mode->write;
  f.positioned = S_ISREG(st.st_mode);
  f.host_name = absolute_host_path(path);
  open_streams().push_back(&f);
  note_host_failure({}, 0);
  if (mode->append) {
    f.fd_off = ::lseek(fd, 0, SEEK_END);
    if (f.fd_off < 0) {
      f.fd_off = 0;
      f.failed = true;
    }
  }
  result = DosError::none;
  return file;
}

const std::string &last_host_failure() { return last_failure(); }

bool last_host_failure_lasts() {
  switch (last_failure_errno()) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    // A write past the file-size limit (SIGXFSZ is ignored): as a full
    // disk, no retry mends it.
    case EFBIG:
    case EDQUOT:
    case ENOENT:
    case ENOTDIR:
    case EISDIR: return true;
    default: return false;
  }
}

const std::string &DosFile::host_name() const { return impl_->host_name; }

void flush_all_files() {
  for (DosFile::Impl *f : open_streams()) {
    f->flush_output();
  }
}

DosFile::~DosFile() {
  if (impl_ && impl_->open()) {
    close();
  }
}

std::size_t DosFile::read(void *buffer, std::size_t size, std::size_t count) {
  Impl &f = *impl_;
  if (size == 0 || count == 0) {
    return 0;
  }
  if (count > SIZE_MAX / size) {
    f.failed = true;
    return 0;
  }
  const std::size_t total = size * count;
  char *out = static_cast<char *>(buffer);
  std::size_t done = 0;
  if (f.text) {
    while (done < total) {
      const int c = f.text_get();
      if (c < 0) {
        break;
      }
      out[done++] = static_cast<char>(c);
    }
    return done / size;
  }
  while (done < total && f.begin_read()) {
    if (f.rpos < f.rlen) {
      const std::size_t n = std::min(total - done, f.rlen - f.rpos);
      std::memcpy(out + done, f.buf.data() + f.rpos, n);
      f.rpos += n;
      done += n;
      continue;
    }
    if (total - done >= f.buf.size() || !f.regions.empty()) {
      // Large reads go straight into the caller's buffer, and so do reads
      // under a region lock: the next lock drops the buffer anyway, so
      // reading ahead of a record would only cost time.
      const ssize_t r = read_at(f.fd, out + done, total - done, f.offset(), f.positioned);
      if (r < 0) {
        f.failed = true;
        break;
      }
      if (r == 0) {
        f.at_eof = true;
        break;
      }
      f.fd_off += r;
      f.at_eof = false;
      done += static_cast<std::size_t>(r);
      continue;
    }
    if (!f.fill()) {
      break;
    }
  }
  return done / size;
}

std::size_t DosFile::write(const void *buffer, std::size_t size, std::size_t count) {
  Impl &f = *impl_;
  if (size == 0 || count == 0) {
    return 0;
  }
  if (count > SIZE_MAX / size) {
    f.failed = true;
    return 0;
  }
  // A failure reports nothing written, so that a caller never takes a
  // record as stored when the file refused part of it.
  return f.put(static_cast<const char *>(buffer), size * count) ? count : 0;
}

int DosFile::getc() { return impl_->get(); }

char *DosFile::gets(char *buffer, int limit) {
  Impl &f = *impl_;
  if (buffer == nullptr || limit <= 0) {
    return nullptr;
  }
  const bool failed_before = f.failed;
  f.failed = false;
  int stored = 0;
  while (stored < limit - 1) {
    const int c = f.get();
    if (c < 0) {
      break;
    }
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  const bool failed_now = f.failed;
  f.failed = failed_before || failed_now;
  if (failed_now || (stored == 0 && limit > 1)) {
    return nullptr;
  }
  buffer[stored] = '\0';
  return buffer;
}

int DosFile::puts(const char *text) {
  if (text == nullptr) {
    return -1;
  }
  return impl_->put(text, std::strlen(text)) ? 0 : -1;
}

int DosFile::vprintf(const char *format, std::va_list args) {
  if (format == nullptr) {
    return -1;
  }
  char small[1024];
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    impl_->failed = true;
    return -1;
  }
  bool ok = false;
  if (static_cast<std::size_t>(n) < sizeof small) {
    ok = impl_->put(small, static_cast<std::size_t>(n));
  } else {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    ok = impl_->put(big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return ok ? n : -1;
}

int DosFile::seek(std::int64_t offset, int whence) {
  Impl &f = *impl_;
  if (!f.open()) {
    return -1;
  }
  off_t base = 0;
  switch (whence) {
    case SEEK_SET: break;
    case SEEK_CUR:
      if (f.state == Impl::State::writing && f.append && !f.flush_output()) {
        return -1;
      }
      base = f.position();
      break;
    case SEEK_END: {
      if (!f.flush_output()) {
        return -1;
      }
      struct stat st {};
      if (::fstat(f.fd, &st) != 0) {
        return -1;
      }
      base = st.st_size;
      break;
    }
    default: return -1;
  }
  off_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    return -1;
  }
  // The read buffer is always dropped, so a record read again after a seek
  // comes fresh from the file, as another node may have changed it.
  if (!f.settle()) {
    return -1;
  }
  if (!f.positioned && ::lseek(f.fd, target, SEEK_SET) < 0) {
    f.failed = true;
    return -1;
  }
  f.fd_off = target;
  f.off_at_fd = false;
  f.at_eof = false;
  return 0;
}

std::int64_t DosFile::tell() {
  Impl &f = *impl_;
  if (!f.open()) {
    return -1;
  }
  if (f.append && f.state == Impl::State::writing && !f.flush_output()) {
    return -1;
  }
  return f.position();
}

std::int64_t DosFile::length() {
  Impl &f = *impl_;
  if (!f.open() || !f.flush_output()) {
    return -1;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    return -1;
  }
  return st.st_size;
}

int DosFile::flush() {
  Impl &f = *impl_;
  if (!f.open()) {
    return -1;
  }
  return f.settle() ? 0 : -1;
}

bool DosFile::eof() const { return impl_->at_eof; }

bool DosFile::error() const { return impl_->failed; }

DosError DosFile::lock(std::uint32_t offset, std::uint32_t length) {
  Impl &f = *impl_;
  if (!f.open()) {
    return DosError::invalid_handle;
  }
  if (length == 0) {
    return DosError::none;  // a length of 0 would mean "to the end" to the host
  }
  const std::uint64_t end = std::uint64_t{offset} + length;
  for (const auto &r : f.regions) {
    if (offset < std::uint64_t{r.offset} + r.length && r.offset < end) {
      return DosError::lock_violation;
    }
  }
  // Pending output goes out and buffered input is dropped, so the transfer
  // under the lock works on the file as it is now.
  if (!f.settle()) {
    return DosError::lock_violation;
  }
  if (!ofd_lock(f.fd, f.writable_fd ? F_WRLCK : F_RDLCK, static_cast<off_t>(offset),
                static_cast<off_t>(length))) {
    return DosError::lock_violation;
  }
  f.regions.push_back({offset, length});
  return DosError::none;
}

DosError DosFile::unlock(std::uint32_t offset, std::uint32_t length) {
  Impl &f = *impl_;
  if (!f.open()) {
    return DosError::invalid_handle;
  }
  if (length == 0) {
    return DosError::none;
  }
  const auto it = std::find_if(f.regions.begin(), f.regions.end(), [&](const Impl::Region &r) {
    return r.offset == offset && r.length == length;
  });
  if (it == f.regions.end()) {
    return DosError::lock_violation;
  }
  // Anything still buffered reaches the file while the region is held.
  f.flush_output();
  ofd_lock(f.fd, F_UNLCK, static_cast<off_t>(offset), static_cast<off_t>(length));
  f.regions.erase(it);
  return DosError::none;
}

DosStamp DosFile::get_stamp() {
  Impl &f = *impl_;
  struct stat st {};
  if (!f.open() || !f.flush_output() || ::fstat(f.fd, &st) != 0) {
    return DosStamp{};
  }
  return dos_stamp_from_time(st.st_mtim.tv_sec);
}

bool DosFile::set_stamp(DosStamp stamp) {
  Impl &f = *impl_;
  if (!f.open() || !f.flush_output()) {
    return false;
  }
  const std::time_t t = dos_stamp_to_time(stamp);
  if (t == static_cast<std::time_t>(-1)) {
    return false;
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  if (::futimens(f.fd, times) != 0) {
    return false;
  }
  f.stamp = stamp;
  f.written_since_stamp = false;
  return true;
}

int DosFile::close() {
  Impl &f = *impl_;
  if (!f.open()) {
    return -1;
  }
  bool ok = f.flush_output();
  if (f.stamp && f.written_since_stamp) {
    // Written after the stamp was set: the stamp still holds at close.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {dos_stamp_to_time(*f.stamp), 0}};
    ok = ::futimens(f.fd, times) == 0 && ok;
  }
  // Closing the only descriptor of this open releases its sharing and
  // region locks.
  ok = ::close(f.fd) == 0 && ok;
  f.fd = -1;
  auto &streams = open_streams();
  streams.erase(std::remove(streams.begin(), streams.end(), &f), streams.end());
  f.regions.clear();
  f.state = Impl::State::idle;
  return ok ? 0 : -1;
}

}  // namespace satchel::platform
