// What the fuzz targets share: a scratch directory of the process, and
// whole files written and read back.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace satchel::fuzz {

// A scratch directory of the process, removed when it ends; in memory
// where the host offers it, since every input rewrites its files.
inline std::string scratch_dir(const std::string &what) {
  static std::string made;
  std::error_code ec;
  const std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/satchel-fuzz-" + what + "-XXXXXX";
  if (!made.empty() || ::mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  made = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}

inline void write_file(const std::string &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace satchel::fuzz
