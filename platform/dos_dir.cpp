// Directories on the host as DOS shows them: find-first/find-next with DOS
// wildcards, and the DOS directory and file operations.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_text.h"
#include "platform/sysop_log.h"

namespace satchel::platform {
namespace {

// One part (name or extension) of a DOS pattern against the same part of a
// name. As in a DOS directory search, `*` fills the rest of the part (what
// follows it in the part is ignored) and `?` matches any character or the
// blank padding after the end of the name's part.
bool match_part(std::string_view pattern, std::string_view part) {
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char p = pattern[i];
    if (p == '*') {
      return true;
    }
    if (i >= part.size()) {
      if (p == '?') {
        continue;
      }
      return false;
    }
    if (p != '?' && dos_toupper(p) != dos_toupper(part[i])) {
      return false;
    }
  }
  return part.size() <= pattern.size();
}

std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return {name, std::string_view()};
  }
  return {name.substr(0, dot), name.substr(dot + 1)};
}

struct timespec mtime_of(DosStamp stamp, bool *ok) {
  const std::time_t t = dos_stamp_to_time(stamp);
  *ok = t != static_cast<std::time_t>(-1);
  return {t, 0};
}

}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  const auto [pattern_name, pattern_ext] = split_extension(pattern);
  const auto [name_name, name_ext] = split_extension(name);
  return match_part(pattern_name, name_name) && match_part(pattern_ext, name_ext);
}

bool bare_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<HostDir> HostDir::open(const Machine &machine, std::string_view dos_path) {
  const std::string host = host_path(machine, dos_path.empty() ? std::string_view(".") : dos_path);
  const int fd = ::open(host.empty() ? "." : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  return std::unique_ptr<HostDir>(new HostDir(fd));
}

HostDir::~HostDir() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::vector<DosFindEntry> HostDir::find(std::string_view pattern, std::uint8_t attrib) const {
  std::vector<DosFindEntry> entries;
  if (pattern.empty()) {
    return entries;
  }
  // readdir needs a descriptor of its own: closedir closes it, and the
  // position must start at the beginning for every search.
  const int dfd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    return entries;
  }
  DIR *d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return entries;
  }
  while (const dirent *e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!dos_wildcard_match(pattern, name)) {
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // vanished meanwhile
    }
    DosFindEntry entry{EntryName(std::string(name)), 0, 0, {}, false};
    if (S_ISDIR(st.st_mode)) {
      if ((attrib & kAttrDirectory) == 0) {
        continue;
      }
      entry.attrib = kAttrDirectory;
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      entry.attrib = kAttrArchive;
      entry.link = S_ISLNK(st.st_mode);
    } else {
      continue;  // devices, sockets and pipes are no DOS files
    }
    entry.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    entry.stamp = dos_stamp_from_time(st.st_mtim.tv_sec);
    entries.push_back(std::move(entry));
  }
  ::closedir(d);  // closes dfd as well
  std::sort(entries.begin(), entries.end(),
            [](const DosFindEntry &a, const DosFindEntry &b) { return a.name < b.name; });
  return entries;
}

std::optional<DosFindEntry> HostDir::lookup(std::string_view name) const {
  if (!bare_entry_name(name) || name.find_first_of("*?") != std::string_view::npos) {
    return std::nullopt;
  }
  // A pattern without wildcards matches its name in any case; a name
  // without a dot must stay without one.
  std::optional<DosFindEntry> best;
  for (DosFindEntry &e : find(name, 0)) {
    if (!dos_same_name(e.name.text(), name)) {
      continue;  // the pattern rules are looser than the same name
    }
    if (e.name == name) {
      return std::move(e);
    }
    if (!best) {
      best = std::move(e);  // entries come in byte order
    }
  }
  return best;
}

int HostDir::remove(const EntryName &entry) const {
  // Without AT_REMOVEDIR unlinkat never removes a directory, as DOS's
  // delete does not; a symbolic link goes itself, its target stays.
  return ::unlinkat(fd_, entry.text().c_str(), 0) == 0 ? 0 : -1;
}

std::unique_ptr<DosFile> HostDir::open_file(const EntryName &entry, std::string_view mode, int share,
                                            DosError *error) const {
  return DosFile::open_at(fd_, entry.text(), mode, share, error, O_NOFOLLOW, true);
}

