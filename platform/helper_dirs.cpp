/*
 * Builds the ordered list of helper directories from the sysop's setting and the running program's
 * place. Candidates pass through one filter that drops empty, relative and repeated entries, so
 * the first mention of a directory fixes its position.
 */
#include "platform/helper_dirs.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace satchel::platform {

namespace fs = std::filesystem;

std::string own_helper_dir(const std::string &program_path) {
  if (program_path.empty() || program_path[0] != '/') {
    return {};
  }
  // Normalised as text only: from /usr/bin/satchel the ".." cancels "bin", leaving a path under
  // /usr.
  const fs::path dir =
      (fs::path(program_path).parent_path() / ".." / SATCHEL_HELPER_SUBDIR).lexically_normal();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return {};
  }
  std::string text = dir.string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

std::vector<std::string> helper_dirs(const Environment &env, const std::string &program_path) {
  std::vector<std::string> dirs;
  const auto add = [&dirs](const std::string &dir) {
    if (!dir.empty() && dir[0] == '/' && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
      dirs.push_back(dir);
    }
  };
  if (const auto own = env.get(kHelpersVariable)) {
    std::size_t start = 0;
    // With "/a:" the last pass starts at the size and yields an empty entry, which add drops;
    // start then passes the size and the loop ends.
    while (start <= own->size()) {
      std::size_t end = own->find(':', start);
      if (end == std::string::npos) {
        end = own->size();
      }
      add(own->substr(start, end - start));
      start = end + 1;
    }
  }
  add(own_helper_dir(program_path));
  return dirs;
}

std::string running_program() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) {
    return {};
  }
  // readlink writes no terminating NUL, so its count sets the length.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

}  // namespace satchel::platform
