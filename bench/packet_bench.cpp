// Packet building as the door does it, on the large sample BBS:
//
//   packet_bench setup DIR            makes the BBS under DIR (mkbbs, 200
//                                     conferences of 5,000 messages) and
//                                     sets up the bench caller
//   packet_bench run DIR ROUNDS       the builder's scan of the caller's
//                                     50 queued conferences up to a packet
//                                     of 30,000 messages, ROUNDS times
//                                     after one round to warm the caches
//
// The scan runs on the real files with every lock and sharing check the
// door makes; its output (MESSAGES.DAT and the index files) goes into a work
// directory under DIR. Prints the packet's size and the best round's CPU and
// wall time, and the process's peak resident memory.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_support.h"
#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "qwk/builder.h"
#include "qwk/context.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "store/records.h"
#include "testkit/door_graph.h"
#include "testkit/session_support.h"
#include "tools/mkbbs/bbs_builder.h"

namespace {

using namespace satchel;
namespace fs = std::filesystem;

int setup(const std::string &root) {
  mkbbs::BbsOptions options;
  mkbbs::apply_preset("bench", options);
  options.out = root + "/bbs";
  options.conferences = 200;
  options.messages = 5000;
  const mkbbs::BbsSummary bbs = mkbbs::build_bbs(options);

  // The caller reads every message (private ones too), is a member of every
  // conference and collects every fourth one from kNewPerConference
  // messages before its end.
  const std::size_t record = static_cast<std::size_t>(options.conferences) * sizeof(store::UserConfEntry) +
                             static_cast<std::size_t>(options.file_areas) * 2;
  std::fstream sup(bbs.main_dir + "/MWORK/USERS.SUP", std::ios::binary | std::ios::in | std::ios::out);
  for (int c = 0; c < options.conferences; ++c) {
    store::UserConfEntry e{};
    const auto at = static_cast<std::streamoff>(static_cast<std::size_t>(bbs.caller_recno - 1) * record +
                                                static_cast<std::size_t>(c) * sizeof e);
    sup.seekg(at);
    sup.read(reinterpret_cast<char *>(&e), sizeof e);
    e.member = 1;
    store::set_queue_mode(e, bench::queued(c) ? store::QueueMode::all : store::QueueMode::none);
    e.last_read = bench::queued(c) ? options.messages - bench::kNewPerConference : 0;
    sup.seekp(at);
    sup.write(reinterpret_cast<const char *>(&e), sizeof e);
  }
  std::fstream dat(bbs.main_dir + "/MWORK/USERS.DAT", std::ios::binary | std::ios::in | std::ios::out);
  const store::I16 security = 255;
  dat.seekp(
      static_cast<std::streamoff>(static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof(store::UserRecord) +
                                  offsetof(store::UserRecord, security)));
  dat.write(reinterpret_cast<const char *>(&security), sizeof security);
  if (!sup || !dat) {
    bench::die("cannot set up the bench caller");
  }
  std::ofstream(root + "/BENCH.CALLER") << bbs.caller_recno << ' ' << bbs.caller << '\n';
  std::printf("bbs.messages %lld\nbbs.text_bytes %lld\n", static_cast<long long>(bbs.messages),
              static_cast<long long>(bbs.text_bytes));
  return 0;
}

// The door's pieces for a scan, on the machine's test devices (no console
// to draw on, no line) but the real files.
struct Door {
  explicit Door(const bench::BenchBbs &bbs)
      : graph({.main_dir = bbs.main_dir, .node_dir = bbs.node_dir, .share_detect = false}) {
    work = bbs.root + "/WORK1";
    fs::create_directories(work);
    fs::current_path(work);

    const auto count = static_cast<std::size_t>(st->conference_count());
    session::testing::take_buffers(session, count);
    session.main_dir = bbs.main_dir;
    session.node_dir = bbs.node_dir;
    session.packet_id = "HARBOR";
    session.max_per_conf = 32767;
    session.max_per_packet = bench::kPacketLimit;
    session.work_dir = work;
    session.caller_recno = bbs.caller_recno;
    ctx = std::make_unique<qwk::QwkContext>(qwk::QwkContext{.machine = *machine,
                                                            .kit = *kit,
                                                            .spawn = *spawn,
                                                            .files = *files,
                                                            .store = *st,
                                                            .protocols = *protocols,
                                                            .session = session});
    ctx->clear_work_dir = [this] {
      for (const auto &e : fs::directory_iterator(work)) {
        fs::remove(e.path());
      }
    };
  }

  std::string work;
  testkit::DoorGraph graph;
  // The scan's short names for the graph's objects.
  platform::Machine *machine = graph.machine.get();
  doorkit::DoorKit *kit = &graph.kit;
  programs::SpawnKit *spawn = &graph.spawn;
  store::FileAccess *files = &graph.files;
  store::DataStore *st = &graph.store;
  programs::Protocols *protocols = &graph.protocols;
  session::Session session;
  std::unique_ptr<qwk::QwkContext> ctx;
};

int run(const std::string &root, int rounds) {
  const bench::BenchBbs bbs = bench::load_bench_bbs(root);
  Door door(bbs);
  qwk::ScanResult scan;
  const bench::Span b = bench::best_of_rounds(rounds, [&] { scan = qwk::qwk_scan_packet(*door.ctx); });
  bench::figure("build.messages", std::int64_t{scan.messages});
  bench::figure("build.bytes", static_cast<std::int64_t>(fs::file_size(door.work + "/MESSAGES.DAT")));
  bench::figures("build", b);
  bench::figure("build.rss_kib", std::int64_t{bench::peak_rss_kib()});
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "setup") {
    return setup(argv[2]);
  }
  if (mode == "run") {
    return run(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
  }
  std::fprintf(stderr, "usage: packet_bench setup DIR | run DIR [ROUNDS]\n");
  return 2;
}
