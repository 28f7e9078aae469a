// Reply import as the door does it, on the large sample BBS made by
// `packet_bench setup`:
//
//   import_bench run DIR ROUNDS
//
// writes DIR/REPLY/HARBOR.MSG, 1,000 replies (about 600 bytes of mail-like
// text each) from the bench caller into ten conferences he does not collect,
// and posts them ROUNDS times after one round to warm the caches: listing
// line, checks, duplicate test, LZSS, text, header and index appended under
// the door's locks and sharing modes, counters of conference, system and
// users, callers log. The duplicate table is emptied before each round so
// every reply is posted; the conferences grow round after round as on a BBS.
// Prints the replies posted in a round and the best round's CPU and wall time.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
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
#include "rep/context.h"
#include "rep/dupes.h"
#include "rep/import.h"
#include "rep/receive.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "testkit/door_graph.h"
#include "testkit/reply_builder.h"
#include "testkit/session_support.h"

namespace {

using namespace satchel;
namespace fs = std::filesystem;

constexpr int kReplies = 1000;
constexpr int kTargets = 10;

std::string reply_text(int i) {
  static const char *kWords[] = {"the",   "door",     "packet", "reply",  "message", "conference", "caller",
                                 "sysop", "node",     "upload", "reader", "mail",    "think",      "modem",
                                 "night", "download", "again",  "board",  "harbor",  "question"};
  std::uint32_t state = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  const auto below = [&state](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  std::vector<std::string> lines = {"Hi all,", "", "Reply number " + std::to_string(i) + "."};
  for (int l = 0; l < 7; ++l) {
    std::string s = l % 3 == 0 ? "> " : "";
    for (std::uint32_t w = 8 + below(6); w > 0; --w) {
      s += kWords[below(20)];
      s += w > 1 ? " " : ".";
    }
    lines.push_back(s);
  }
  lines.push_back("---");
  lines.push_back(" * Reader 1.0 * The mail goes where the caller goes");
  return rep::testing::qwk_text(lines);
}

class Node {
 public:
  explicit Node(const bench::BenchBbs &bbs) : bbs_(bbs) {
    const std::string work = bbs.root + "/REPLY";
    fs::create_directories(work);
    fs::current_path(work);
    graph_ = std::make_unique<testkit::DoorGraph>(testkit::DoorSetup{bbs.main_dir, bbs.node_dir});
    machine_ = graph_->machine.get();
    kit_ = &graph_->kit;
    spawn_ = &graph_->spawn;
    files_ = &graph_->files;
    store_ = &graph_->store;
    protocols_ = &graph_->protocols;
    session_.caller_recno = bbs.caller_recno;
    session_.caller_record = store_->user_read(bbs.caller_recno);
    const auto conferences = static_cast<std::size_t>(store_->conference_count());
    session::testing::take_buffers(session_, conferences);
    session_.main_dir = bbs.main_dir;
    session_.node_dir = bbs.node_dir;
    session_.packet_id = "HARBOR";
    session_.work_dir = work;
    ctx_ = std::make_unique<rep::RepContext>(rep::RepContext{
        .machine = *machine_,
        .kit = *kit_,
        .spawn = *spawn_,
        .files = *files_,
        .store = *store_,
        .protocols = *protocols_,
        .session = session_,
        .clear_work_dir = {},
        .goodbye = {},
    });

    // Ten conferences the caller does not collect, public, no network mail.
    store_->mconf_open();
    for (std::int32_t c = 0; c < store_->conference_count() && static_cast<int>(targets_.size()) < kTargets;
         ++c) {
      const store::ConferenceRecord conf = store_->mconf_read(c + 1);
      if (!bench::queued(c) && conf.no_public == 0 && conf.net_mail == 0) {
        targets_.push_back(c);
      }
    }
    store_->mconf_close();
    if (static_cast<int>(targets_.size()) < kTargets) {
      bench::die("not enough conferences to post into");
    }

    std::vector<rep::testing::ReplySpec> replies(kReplies);
    const std::string caller(store::get_text(session_.caller_record.name));
    for (int i = 0; i < kReplies; ++i) {
      auto &r = replies[static_cast<std::size_t>(i)];
      r.from = caller;
      r.to = i % 3 == 0 ? "ALL" : "SYSOP";
      r.conference = targets_[static_cast<std::size_t>(i % kTargets)];
      r.subject = "Bench " + std::to_string(i);
      r.text = reply_text(i);
    }
    std::ofstream(work + "/HARBOR.MSG", std::ios::binary) << rep::testing::reply_file(replies);
    if (!reply_.open_entry(AT_FDCWD, "HARBOR.MSG")) {
      bench::die("cannot open the reply file");
    }
  }
  ~Node() { reply_.close(); }

  // Posts the reply file; returns the messages added to the base.
  std::int64_t import_all() {
    const std::int64_t before = high_total();
    std::fill(session_.dupes_table.begin(), session_.dupes_table.end(), 0);
    rep::dupes_prepare(*ctx_);
    rep::rep_import(*ctx_, reply_);
    store_->mconf_close();
    return high_total() - before;
  }

 private:
  std::int64_t high_total() {
    std::int64_t sum = 0;
    store_->mconf_open();
    for (const std::int32_t c : targets_) {
      sum += store_->mconf_read(c + 1).high_msg;
    }
    store_->mconf_close();
    return sum;
  }

  const bench::BenchBbs &bbs_;
  std::unique_ptr<testkit::DoorGraph> graph_;
  // The rig's short names for the graph's objects.
  platform::Machine *machine_ = nullptr;
  doorkit::DoorKit *kit_ = nullptr;
  programs::SpawnKit *spawn_ = nullptr;
  store::FileAccess *files_ = nullptr;
  store::DataStore *store_ = nullptr;
  programs::Protocols *protocols_ = nullptr;
  std::vector<std::int32_t> targets_;
  session::Session session_;
  std::unique_ptr<rep::RepContext> ctx_;
  rep::ReplyFile reply_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || std::string(argv[1]) != "run") {
    std::fprintf(stderr, "usage: import_bench run DIR [ROUNDS]\n");
    return 2;
  }
  const bench::BenchBbs bbs = bench::load_bench_bbs(argv[2]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  Node node(bbs);
  std::int64_t posted = 0;
  const bench::Span b = bench::best_of_rounds(rounds, [&] { posted = node.import_all(); });
  bench::figure("import.replies", posted);
  bench::figures("import", b);
  return 0;
}
