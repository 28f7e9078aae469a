// The BBS's own files as the door finds them, damaged: a sample BBS (users,
// their supplement records and name indexes, the system record, four
// conferences with headers, indexes and stored texts, file areas) whose
// files the input changes before every run, each change five bytes and a
// tail:
//
//   file   which file of the BBS (by number, in name order)
//   op     0 cut the file at `at`, 1 write the tail at `at`, 2 append the
//          tail, 3 put a 16- or 32-bit extreme value at `at` (0, -1, the
//          largest and smallest, 0x7FFF / 0x8000, 36,864, 65,535)
//   at     16-bit little-endian offset, taken modulo the file's length + 1
//   n      length of the tail (ops 1 and 2)
//
// so files end up truncated or of odd lengths, and counts, record numbers,
// text offsets and lengths hold anything. The door then loads the store,
// finds the caller, builds a packet of everything queued, lists new files
// and posts a message into the first conference. Whatever the files hold,
// each step either ends the program with exit code 1 (the store's fatal
// messages) or completes: MESSAGES.DAT whole 128-byte blocks, the number
// of blocks the scan counted, and nothing in the work directory but the
// packet's files and files attached to messages (taken from MWORK).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "qwk/builder.h"
#include "qwk/context.h"
#include "qwk/new_files.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "store/records.h"
#include "testkit/session_support.h"
#include "tools/mkbbs/bbs_builder.h"

using namespace satchel;

namespace {

struct Bbs {
  Bbs() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = root + "/bbs";
    bbs = mkbbs::build_bbs(options);
    for (const auto &e : std::filesystem::recursive_directory_iterator(bbs.main_dir)) {
      if (e.is_regular_file()) {
        pristine.emplace(e.path().string(), fuzz::read_file(e.path().string()));
      }
    }
    for (const auto &[path, bytes] : pristine) {
      names.push_back(path);
    }
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
  }

  // Every file as mkbbs wrote it, and nothing else in the tree.
  void restore() const {
    for (const auto &e : std::filesystem::recursive_directory_iterator(bbs.main_dir)) {
      if (e.is_regular_file() && pristine.count(e.path().string()) == 0) {
        std::filesystem::remove(e.path());
      }
    }
    for (const auto &[path, bytes] : pristine) {
      fuzz::write_file(path, bytes);
    }
  }

  // An attached file travels under its own name: one of MWORK's.
  [[nodiscard]] bool in_mwork(const std::string &name) const {
    const auto upper = [](std::string s) {
      for (char &c : s) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
      return s;
    };
    for (const auto &e : std::filesystem::directory_iterator(bbs.main_dir + "/MWORK")) {
      if (upper(e.path().filename().string()) == upper(name)) {
        return true;
      }
    }
    return false;
  }

  std::string root = fuzz::scratch_dir("records");
  mkbbs::BbsSummary bbs;
  std::map<std::string, std::string> pristine;
  std::vector<std::string> names;
  std::string work = root + "/WORK1";
};

