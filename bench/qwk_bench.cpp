// Packet building: the scan of a caller who collects every conference of a
// sample BBS (11 conferences of 1,000 messages, about 400 bytes of text
// each, most of it LZSS-stored) up to a packet limit of 10,000 messages,
// writing MESSAGES.DAT and the index files into a work directory. The caller
// reads private mail too, so only deleted messages are passed over. Reports
// messages/s and the MB/s of MESSAGES.DAT written.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "extern/protocols.h"
#include "extern/spawn_kit.h"
#include "platform/machine.h"
#include "qwk/builder.h"
#include "qwk/context.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "store/records.h"
#include "tools/mkbbs/bbs_builder.h"

namespace {

using namespace satchel;
namespace fs = std::filesystem;

// A sample BBS in a temporary directory with the door's objects set up on it. The context holds
// references and raw pointers into the other members, so it is declared last and destroyed first.
// The constructor changes the current directory of the whole process, so two of these must not
// live at once.
struct Rig {
  Rig() {
    char pattern[] = "/tmp/satchel-qwk-bench-XXXXXX";
    // mkdtemp writes the final name into the array, so it must be writable and is copied to root
    // afterwards.
    if (::mkdtemp(pattern) == nullptr) {
      std::abort();
    }
    root = pattern;
    mkbbs::BbsOptions options;
    // The preset comes first so that the values set below override it.
    mkbbs::apply_preset("demo", options);
    options.out = root + "/bbs";
    options.conferences = 11;
    options.messages = 1000;
    options.length = 400;
    bbs = mkbbs::build_bbs(options);

    // The caller collects everything: every conference queued, no pointer.
    const std::size_t record = static_cast<std::size_t>(options.conferences) * 10 +
                               static_cast<std::size_t>(options.file_areas) * 2;
    // Opening for both input and output keeps the existing content; output alone would empty the
    // file.
    std::fstream sup(bbs.main_dir + "/MWORK/USERS.SUP", std::ios::binary | std::ios::in | std::ios::out);
    for (int c = 0; c < options.conferences; ++c) {
      store::UserConfEntry e{};
      // With 10-byte entries and 5 file areas a row is 120 bytes, so conference 4 of caller 3 lies
      // at 2 * 120 + 40 = 280.
      const auto at = static_cast<std::streamoff>(static_cast<std::size_t>(bbs.caller_recno - 1) * record +
                                                  static_cast<std::size_t>(c) * sizeof e);
      sup.seekg(at);
      // The entry is read first so that its other fields keep their values. The seek before the
      // write is also what a file stream requires when it turns from reading to writing.
      sup.read(reinterpret_cast<char *>(&e), sizeof e);
      e.queue_mode = 1;
      e.member = 1;
      e.last_read = 0;
      sup.seekp(at);
      sup.write(reinterpret_cast<const char *>(&e), sizeof e);
    }
    // Closing flushes the changes, so the store loaded below sees them.
    sup.close();
    std::fstream dat(bbs.main_dir + "/MWORK/USERS.DAT", std::ios::binary | std::ios::in | std::ios::out);
    const store::I16 security = 255;
    // Patches just the security field inside the caller's record.
    dat.seekp(static_cast<std::streamoff>(static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof(store::UserRecord) +
                                          offsetof(store::UserRecord, security)));
    dat.write(reinterpret_cast<const char *>(&security), sizeof security);
    dat.close();

    machine = platform::Machine::virtual_machine();
    scr = std::make_unique<screen::Screen>(*machine);
    scr->scr_init();
    kit = std::make_unique<doorkit::DoorKit>(*machine, *scr);
    spawn = std::make_unique<ext::SpawnKit>(*machine);
    files = std::make_unique<store::FileAccess>(*machine);
    files->node_dir = bbs.node_dir;
    st = std::make_unique<store::DataStore>(*files, bbs.main_dir);
    st->store_load();
    protocols = std::make_unique<ext::Protocols>(*kit, *spawn, *files);
    work = root + "/WORK1";
    fs::create_directories(work);
    fs::current_path(work);

    // One slot per conference; the count is taken after store_load(). The context gets the data()
    // pointers of these vectors, so none of them may be resized later.
    const auto count = static_cast<std::size_t>(st->conference_count);
    text.assign(qwk::kLargeBufferSize, 0);
    aux.assign(qwk::kLargeBufferSize, 0);
    codec.assign(qwk::kLargeBufferSize, 0);
    blocks.assign(qwk::kBufferBlocks * qwk::kBlockSize, 0);
    pending.assign(count, -1);
    first.assign(count, -1);
    last.assign(count, -1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    ctx = std::make_unique<qwk::QwkContext>(qwk::QwkContext{*machine, *kit, *spawn, *files, *st, *protocols});
#pragma GCC diagnostic pop
    ctx->main_dir = bbs.main_dir;
    ctx->node_dir = bbs.node_dir;
    ctx->packet_id = "HARBOR";
    // Lies above the 1,000 messages of a conference, so the packet limit is what cuts the 11,000
    // messages short.
    ctx->max_per_conf = 32767;
    ctx->max_per_packet = 10000;
    ctx->work_dir = work;
    ctx->caller_recno = bbs.caller_recno;
    ctx->text_buf = text.data();
    ctx->aux_buf = aux.data();
    ctx->codec_work = codec.data();
    ctx->block_buf = blocks.data();
    ctx->pending_last_read = pending.data();
    ctx->call_first_reply = first.data();
    ctx->call_last_reply = last.data();
    ctx->packet_downloaded = &downloaded;
    // Captures this, so the lambda is valid only while the Rig lives.
    ctx->clear_work_dir = [this] {
      for (const auto &e : fs::directory_iterator(work)) {
        fs::remove(e.path());
      }
    };
  }
  // Leaves the tree before deleting it. The error_code forms keep a failed cleanup from throwing
  // out of the destructor.
  ~Rig() {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(root, ec);
  }

  std::string root, work;
  mkbbs::BbsSummary bbs;
  std::unique_ptr<platform::Machine> machine;
  std::unique_ptr<screen::Screen> scr;
  std::unique_ptr<doorkit::DoorKit> kit;
  std::unique_ptr<ext::SpawnKit> spawn;
  std::unique_ptr<store::FileAccess> files;
  std::unique_ptr<store::DataStore> st;
  std::unique_ptr<ext::Protocols> protocols;
  std::vector<std::uint8_t> text, aux, codec, blocks;
  std::vector<std::int32_t> pending, first, last;
  std::int16_t downloaded = 0;
  std::unique_ptr<qwk::QwkContext> ctx;
};

// The Rig is built before the loop, so making the BBS is not timed. The sums run over all
// iterations and are turned into rates at the end.
void BM_BuildPacket10000Messages(benchmark::State &state) {
  Rig rig;
  std::int64_t messages = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const qwk::ScanResult scan = qwk::qwk_scan_packet(*rig.ctx);
    messages += scan.messages;
    bytes += scan.blocks * static_cast<std::int64_t>(qwk::kBlockSize);
  }
  // kIsRate divides the sum by the elapsed time, which is wall time because of UseRealTime below.
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
  // The mean per round, which shows whether the packet really reached its limit.
  state.counters["packet_messages"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
}
// Wall time includes the waits for files, which CPU time would leave out.
BENCHMARK(BM_BuildPacket10000Messages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
