// A scratch directory for one test, rig or benchmark: made fresh under the
// system's temporary directory (TMPDIR) and removed with everything in it
// when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace satchel::testkit {

class TempDir {
 public:
  // `label` begins the directory's name, so a left-over directory says who
  // made it; `base` is where it is made.
  explicit TempDir(std::string_view label = "satchel",
                   const std::filesystem::path &base = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  [[nodiscard]] const std::string &path() const { return path_; }
  // The host path of a name in the directory.
  [[nodiscard]] std::string file(std::string_view name) const;
  // The directory as the door's drop-file settings hold it: a trailing
  // backslash.
  [[nodiscard]] std::string dos_dir() const { return path_ + "\\"; }
  // Writes a whole file in the directory; its host path.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::string path_;
};

}  // namespace satchel::testkit
