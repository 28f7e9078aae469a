/*
 * Moves whole files between disk and memory, with no stream left open between calls.
 */
#include "testkit/files.h"

#include <fstream>
#include <iterator>

namespace satchel::testkit {

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path &path, std::string_view bytes) {
  // The temporary stream is flushed and closed when this statement ends, so a following read_file
  // finds the bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace satchel::testkit
