// A small hand-made BBS for the reply import's tests, and reply files built
// byte by byte: the caller JOHN SMITH (alias Skipper, security 20) and MARY
// JONES, aliases enabled system-wide, and conferences that each carry one
// rule:
//
//   0 Main Board    open, post security 10
//   1 Restricted    members only (the caller is none)
//   2 High Security post security 100
//   3 No Private    private messages refused
//   4 No Public     public messages refused
//   5 Netmail       network mail, networked
//   6 Alias Corner  aliases allowed
//
// The node directory NODE1 holds WORK1, the current directory while a test
// runs, and DUPES.CRC beside it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "qwk/qwk_records.h"
#include "rep/context.h"
#include "rep/dupes.h"
#include "rep/import.h"
#include "rep/receive.h"
#include "store/data_store.h"
#include "testkit/bbs_support.h"
#include "testkit/door_graph.h"
#include "testkit/doorkit_support.h"
#include "testkit/reply_builder.h"
#include "testkit/session_support.h"

namespace satchel::rep::testing {

struct StoredText {
  std::uint16_t length = 0;
  std::uint16_t kind = 0;
  std::string data;
  std::string text;  // expanded when kind is 1
};

class ImportRig {
 public:
  static constexpr int kConferences = 7;

  ImportRig() : cwd_(std::filesystem::current_path()) {
    session::testing::take_buffers(session, kConferences);
    using store::testing::make_conference;
    using store::testing::make_user;
    std::vector<store::UserRecord> users = {make_user("JOHN SMITH", "Skipper", 20),
                                            make_user("MARY JONES", "Mary", 10)};
    tree.write_users(users, true, kConferences, 0);
    store::SystemRecord sys{};
    store::set_text(sys.bbs_name, "Harbor Lights BBS");
    sys.aliases_enabled = 1;
    sys.msgs_today = 5;
    tree.write_system(sys);
    std::vector<store::ConferenceRecord> confs;
    for (const char *name : {"Main Board", "Restricted", "High Security", "No Private", "No Public",
                             "Netmail", "Alias Corner"}) {
      confs.push_back(make_conference(name));
    }
    confs[0].post_security = 10;
    confs[1].restricted = 1;
    confs[2].post_security = 100;
    confs[3].no_private = 1;
    confs[4].no_public = 1;
    confs[5].net_mail = 1;
    confs[5].networked = 1;
    confs[6].aliases = 1;
    tree.write_records("MWORK/MCONF.DAT", confs);
    tree.write("NODE1/NWORK/CALLERS.LOG", "");
    std::filesystem::create_directories(tree.host("NODE1/WORK1"));
    std::filesystem::current_path(tree.host("NODE1/WORK1"));

    store.store_load();
    session.caller_recno = store.find_caller("JOHN SMITH");
    session.caller_record = store.user_read(session.caller_recno);
    session.main_dir = tree.main_dir();
    session.node_dir = tree.host("NODE1");
    session.work_dir = tree.host("NODE1") + "\\WORK1";
    session.packet_id = "HARBOR";
    session.local_dir = tree.host("NODE1");
    line = &kit.go_remote();
    doorkit::testing::edit_info(kit.kit,
                                [&](doorkit::DoorInfo &d) { d.ansi = 0; });  // plain text to read back
  }
  ~ImportRig() {
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
  }
  ImportRig(const ImportRig &) = delete;
  ImportRig &operator=(const ImportRig &) = delete;

  // Imports a reply file as reply upload does once block 1 has passed;
  // returns what the caller was shown (line ends as "\n").
  std::string import(const std::string &file_bytes) {
    tree.write("NODE1/WORK1/HARBOR.MSG", file_bytes);
    ReplyFile reply;
    EXPECT_TRUE(reply.open_entry(AT_FDCWD, "HARBOR.MSG"));
    dupes_load(ctx);
    dupes_prepare(ctx);
    {
      DupesKeeper keeper(ctx);
      rep_import(ctx, reply);
      store.mconf_close();
    }
    dupes_save(ctx);
    return take();
  }
  std::string import(const std::vector<ReplySpec> &replies) { return import(reply_file(replies)); }

