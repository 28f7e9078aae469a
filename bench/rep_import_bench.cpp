// Reply import: a reply file of 1,000 replies (about 600 bytes of text
// each, mail-like, into two conferences) posted into a sample BBS made by
// mkbbs, as a node does it: listing line, checks, duplicate test, LZSS,
// text, header and index appended, counters and callers log. The rate is
// replies per second ("items_per_second"). The duplicate table is emptied
// before each round so every reply is posted; the message base grows round
// after round, as it does on a BBS.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "extern/protocols.h"
#include "extern/spawn_kit.h"
#include "platform/machine.h"
#include "rep/context.h"
#include "rep/dupes.h"
#include "rep/import.h"
#include "rep/receive.h"
#include "rep/reply_builder.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "tools/mkbbs/bbs_builder.h"

namespace {

using namespace satchel;

// Sets the size of the reply file and also the item count behind the reported rate, so the two
// stay in step.
constexpr int kReplies = 1000;

// Builds the text from the reply's number alone, so every run imports the same file, while the
// number in the third line keeps the texts apart.
std::string reply_text(int i) {
  static const char *kWords[] = {"the",   "door",    "packet", "reply", "message", "conference", "caller",
                                 "sysop", "node",    "upload", "reader", "mail",   "think",      "modem",
                                 "night", "download", "again", "board", "harbor",  "question"};
  // Unsigned arithmetic wraps by definition. The added 1 gives reply 0 a seed other than zero.
  std::uint32_t state = static_cast<std::uint32_t>(i) * 2654435761u + 1;
  const auto below = [&state](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    // Uses the upper bits, since the low bits of such a generator repeat after short periods.
    return (state >> 16) % n;
  };
  std::vector<std::string> lines = {"Hi all,", "", "Reply number " + std::to_string(i) + "."};
  for (int l = 0; l < 7; ++l) {
    std::string s = l % 3 == 0 ? "> " : "";
    // 8 to 13 words a line. Counting down makes the last word the one with w at 1, which gets the
    // full stop. The 20 below must match the number of entries in kWords.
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

// A node with its own sample BBS, the door's objects and one reply file, which stays open for all
// rounds. The context refers to the other members by reference and raw pointer, so the buffers
// must keep their size and the object must stay where it is.
class Node {
public:
  Node() {
    std::string pattern = (std::filesystem::temp_directory_path() / "satchel-bench-XXXXXX").string();
    // The name is filled in inside the string's own buffer; its length does not change.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    root_ = pattern;
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = root_ + "/bbs";
    bbs_ = mkbbs::build_bbs(options);
    std::filesystem::create_directories(bbs_.node_dir + "/WORK1");
    // The reply file is opened below by its bare name, so the current directory must be the work
    // directory by then.
    std::filesystem::current_path(bbs_.node_dir + "/WORK1");

    machine_ = platform::Machine::virtual_machine();
    screen_ = std::make_unique<screen::Screen>(*machine_);
    screen_->scr_init();
    kit_ = std::make_unique<doorkit::DoorKit>(*machine_, *screen_);
    spawn_ = std::make_unique<ext::SpawnKit>(*machine_);
    files_ = std::make_unique<store::FileAccess>(*machine_);
    files_->share_detect();
    files_->node_dir = bbs_.node_dir;
    store_ = std::make_unique<store::DataStore>(*files_, bbs_.main_dir);
    store_->store_load();
    protocols_ = std::make_unique<ext::Protocols>(*kit_, *spawn_, *files_);
    // Known once the store is loaded; the three per-conference tables are sized from it.
    const auto conferences = static_cast<std::size_t>(store_->conference_count);
    first_.assign(conferences, -1);
    last_.assign(conferences, -1);
    pending_.assign(conferences, -1);
    ctx_ = std::make_unique<rep::RepContext>(rep::RepContext{
        .machine = *machine_,
        .kit = *kit_,
        .spawn = *spawn_,
        .files = *files_,
        .store = *store_,
        .protocols = *protocols_,
        .main_dir = bbs_.main_dir,
        .node_dir = bbs_.node_dir,
        .packet_id = "HARBOR",
        .local_dir = {},
        .work_dir = bbs_.node_dir + "\\WORK1",
        .caller_recno = store_->find_caller(bbs_.caller),
        .text_buf = text_.data(),
        .aux_buf = aux_.data(),
        .codec_work = work_.data(),
        .block_buf = blocks_.data(),
        .dupes_table = table_.data(),
        .dupes_sorted = sorted_.data(),
        .pending_last_read = pending_.data(),
        .call_first_reply = first_.data(),
        .call_last_reply = last_.data(),
        .clear_work_dir = {},
        .goodbye = {},
    });

    std::vector<rep::testing::ReplySpec> replies(kReplies);
    for (int i = 0; i < kReplies; ++i) {
      auto &r = replies[static_cast<std::size_t>(i)];
      // 334 of the 1,000 replies go to ALL, the other 666 to the name in the store's user record.
      r.to = i % 3 == 0 ? "ALL" : std::string(store::get_text(store_->user_rec.name));
      // Even replies go to conference 0 and odd ones to 2, so the import changes conference at
      // every reply.
      r.conference = i % 2 == 0 ? 0 : 2;
      r.subject = "Bench " + std::to_string(i);
      r.text = reply_text(i);
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is opened for reading.
    std::ofstream(bbs_.node_dir + "/WORK1/HARBOR.MSG", std::ios::binary)
        << rep::testing::reply_file(replies);
    if (!reply_.open_entry(AT_FDCWD, "HARBOR.MSG")) {
      std::abort();
    }
  }
  // The reply file and the store are closed before the tree is removed, and the process first
  // steps out of the directory to be deleted. Errors go to ec, since a destructor must not throw.
  ~Node() {
    reply_.close();
    store_->store_cleanup();
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(root_, ec);
  }

  // One timed round. The table must be cleared before dupes_prepare() works on it, and that must
  // come before the import. The clearing and preparing are therefore part of the measured time.
  void import_all() {
    std::fill(table_.begin(), table_.end(), 0);
    rep::dupes_prepare(*ctx_);
    rep::rep_import(*ctx_, reply_);
    // Ends each round with the conference file closed, so the next one starts from the same state
    // and pays for its own opening.
    store_->mconf_close();
  }

private:
  std::string root_;
  mkbbs::BbsSummary bbs_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<screen::Screen> screen_;
  std::unique_ptr<doorkit::DoorKit> kit_;
  std::unique_ptr<ext::SpawnKit> spawn_;
  std::unique_ptr<store::FileAccess> files_;
  std::unique_ptr<store::DataStore> store_;
  std::unique_ptr<ext::Protocols> protocols_;
  // These have their full size before the constructor body runs, which is why it can hand their
  // data() to the context. blocks_ holds 511 blocks of 128 bytes.
  std::vector<std::uint8_t> text_ = std::vector<std::uint8_t>(40000), aux_ = std::vector<std::uint8_t>(40000),
                            work_ = std::vector<std::uint8_t>(40000), blocks_ = std::vector<std::uint8_t>(511 * 128),
                            table_ = std::vector<std::uint8_t>(rep::kDupesTableSize),
                            sorted_ = std::vector<std::uint8_t>(rep::kDupesTableSize);
  std::vector<std::int32_t> first_, last_, pending_;
  // Declared after everything it points to, so it is destroyed before them.
  std::unique_ptr<rep::RepContext> ctx_;
  rep::ReplyFile reply_;
};

// The Node is made once, outside the timed loop, and serves all rounds.
void BM_ImportReplies(benchmark::State &state) {
  Node node;
  for (auto _ : state) {
    node.import_all();
  }
  // 20 rounds in 4 seconds would be reported as 5,000 replies per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kReplies);
  state.SetLabel("1,000 replies per round");
}
// At least three seconds of rounds, so the rate is averaged over a base that has grown for a while
// rather than taken from a fresh one.
BENCHMARK(BM_ImportReplies)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
