// Arbitrary bytes as a line of a display file or of a message: the @-code
// expansion stays inside the line's buffer (allocated at exactly the size
// the door gives it, so AddressSanitizer sees any byte beyond), leaves a
// terminated line shorter than the buffer, changes nothing in a line
// without '@', and keeps a line end that the line had.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/qwk_fuzz_rig.h"
#include "qwk/bulletins.h"

using namespace satchel;

namespace {

void expand_in(fuzz::QwkFuzzRig &rig, const std::uint8_t *data, std::size_t size, std::size_t buffer_size) {
  const auto line = std::make_unique<char[]>(buffer_size);
  const std::size_t n = std::min(size, buffer_size - 1);
  std::memcpy(line.get(), data, n);
  line[n] = '\0';
  const std::size_t before = std::strlen(line.get());
  const bool has_at = std::memchr(line.get(), '@', before) != nullptr;
  const bool had_line_end = before > 0 && line[before - 1] == '\n';
  const std::string original(line.get(), before);

  qwk::atcode_expand_line(*rig.ctx, line.get(), buffer_size);

  const std::size_t after = strnlen(line.get(), buffer_size);
  if (after >= buffer_size) {
    std::abort();
  }
  if (!has_at && original != line.get()) {
    std::abort();
  }
  if (had_line_end && (after == 0 || line[after - 1] != '\n')) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static fuzz::QwkFuzzRig rig;
  expand_in(rig, data, size, qwk::kMessageLineSize);
  expand_in(rig, data, size, qwk::kDisplayLineSize);
  expand_in(rig, data, size, 16);
  return 0;
}
