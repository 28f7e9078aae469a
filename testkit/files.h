// Whole files for tests: written and read back as bytes, nothing converted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace satchel::testkit {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path &path);
// Replaces the file with `bytes`.
void write_file(const std::filesystem::path &path, std::string_view bytes);

}  // namespace satchel::testkit
