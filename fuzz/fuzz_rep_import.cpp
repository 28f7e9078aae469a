// Arbitrary bytes as the reply file of a caller's REP packet, imported into
// a small sample BBS (the caller no member of its restricted conference).
// Whatever the headers and texts hold (conference numbers in range or not,
// block counts of 0, past the end or huge, lines of any length, NULs,
// network addresses), the import stays inside its buffers and ends; nothing
// is posted where the caller may not post; every conference keeps header n
// and index entry n for the same message, numbered on without gaps; and
// every stored text reads back whole: plain and under 40,000 bytes, or an
// LZSS stream of at most 17,000 bytes that expands to a text below the
// expander's limit. Half the inputs are imported for a caller on extended
// packets, whose replies may start with kludge lines: every message posted
// then is still the caller's own (by his name or alias) unless he has
// netstatus (half the inputs take it away), whatever a From kludge says. The pieces that take the reply
// apart are run on the bytes too.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "doorkit/doorkit.h"
#include "fuzz/fuzz_max_len.h"
#include "fuzz/fuzz_support.h"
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
#include "store/records.h"
#include "testkit/door_graph.h"
#include "testkit/reply_builder.h"
#include "testkit/session_support.h"
#include "tools/mkbbs/bbs_builder.h"

namespace {

using namespace satchel;

template <typename Record>
std::vector<Record> records(const std::string &path) {
  const std::string bytes = fuzz::read_file(path);
  std::vector<Record> out(bytes.size() / sizeof(Record));
  if (!out.empty()) {
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  }
  return out;
}

// Whether two names are the same but for letter case.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Messages each conference holds before the first import.
constexpr std::size_t kFirstPosted = 2;

struct Node {
  Node() {
    root = fuzz::scratch_dir("import");
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = root + "/bbs";
    options.conferences = 3;
    options.messages = kFirstPosted;
    bbs = mkbbs::build_bbs(options);
    std::filesystem::create_directories(bbs.node_dir + "/WORK1");
    work_fd = ::open((bbs.node_dir + "/WORK1").c_str(), O_RDONLY | O_DIRECTORY);
    graph = std::make_unique<testkit::DoorGraph>(testkit::DoorSetup{bbs.main_dir, bbs.node_dir});
    m = graph->machine.get();
    kit = &graph->kit;
    spawn = &graph->spawn;
    files = &graph->files;
    store = &graph->store;
    protocols = &graph->protocols;
    const auto n = static_cast<std::size_t>(store->conference_count());
    session::testing::take_buffers(session, n);
    session.main_dir = bbs.main_dir;
    session.node_dir = bbs.node_dir;
    session.packet_id = "HARBOR";
    session.work_dir = bbs.node_dir + "\\WORK1";
    ctx = std::make_unique<rep::RepContext>(rep::RepContext{
        .machine = *m,
        .kit = *kit,
        .spawn = *spawn,
        .files = *files,
        .store = *store,
        .protocols = *protocols,
        .session = session,
        .clear_work_dir = {},
        .goodbye = {},
    });
    // The caller is no member of the restricted conference 2.
    session.caller_recno = bbs.caller_recno;
    store->usersup_update(bbs.caller_recno,
                          [](store::UserSupplement &sup) { sup.conferences.at(1).member = 0; });
    restricted_before = fuzz::read_file(conf_path(1, "PTR"));
  }

  std::string conf_path(int c, const char *ext) const {
    char name[32];
    std::snprintf(name, sizeof name, "/MWORK/M%04d.%s", c + 1, ext);
    return bbs.main_dir + name;
  }

  void check() const {
    if (fuzz::read_file(conf_path(1, "PTR")) != restricted_before) {
      std::abort();  // posted where the caller may not post
    }
    const store::UserRecord caller = store->user_read(bbs.caller_recno);
    const auto expand_work = std::make_unique<std::uint8_t[]>(codec::kLzssExpandWork);
    const auto expanded = std::make_unique<std::uint8_t[]>(codec::kLzssExpandLimit);
    for (int c = 0; c < 3; ++c) {
      const auto headers = records<store::MessageHeader>(conf_path(c, "PTR"));
      const auto index = records<store::MessageIndexEntry>(conf_path(c, "IDX"));
      const std::string txt = fuzz::read_file(conf_path(c, "TXT"));
      if (headers.size() != index.size()) {
        std::abort();
      }
      for (std::size_t n = 0; n < headers.size(); ++n) {
        if (headers[n].number != static_cast<std::int32_t>(n + 1) || index[n].number != headers[n].number) {
          std::abort();
        }
        const std::string from(store::get_text(headers[n].from));
        if (n >= posted_from[static_cast<std::size_t>(c)] && caller.netstatus == 0 &&
            !same_letters(from, store::get_text(caller.name)) &&
            !same_letters(from, store::get_text(caller.alias))) {
          std::abort();  // posted under a name that is not the caller's
        }
        const auto at = static_cast<std::size_t>(headers[n].text_offset.get());
        if (at + 4 > txt.size()) {
          std::abort();
        }
        store::StoredTextHeader head{};
        std::memcpy(&head, txt.data() + at, sizeof head);
        if (at + 4 + head.length > txt.size() || head.length >= 40000) {
          std::abort();
        }
        if (head.kind == 1) {
          if (head.length > 17000) {
            std::abort();
          }
          const std::int32_t got =
              codec::lzss_expand(reinterpret_cast<const std::uint8_t *>(txt.data() + at + 4), head.length,
                                 expanded.get(), expand_work.get());
          if (got >= codec::kLzssExpandLimit || (got == 3 && std::memcmp(expanded.get(), " \0\0", 3) == 0)) {
            std::abort();  // the expander's one blank line for a text it gave up on
          }
        }
      }
    }
  }

