// The program's environment variables (COMSPEC, PATH, SATCHEL_DRIVE_X, ...).
// The real one is a snapshot of the host's; tests fill their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace satchel::platform {

class Environment {
 public:
  // An empty environment.
  Environment() = default;
  // A copy of the host process's environment.
  static Environment from_host();

  [[nodiscard]] std::optional<std::string> get(const std::string &name) const;
  void set(const std::string &name, const std::string &value);
  void unset(const std::string &name);
  // Every variable as NAME=value, for a child program's environment.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace satchel::platform
