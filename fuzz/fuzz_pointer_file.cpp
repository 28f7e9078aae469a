// Arbitrary bytes as the pointer file HARBOR.PTR of a caller's reply
// packet, of any length, applied to a sample BBS of three conferences.
// Afterwards the caller's last-read pointer of conference c is the file's
// 32-bit little-endian value at byte 4c for every whole value the file
// holds, and every other byte of USERS.SUP (other conferences, the caller's
// other fields, every other user) is as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/doorkit.h"
#include "extern/protocols.h"
#include "extern/spawn_kit.h"
#include "fuzz/drop_kinds.h"
#include "platform/machine.h"
#include "rep/context.h"
#include "rep/receive.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "tools/mkbbs/bbs_builder.h"

using namespace satchel;

namespace {

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mkbbs::BbsSummary sample_bbs(const std::string &root) {
  mkbbs::BbsOptions options;
  mkbbs::apply_preset("tiny", options);
  options.out = root + "/bbs";
  options.conferences = 3;
  return mkbbs::build_bbs(options);
}

struct Node {
  Node() {
    files.share_detect();
    files.node_dir = bbs.node_dir;
    store.store_load();
    ctx.caller_recno = bbs.caller_recno;
    ctx.work_dir = work;
    std::filesystem::create_directories(work);
    work_fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (work_fd < 0) {
      std::abort();
    }
  }

  [[nodiscard]] std::string sup_path() const { return bbs.main_dir + "/MWORK/USERS.SUP"; }

  std::string root = fuzz::scratch_dir("pointers");
  mkbbs::BbsSummary bbs = sample_bbs(root);
  std::string work = bbs.node_dir + "/WORK1";
  int work_fd = -1;
  std::unique_ptr<platform::Machine> m = platform::Machine::virtual_machine();
  screen::Screen screen{*m};
  doorkit::DoorKit kit{*m, screen};
  store::FileAccess files{*m};
  store::DataStore store{files, bbs.main_dir};
  ext::SpawnKit spawn{*m};
  ext::Protocols protocols{kit, spawn, files};
  rep::RepContext ctx{.machine = *m,
                      .kit = kit,
                      .spawn = spawn,
                      .files = files,
                      .store = store,
                      .protocols = protocols};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Node node;
  fuzz::write_file(node.work + "/HARBOR.PTR", std::string_view(reinterpret_cast<const char *>(data), size));
  const std::string before = read_all(node.sup_path());
  rep::apply_pointer_file(node.ctx, node.work_fd, "HARBOR.PTR");
  const std::string after = read_all(node.sup_path());
  if (after.size() != before.size()) {
    std::abort();
  }

  // The expected file, worked out from the bytes alone.
  std::string expected = before;
  const auto record = static_cast<std::size_t>(node.store.usersup_record_size);
  const std::size_t caller_at = static_cast<std::size_t>(node.bbs.caller_recno - 1) * record;
  const auto conferences = static_cast<std::size_t>(node.store.conference_count);
  for (std::size_t c = 0; c < conferences && 4 * c + 4 <= size; ++c) {
    // last_read: bytes 4-7 of the 10-byte entry, little-endian as in the file.
    std::memcpy(expected.data() + caller_at + c * 10 + 4, data + 4 * c, 4);
  }
  if (after != expected) {
    std::abort();
  }
  return 0;
}