  std::string take() {
    std::string s;
    for (std::size_t i = 0; i < line->sent.size(); ++i) {
      if (line->sent[i] == '\r' && i > 0 && line->sent[i - 1] == '\n') {
        continue;
      }
      s += line->sent[i];
    }
    line->sent.clear();
    return s;
  }

  // ---- the BBS's files, read back independently of the store ----

  std::string conf_file(int c, const char *ext) const {
    char name[48];
    std::snprintf(name, sizeof name, "MWORK/M%04d.%s", c + 1, ext);
    return name;
  }
  std::vector<store::MessageHeader> headers(int c) const {
    return tree.read_records<store::MessageHeader>(conf_file(c, "PTR"));
  }
  std::vector<store::MessageIndexEntry> index(int c) const {
    return tree.read_records<store::MessageIndexEntry>(conf_file(c, "IDX"));
  }
  StoredText stored(int c, const store::MessageHeader &h) const {
    const std::string txt = tree.read(conf_file(c, "TXT"));
    StoredText s;
    const std::size_t at = static_cast<std::size_t>(h.text_offset.get());
    if (at + 4 > txt.size()) {
      ADD_FAILURE() << "text offset past the end of the text file";
      return s;
    }
    s.length = static_cast<std::uint16_t>(static_cast<std::uint8_t>(txt[at]) |
                                          static_cast<std::uint8_t>(txt[at + 1]) << 8);
    s.kind = static_cast<std::uint16_t>(static_cast<std::uint8_t>(txt[at + 2]) |
                                        static_cast<std::uint8_t>(txt[at + 3]) << 8);
    s.data = txt.substr(at + 4, s.length);
    if (s.kind == 1) {
      std::vector<std::uint8_t> out(codec::kLzssExpandLimit);
      std::vector<std::uint8_t> w(codec::kLzssExpandWork);
      const std::int32_t n = codec::lzss_expand(reinterpret_cast<const std::uint8_t *>(s.data.data()),
                                                s.length, out.data(), w.data());
      s.text.assign(reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(n));
    } else {
      s.text = s.data;
    }
    return s;
  }
  store::ConferenceRecord conference(int c) const {
    return tree.read_records<store::ConferenceRecord>("MWORK/MCONF.DAT").at(static_cast<std::size_t>(c));
  }
  store::UserRecord user(int recno) const {
    return tree.read_records<store::UserRecord>("MWORK/USERS.DAT").at(static_cast<std::size_t>(recno - 1));
  }
  store::UserConfEntry sup(int recno, int c) const {
    const std::string bytes = tree.read("MWORK/USERS.SUP");
    store::UserConfEntry e{};
    std::memcpy(&e,
                bytes.data() + static_cast<std::size_t>(recno - 1) * kConferences * 10 +
                    static_cast<std::size_t>(c) * 10,
                sizeof e);
    return e;
  }
  store::SystemRecord system() const { return tree.read_records<store::SystemRecord>("SYSDAT1.DAT").at(0); }
  std::string callers_log() const { return tree.read("NODE1/NWORK/CALLERS.LOG"); }

  store::testing::BbsTree tree;
  doorkit::testing::KitRig kit;
  // The store is loaded once the BBS's files are written.
  testkit::DoorParts door{
      *kit.m, kit.kit, {.main_dir = tree.main_dir(), .node_dir = tree.host("NODE1"), .load_store = false}};
  store::FileAccess &files = door.files;
  store::DataStore &store = door.store;
  programs::SpawnKit &spawn = door.spawn;
  programs::Protocols &protocols = door.protocols;
  session::Session session;
  // The session's per-conference arrays by their short names.
  session::Buffer<std::int32_t> &pending = session.pending_last_read;
  session::Buffer<std::int32_t> &first = session.call_first_reply;
  session::Buffer<std::int32_t> &last = session.call_last_reply;
  RepContext ctx{.machine = *kit.m,
                 .kit = kit.kit,
                 .spawn = spawn,
                 .files = files,
                 .store = store,
                 .protocols = protocols,
                 .session = session};
  doorkit::testing::RecordingLine *line = nullptr;

 private:
  std::filesystem::path cwd_;
};

}  // namespace satchel::rep::testing
