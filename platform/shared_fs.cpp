// Recognising a network file system whose caches are not coherent under
// locks (see shared_fs.h).
#include "platform/shared_fs.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace satchel::platform {
namespace {

// mountinfo escapes blanks and backslashes in paths as octal (\040).
std::string unescape(const std::string &field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool contains_path(const std::string &point, const std::string &path) {
  if (point == "/") {
    return true;
  }
  return path.compare(0, point.size(), point) == 0 &&
         (path.size() == point.size() || path[point.size()] == '/');
}

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

MountInfo mount_of(const std::string &mountinfo, const std::string &host_path) {
  MountInfo best;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root point options [optional...] - type source super
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) {
      w.push_back(word);
    }
    std::size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") {
      ++dash;
    }
    if (w.size() < 5 || dash + 1 >= w.size()) {
      continue;
    }
    const std::string point = unescape(w[4]);
    // A later mount on the same point hides the earlier one.
    if (contains_path(point, host_path) && point.size() >= best.point.size()) {
      best = {point, w[dash + 1]};
    }
  }
  return best;
}

namespace {

// The mount options of a client's command line that it lacks, as a list.
// Direct I/O keeps file data out of the kernel's page cache; without the
// attribute and entry caches a node sees the length and the names other
// nodes gave files at once.
std::string missing_mount_options(const std::string &cmdline) {
  static const struct {
    const char *argument;
    const char *option;
  } mount_options[] = {
      {"--direct-io-mode=enable", "direct-io-mode=enable"},
      {"--attribute-timeout=0 ", "attribute-timeout=0"},
      {"--entry-timeout=0 ", "entry-timeout=0"},
  };
  std::string missing;
  for (const auto &o : mount_options) {
    if ((cmdline + " ").find(o.argument) == std::string::npos) {
      missing += std::string(missing.empty() ? "" : ", ") + o.option;
    }
  }
  return missing;
}

// The client-side caches of data and attributes that are on, by the
// translator each option loads into the client's graph, as a list.
std::string caches_on(const std::string &mount_point) {
  static const struct {
    const char *translator;
    const char *option;
  } caches[] = {
      {"-write-behind", "performance.write-behind"}, {"-read-ahead", "performance.read-ahead"},
      {"-io-cache", "performance.io-cache"},         {"-quick-read", "performance.quick-read"},
      {"-md-cache", "performance.stat-prefetch"},    {"-open-behind", "performance.open-behind"},
  };
  DIR *d = ::opendir((mount_point + "/.meta/graphs/active").c_str());
  if (d == nullptr) {
    return "(the client's graph cannot be read)";
  }
  std::string on;
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    for (const auto &c : caches) {
      const std::string suffix = c.translator;
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        on += std::string(on.empty() ? "" : ", ") + c.option;
      }
    }
  }
  ::closedir(d);
  return on;
}

}  // namespace

std::string glusterfs_missing(const std::string &mount_point) {
  std::string missing = missing_mount_options(file_text(mount_point + "/.meta/cmdline"));
  if (!missing.empty()) {
    missing = "the mount options " + missing;
  }
  const std::string on = caches_on(mount_point);
  if (!on.empty()) {
    missing += std::string(missing.empty() ? "" : "; ") + "the volume options off: " + on;
  }
  return missing;
}

std::string incoherent_mount(const std::string &host_dir) {
  char *real = ::realpath(host_dir.c_str(), nullptr);
  if (real == nullptr) {
    return {};  // what does not exist is reported where it is opened
  }
  const std::string path = real;
  std::free(real);
  const MountInfo mount = mount_of(file_text("/proc/self/mountinfo"), path);
  if (mount.fs_type != "fuse.glusterfs") {
    return {};
  }
  const std::string missing = glusterfs_missing(mount.point);
  if (missing.empty()) {
    return {};
  }
  return "GlusterFS at " + mount.point +
         " keeps caches across locks, so nodes on other machines would lose " + "messages; it needs " +
         missing;
}

}  // namespace satchel::platform
