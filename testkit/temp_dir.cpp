/*
 * Ties a uniquely named directory to an object's lifetime and builds paths under it.
 */
#include "testkit/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "testkit/files.h"

namespace satchel::testkit {

TempDir::TempDir(std::string_view label, const std::filesystem::path &base) {
  std::string pattern = (base / (std::string(label) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::write(std::string_view name, std::string_view bytes) const {
  std::string full = file(name);
  write_file(full, bytes);
  return full;
}

}  // namespace satchel::testkit
