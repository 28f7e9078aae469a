/*
 * Keeps name-to-value pairs in a sorted map, filled from the host's environment or by set(), so
 * later changes touch only this copy and never the host's own variables.
 */
#include "platform/environment.h"

#include <cstring>

extern char **environ;

namespace satchel::platform {

Environment Environment::from_host() {
  Environment env;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry without '=' is
    // skipped.
    const char *eq = std::strchr(*e, '=');
    if (eq != nullptr) {
      env.vars_[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
  }
  return env;
}

std::optional<std::string> Environment::get(const std::string &name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void Environment::set(const std::string &name, const std::string &value) { vars_[name] = value; }

void Environment::unset(const std::string &name) { vars_.erase(name); }

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto &[name, value] : vars_) {
    out.push_back(name + "=" + value);
  }
  return out;
}

}  // namespace satchel::platform