  std::string root;
  mkbbs::BbsSummary bbs;
  int work_fd = -1;
  std::unique_ptr<testkit::DoorGraph> graph;
  // The rig's short names for the graph's objects.
  platform::Machine *m = nullptr;
  doorkit::DoorKit *kit = nullptr;
  programs::SpawnKit *spawn = nullptr;
  store::FileAccess *files = nullptr;
  store::DataStore *store = nullptr;
  programs::Protocols *protocols = nullptr;
  session::Session session;
  std::unique_ptr<rep::RepContext> ctx;
  std::string restricted_before;
  // Each conference's first message posted by the current input.
  std::vector<std::size_t> posted_from = std::vector<std::size_t>(3, kFirstPosted);
};

Node *node = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  satchel::fuzz::default_max_len(argc, argv, "-max_len=65536");
  node = new Node();  // kept for the whole run: the base grows as a BBS's does
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The pieces on the bytes themselves.
  {
    const auto out = std::make_unique<std::uint8_t[]>(rep::kMaxStoredText);
    rep::TextConverter convert(out.get(), rep::kMaxStoredText);
    convert.feed(data, size);
    if (convert.length() > rep::kMaxStoredText) {
      std::abort();
    }
    store::MessageHeader h{};
    const std::size_t left = rep::apply_net_address(out.get(), convert.length(), h);
    if (left > convert.length()) {
      std::abort();
    }
    if (size >= 128) {
      (void)rep::reply_conference(data);
    }
  }
  // The whole import. An input whose first byte is odd is the reply file
  // after block 1 as it is (block 1 only names the BBS and is checked before
  // the import); otherwise it is read as replies to build: conference,
  // status and the last digit of the block count's adjustment, then up to
  // 255 bytes of text, over and over, so short inputs reach every path of
  // posting. Each reply is a new text: the duplicate table starts empty.
  std::string file = "HARBOR";
  file.resize(128, ' ');
  if (size > 0 && (data[0] & 1) != 0) {
    file.append(reinterpret_cast<const char *>(data + 1), size - 1);
  } else {
    std::size_t at = size > 0 ? 1 : 0;
    while (at + 4 <= size) {
      rep::testing::ReplySpec r;
      r.conference = data[at] % 5;  // two past the last conference too
      r.conference_blank = data[at] >= 250;
      r.number = std::to_string(data[at] % 7);
      r.status = static_cast<char>(data[at + 1]);
      r.to = (data[at + 1] & 1) != 0 ? "QMAIL" : "ALL";
      r.from = (data[at + 1] & 2) != 0 ? "SOMEONE ELSE" : node->bbs.caller;
      r.reference = std::to_string(data[at + 2] % 4);
      const std::size_t n = std::min<std::size_t>(data[at + 3], size - at - 4);
      r.text.assign(reinterpret_cast<const char *>(data + at + 4), n);
      if ((data[at + 2] & 0x0C) != 0) {
        // Kludge lines that complete the header's fields, a From naming
        // someone longer than the header's sender among them, with or
        // without the empty line after them.
        std::vector<std::string> kludges;
        if ((data[at + 2] & 4) != 0) kludges.push_back("To: " + r.to + " AND A LONGER NAME");
        if ((data[at + 2] & 8) != 0) kludges.push_back("From: " + r.from + " THE THIRD");
        kludges.push_back("Subject: " + r.subject + " that goes on past the header");
        if ((data[at + 2] & 0x40) != 0) kludges.emplace_back();
        r.text = rep::testing::qwk_text(kludges) + r.text;
      }
      const std::size_t blocks = 1 + (r.text.size() + 127) / 128;
      const int adjust = static_cast<int>(data[at + 2] >> 4) % 4;  // 0 true, 1 zero, 2 one more, 3 huge
      r.block_count = adjust == 0   ? std::to_string(blocks)
                      : adjust == 1 ? std::string("0")
                      : adjust == 2 ? std::to_string(blocks + 1)
                                    : std::string("999999");
      file += rep::testing::reply_blocks(r);
      at += 4 + n;
    }
  }
  const std::string path = node->bbs.node_dir + "/WORK1/HARBOR.MSG";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file;
  }
  rep::ReplyFile reply;
  if (!reply.open_entry(node->work_fd, "HARBOR.MSG")) {
    std::abort();
  }
  node->session.packet_kind =
      size > 0 && (data[0] & 2) != 0 ? store::PacketKind::qwke : store::PacketKind::qwk;
  // With netstatus the caller may post under any name; without it (half
  // the inputs), only under his own.
  const auto netstatus = static_cast<std::int16_t>(size > 0 && (data[0] & 4) != 0 ? 1 : 0);
  node->store->user_update(node->bbs.caller_recno, [&](store::UserRecord &u) { u.netstatus = netstatus; });
  std::memset(node->session.dupes_table.data(), 0, rep::kDupesTableSize);
  rep::dupes_prepare(*node->ctx);
  for (int c = 0; c < 3; ++c) {
    node->posted_from[static_cast<std::size_t>(c)] =
        records<store::MessageHeader>(node->conf_path(c, "PTR")).size();
  }
  rep::rep_import(*node->ctx, reply);
  node->store->mconf_close();
  node->check();
  return 0;
}
