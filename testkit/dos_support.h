// Test helpers for the DOS file services: a temporary tree that is drive C:
// of a test machine, and raw access to its files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/machine.h"

namespace satchel::platform::testing {

class DosTree {
 public:
  DosTree() : machine(Machine::virtual_machine()) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/satchel-dos-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
    machine->env.set("SATCHEL_DRIVE_C", root);
  }
  ~DosTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  DosTree(const DosTree &) = delete;
  DosTree &operator=(const DosTree &) = delete;

  // Host path of a name relative to the tree's root.
  [[nodiscard]] std::string host(const std::string &relative) const { return root + "/" + relative; }

  void write(const std::string &relative, const std::string &bytes) const {
    const std::string path = host(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  [[nodiscard]] std::string read(const std::string &relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void mkdir(const std::string &relative) const { std::filesystem::create_directories(host(relative)); }

  std::string root;
  std::unique_ptr<Machine> machine;
};

}  // namespace satchel::platform::testing
