// What the fuzz targets share: a scratch directory of the process, and
// whole files written and read back (the test-support library's).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace satchel::fuzz {

using testkit::read_file;
using testkit::write_file;

// A scratch directory of the process, removed when it ends; in memory
// where the host offers it, since every input rewrites its files. One per
// process.
inline std::string scratch_dir(const std::string &what) {
  static std::unique_ptr<testkit::TempDir> made;
  if (made) {
    std::abort();
  }
  std::error_code ec;
  const std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  made = std::make_unique<testkit::TempDir>("satchel-fuzz-" + what, base);
  return made->path();
}

}  // namespace satchel::fuzz