int HostDir::rename(const EntryName &entry, std::string_view new_name) const {
  if (!bare_entry_name(new_name)) {
    return -1;
  }
  const std::string target(new_name);
  if (::renameat2(fd_, entry.text().c_str(), fd_, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  struct stat st {};
  if (::fstatat(fd_, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    return -1;
  }
  return ::renameat(fd_, entry.text().c_str(), fd_, target.c_str()) == 0 ? 0 : -1;
}

std::vector<std::string> HostDir::settle_arrivals() const {
  std::vector<std::string> said;
  std::vector<std::string> names;
  const int dfd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    return said;
  }
  DIR *d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return said;
  }
  while (const dirent *e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());

  for (const std::string &name : names) {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      if (::unlinkat(fd_, name.c_str(), 0) == 0) {
        said.push_back("removed " + name);
      }
      continue;
    }
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      struct stat now {};
      if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) &&
          (now.st_mode & 07777) != ((now.st_mode & 0644) | 0600)) {
        ::fchmod(fd, static_cast<mode_t>((now.st_mode & 0644) | 0600));
      }
      ::close(fd);
    }
    if (bare_entry_name(name)) {
      continue;
    }
    const std::size_t cut = name.find_last_of("\\:");
    const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (bare_entry_name(last) && rename(EntryName(name), last) == 0) {
      said.push_back("renamed " + name + " to " + last);
    } else if (::unlinkat(fd_, name.c_str(), 0) == 0) {
      said.push_back("removed " + name);
    }
  }
  return said;
}

struct DosFind::Impl {
  std::unique_ptr<HostDir> dir;
  std::vector<DosFindEntry> entries;
  std::size_t next = 0;
};

DosFind::DosFind(const Machine &machine, std::string_view dos_pattern, std::uint8_t attrib)
    : impl_(std::make_unique<Impl>()) {
  // Directory part and name pattern: the pattern follows the last
  // separator, or the drive's colon.
  std::string text(dos_pattern);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string dir;
  std::string pattern;
  const std::size_t slash = text.rfind('/');
  if (slash != std::string::npos) {
    dir = text.substr(0, slash + 1);
    pattern = text.substr(slash + 1);
  } else if (text.size() >= 2 && text[1] == ':') {
    dir = text.substr(0, 2);
    pattern = text.substr(2);
  } else {
    dir = ".";
    pattern = text;
  }
  if (pattern.empty()) {
    return;
  }
  impl_->dir = HostDir::open(machine, dir);
  if (impl_->dir) {
    impl_->entries = impl_->dir->find(pattern, attrib);
  }
}

DosFind::~DosFind() = default;

std::optional<DosFindEntry> DosFind::next() {
  if (impl_->next >= impl_->entries.size()) {
    return std::nullopt;
  }
  return impl_->entries[impl_->next++];
}

const HostDir *DosFind::dir() const { return impl_->dir.get(); }

int dos_mkdir(const Machine &machine, std::string_view dos_path) {
  return ::mkdir(host_path(machine, dos_path).c_str(), 0777) == 0 ? 0 : -1;
}

std::string dos_write_check(const Machine &machine, std::string_view dos_dir) {
  const std::string dir = absolute_host_path(host_path(machine, dos_dir));
  const std::string probe = dir + "/.satchel-write-check." + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    return SysopLog::reason("create a file in", dir, errno);
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

int dos_chdir(const Machine &machine, std::string_view dos_path) {
  return ::chdir(host_path(machine, dos_path).c_str()) == 0 ? 0 : -1;
}

int dos_remove(const Machine &machine, std::string_view dos_path) {
  // unlink never removes a directory, as DOS's delete does not.
  return ::unlink(host_path(machine, dos_path).c_str()) == 0 ? 0 : -1;
}

int dos_rename(const Machine &machine, std::string_view from, std::string_view to) {
  const std::string source = host_path(machine, from);
  const std::string target = host_path(machine, to);
  // DOS refuses to rename onto an existing name; the host would replace it.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  // A file system without the no-replace flag: check, then rename.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) {
    return -1;
  }
  return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : -1;
}

bool dos_exists(const Machine &machine, std::string_view dos_path) {
  struct stat st {};
  return ::stat(host_path(machine, dos_path).c_str(), &st) == 0;
}

std::optional<DosStamp> dos_get_stamp(const Machine &machine, std::string_view dos_path) {
  struct stat st {};
  if (::stat(host_path(machine, dos_path).c_str(), &st) != 0) {
    return std::nullopt;
  }
  return dos_stamp_from_time(st.st_mtim.tv_sec);
}

bool dos_set_stamp(const Machine &machine, std::string_view dos_path, DosStamp stamp) {
  bool ok = false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, mtime_of(stamp, &ok)};
  if (!ok) {
    return false;
  }
  return ::utimensat(AT_FDCWD, host_path(machine, dos_path).c_str(), times, 0) == 0;
}

}  // namespace satchel::platform