// Applies the input's changes to the files; the last one may be cut short.
void damage(const Bbs &b, const std::uint8_t *data, std::size_t size) {
  static constexpr std::int64_t kExtremes[] = {0,     -1,    0x7FFF, -0x8000, 0x7FFFFFFF, -0x7FFFFFFF - 1,
                                               36864, 65535, 40000,  1};
  std::size_t at = 0;
  while (at + 5 <= size) {
    const std::string &path = b.names[data[at] % b.names.size()];
    const int op = data[at + 1] % 4;
    std::string bytes = fuzz::read_file(path);
    const std::size_t pos = (data[at + 2] | static_cast<std::size_t>(data[at + 3]) << 8) % (bytes.size() + 1);
    const std::size_t n = std::min<std::size_t>(data[at + 4], size - at - 5);
    const std::string_view tail(reinterpret_cast<const char *>(data + at + 5), n);
    at += 5;
    switch (op) {
      case 0: bytes.resize(pos); break;
      case 1:
        if (pos + n > bytes.size()) {
          bytes.resize(pos + n);
        }
        bytes.replace(pos, n, tail);
        at += n;
        break;
      case 2:
        bytes.append(tail);
        at += n;
        break;
      default: {
        const std::int64_t value = kExtremes[data[at - 1] % std::size(kExtremes)];
        const std::size_t width = (data[at - 1] & 0x80) != 0 ? 2 : 4;
        for (std::size_t i = 0; i < width && pos + i < bytes.size(); ++i) {
          bytes[pos + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
        }
        break;
      }
    }
    fuzz::write_file(path, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Bbs b;
  static const auto m = platform::Machine::virtual_machine();
  b.restore();
  damage(b, data, size);
  for (const auto &e : std::filesystem::directory_iterator(b.work)) {
    std::filesystem::remove_all(e.path());
  }

  screen::Screen screen(*m);
  screen.scr_init();
  doorkit::DoorKit kit(*m, screen);
  kit.input().door_start_clock();
  programs::SpawnKit spawn(*m);
  store::FileAccess files(*m);
  files.node_dir = b.bbs.node_dir;
  store::DataStore store(files, b.bbs.main_dir);
  programs::Protocols protocols(kit, spawn, files);

  session::Session session;
  qwk::ScanResult scan;
  bool scanned = false;

  const auto code = platform::exit_code_of([&] {
    store.store_load();
    const std::int32_t recno = store.find_caller(b.bbs.caller);
    session.caller_recno = recno;
    session.caller_record = store.user_read(recno);
    session.caller_supplement = store.usersup_read(recno);

    const auto count = static_cast<std::size_t>(store.conference_count());
    session::testing::take_buffers(session, count);
    session.main_dir = b.bbs.main_dir;
    session.node_dir = b.bbs.node_dir;
    session.packet_id = "HARBOR";
    session.max_per_conf = 300;
    session.max_per_packet = 3000;
    session.work_dir = b.work;
    qwk::QwkContext ctx{.machine = *m,
                        .kit = kit,
                        .spawn = spawn,
                        .files = files,
                        .store = store,
                        .protocols = protocols,
                        .session = session};
    ctx.clear_work_dir = [&] {
      for (const auto &e : std::filesystem::directory_iterator(b.work)) {
        std::filesystem::remove(e.path());
      }
    };
    scan = qwk::qwk_scan_packet(ctx);
    scanned = true;
    qwk::qwk_new_files(ctx);

    // A posting into a conference whose files hold anything.
    store.mconf_open();
    store::MessageHeader header{};
    store::set_text(header.from, b.bbs.caller);
    store::set_text(header.to, "ALL");
    static const char kText[] = "A reply.\r\n";
    (void)store.add_message(1, header, kText, sizeof kText - 1, 0);
    store.mconf_close();
  });
  if (code && *code != 1) {
    std::abort();
  }
  if (scanned && !scan.abandoned) {
    const std::string packet = fuzz::read_file(b.work + "/MESSAGES.DAT");
    if (packet.size() % qwk::kBlockSize != 0 ||
        static_cast<std::int64_t>(packet.size() / qwk::kBlockSize) != scan.blocks) {
      std::abort();
    }
  }
  for (const auto &e : std::filesystem::directory_iterator(b.work)) {
    const std::string name = e.path().filename().string();
    const bool ndx = name.size() == 7 && name.compare(3, 4, ".NDX") == 0;
    if (!e.is_regular_file() || !(name == "MESSAGES.DAT" || name == "PERSONAL.NDX" ||
                                  name == "NEWFILES.DAT" || ndx || b.in_mwork(name))) {
      std::fprintf(stderr, "left in the work directory: %s\n", name.c_str());
      std::abort();
    }
  }
  // The handlers the store registered leave with this end.
  (void)platform::exit_code_of([&] { m->exits.exit_program(0); });
  return 0;
}
