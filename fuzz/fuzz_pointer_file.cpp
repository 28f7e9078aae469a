// Arbitrary bytes as the pointer file HARBOR.PTR of a caller's reply
// packet, of any length, applied to a sample BBS of three conferences.
// Afterwards the caller's last-read pointer of conference c is the file's
// 32-bit little-endian value at byte 4c for every whole value the file
// holds, and every other byte of USERS.SUP (other conferences, the caller's
// other fields, every other user) is as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/rep_fuzz_rig.h"
#include "rep/receive.h"

using namespace satchel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static fuzz::RepFuzzNode node("pointers");
  fuzz::write_file(node.work + "/HARBOR.PTR", std::string_view(reinterpret_cast<const char *>(data), size));
  const std::string before = fuzz::read_file(node.sup_path());
  rep::apply_pointer_file(node.ctx, node.work_fd, "HARBOR.PTR");
  const std::string after = fuzz::read_file(node.sup_path());
  if (after.size() != before.size()) {
    std::abort();
  }

  // The expected file, worked out from the bytes alone.
  std::string expected = before;
  const auto record = static_cast<std::size_t>(node.store.usersup_record_size());
  const std::size_t caller_at = static_cast<std::size_t>(node.bbs.caller_recno - 1) * record;
  const auto conferences = static_cast<std::size_t>(node.store.conference_count());
  for (std::size_t c = 0; c < conferences && 4 * c + 4 <= size; ++c) {
    // last_read: bytes 4-7 of the 10-byte entry, little-endian as in the file.
    std::memcpy(expected.data() + caller_at + c * 10 + 4, data + 4 * c, 4);
  }
  if (after != expected) {
    std::abort();
  }
  return 0;
}
