// Test helpers for the DOS file services: a temporary tree that is drive C:
// of a test machine, and raw access to its files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace satchel::platform::testing {

class DosTree {
 public:
  DosTree() : dir("satchel-dos"), root(dir.path()), machine(Machine::virtual_machine()) {
    machine->env.set("SATCHEL_DRIVE_C", root);
  }

  // Host path of a name relative to the tree's root.
  [[nodiscard]] std::string host(const std::string &relative) const { return root + "/" + relative; }

  void write(const std::string &relative, const std::string &bytes) const {
    const std::string path = host(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testkit::write_file(path, bytes);
  }
  [[nodiscard]] std::string read(const std::string &relative) const {
    return testkit::read_file(host(relative));
  }
  void mkdir(const std::string &relative) const { std::filesystem::create_directories(host(relative)); }

  // The tree's root, removed at the end.
  testkit::TempDir dir;
  std::string root;
  std::unique_ptr<Machine> machine;
};

}  // namespace satchel::platform::testing
