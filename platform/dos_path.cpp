// DOS paths on the host. The door builds names like C:\BBS\MWORK\USERS.DAT;
// the host may keep the BBS anywhere and in any letter case, so each name is
// mapped through the drive table in the environment and then found on disk
// one component at a time.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_text.h"

namespace satchel::platform {
namespace {

std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty()) {
    return name;
  }
  if (dir.back() == '/') {
    return dir + name;
  }
  return dir + "/" + name;
}

// The name under which `name` exists in `dir` ("" = the current directory),
// or nothing. An exact match wins; otherwise the case-insensitive match
// first in byte order, so that the choice does not depend on the order in
// which the directory happens to list its entries.
std::optional<std::string> find_in_directory(const std::string &dir, const std::string &name) {
  struct stat st {};
  if (::lstat(join(dir, name).c_str(), &st) == 0) {
    return name;
  }
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent *e = ::readdir(d)) {
    const std::string_view entry = e->d_name;
    if (dos_same_name(entry, name) && (!best || entry < *best)) {
      best = std::string(entry);
    }
  }
  ::closedir(d);
  return best;
}

std::string assemble(const std::string &root, const std::vector<std::string> &parts) {
  std::string out = root;
  for (const std::string &p : parts) {
    out = join(out, p);
  }
  return out;
}

}  // namespace

namespace {

// A DOS path split for the host: slashes for backslashes, and the part taken
// as it stands (a mapped drive's directory, the host root, or nothing for a
// relative path) apart from the rest.
struct SplitPath {
  std::string root;
  std::string path;
};

SplitPath split_path(const Machine &machine, std::string_view dos_path) {
  SplitPath out{{}, std::string(dos_path)};
  std::string &path = out.path;
  for (char &c : path) {
    if (c == '\\') {
      c = '/';
    }
  }
  const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (has_drive) {
    const char letter = static_cast<char>(path[0] & ~0x20);
    const auto mapped = machine.env.get(std::string("SATCHEL_DRIVE_") + letter);
    out.root = mapped && !mapped->empty() ? *mapped : "/";
    while (out.root.size() > 1 && out.root.back() == '/') {
      out.root.pop_back();
    }
    path.erase(0, 2);
  } else if (!path.empty() && path[0] == '/') {
    out.root = "/";
  }
  return out;
}

// The host path when every component is taken as written; nothing for a
// path with "..", which is taken lexically, whereas the host would follow a
// link, and for a path with no components.
std::optional<std::string> as_written(const SplitPath &split) {
  std::vector<std::string> exact;
  const std::string &path = split.path;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part == "..") {
      return std::nullopt;
    }
    if (!part.empty() && part != ".") {
      exact.push_back(std::move(part));
    }
  }
  if (exact.empty()) {
    return std::nullopt;
  }
  return assemble(split.root, exact);
}

}  // namespace

std::optional<std::string> host_path_as_written(const Machine &machine, std::string_view dos_path) {
  return as_written(split_path(machine, dos_path));
}

std::string host_path(const Machine &machine, std::string_view dos_path) {
  const SplitPath split = split_path(machine, dos_path);
  const std::string &root = split.root;
  const std::string &path = split.path;
  const bool rooted = !root.empty();

  // Most names are written just as they lie on disk. When the whole path
  // exists as written, every component is its own exact match, so one look
  // answers what a search component by component would.
  if (const auto candidate = as_written(split)) {
    struct stat st {};
    if (::lstat(candidate->c_str(), &st) == 0) {
      return *candidate;
    }
  }

  std::vector<std::string> parts;
  std::vector<bool> found;     // per part: it exists on disk under that name
  std::size_t unresolved = 0;  // once a part is missing, nothing below it is searched
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        if (!found.back()) {
          --unresolved;
        }
        parts.pop_back();
        found.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        found.push_back(true);
      }
      continue;
    }
    std::optional<std::string> on_disk;
    if (unresolved == 0) {
      on_disk = find_in_directory(assemble(root, parts), part);
    }
    parts.push_back(on_disk.value_or(part));
    found.push_back(on_disk.has_value());
    if (!on_disk) {
      ++unresolved;
    }
  }

  if (parts.empty()) {
    if (rooted) {
      return root;
    }
    return dos_path.empty() ? std::string() : std::string(".");
  }
  return assemble(root, parts);
}

std::uint8_t share_install_check(const Machine &) { return 0xFF; }

}  // namespace satchel::platform
