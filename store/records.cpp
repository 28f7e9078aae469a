#include "store/records.h"

namespace satchel::store {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  // Separators of both systems and the drive colon: the path translation
  // takes either slash as a separator, and "C:" would select another root.
  return name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace satchel::store
