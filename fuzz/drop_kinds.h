// The drop-file kinds the door kit knows, each with the files its reader
// opens, learned from the kit itself: a reader run in an empty directory
// names the file it misses (or the one that is too short), which is then
// given to it, until it reads through. A kind added to the kit's table is
// so covered by the fuzz targets without a list of its own here.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"

namespace satchel::fuzz {

struct DropKind {
  std::string keyword;
  std::vector<std::string> files;  // in the order the reader opens them
};

// Lines of "1" enough for every reader, and longer than every record.
inline std::string long_drop_file() {
  std::string filler;
  for (int i = 0; i < 1000; ++i) {
    filler += "1\r\n";
  }
  return filler;
}

// The file a failed reader names in its message, without the directory.
inline std::string named_file(const std::string &message, std::string_view before, std::string_view after) {
  const std::size_t from = message.find(before);
  if (from == std::string::npos) {
    return {};
  }
  const std::size_t to = message.find(after, from + before.size());
  if (to == std::string::npos) {
    return {};
  }
  std::string path = message.substr(from + before.size(), to - from - before.size());
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every kind of the kit's table, learned in the directory `dir` (relative
// to the current one), which is left holding a long file of every name.
inline std::vector<DropKind> learn_drop_kinds(const std::string &dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  std::vector<DropKind> kinds;
  for (const doorkit::DropFiles::BbsTypeReader &reader : doorkit::DropFiles::bbs_types()) {
    DropKind kind{reader.keyword, {}};
    bool read_through = false;
    for (int attempt = 0; attempt < 16 && !read_through; ++attempt) {
      auto m = platform::Machine::virtual_machine();
      doorkit::DropFiles files(*m);
      doorkit::DoorInfo info;
      std::snprintf(info.dropfile_dir, sizeof info.dropfile_dir, "%s\\", dir.c_str());
      if (!platform::exit_code_of([&] { (files.*reader.read)(info); })) {
        read_through = true;
        break;
      }
      std::string name = named_file(m->console_log, "ERROR: ", " not found!");
      if (name.empty()) {
        name = named_file(m->console_log, "Error reading file: ", "!\n");
      }
      if (name.empty()) {
        if (!kind.files.empty()) {
          // Every file was there and was read; the reader refused what it
          // held (a drop file that hands over a connection names a
          // descriptor, and "1" may not be one that can carry a line).
          read_through = true;
          break;
        }
        std::abort();  // a reader that fails otherwise in a directory of long files
      }
      if (std::find(kind.files.begin(), kind.files.end(), name) == kind.files.end()) {
        kind.files.push_back(name);
      }
      write_file(dir + "/" + name, long_drop_file());
    }
    if (!read_through || kind.files.empty()) {
      std::abort();
    }
    kinds.push_back(kind);
  }
  return kinds;
}

}  // namespace satchel::fuzz
