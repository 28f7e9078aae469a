// What the packet builder's tests share: a sample BBS made by mkbbs in a
// scratch directory, a virtual machine with the door kit, the data store
// loaded on it, the buffers and arrays the application would allocate, and
// a QwkContext over all of it, with the node's work directory current.
// Helpers put conferences of hand-made messages and the caller's queue in
// place by writing the BBS's files directly, and read the packet back with
// a reader of their own.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/lzss.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "qwk/context.h"
#include "qwk/qwk_records.h"
#include "store/crc32.h"
#include "store/data_store.h"
#include "store/records.h"
#include "testkit/doorkit_support.h"
#include "testkit/files.h"
#include "testkit/session_support.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::qwk::testing {

using testkit::read_file;
using testkit::write_file;

template <typename Record>
std::vector<Record> records_of(const std::string &bytes) {
  std::vector<Record> out(bytes.size() / sizeof(Record));
  if (!out.empty()) {
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  }
  return out;
}

// What the caller was sent, without the colour sequences.
inline std::string without_colour(const std::string &sent) {
  std::string out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      const std::size_t m = sent.find('m', i);
      if (m != std::string::npos) {
        i = m;
        continue;
      }
    }
    out += sent[i];
  }
  return out;
}

// The value of a 4-byte Microsoft Binary Format number, decoded on its own
// terms (not by inverting the writer).
inline double mbf_value(const std::uint8_t *m) {
  if (m[3] == 0) {
    return 0.0;
  }
  const double fraction = 1.0 + static_cast<double>(((m[2] & 0x7F) << 16) | (m[1] << 8) | m[0]) / 8388608.0;
  const double v = std::ldexp(fraction, m[3] - 129);
  return (m[2] & 0x80) != 0 ? -v : v;
}

// A message to put into a conference.
struct Msg {
  Msg(std::string from_, std::string to_, std::string subject_, std::string text_, bool lzss_ = false,
      bool private_ = false)
      : from(std::move(from_)),
        to(std::move(to_)),
        subject(std::move(subject_)),
        text(std::move(text_)),
        lzss(lzss_),
        is_private(private_) {}
  std::string from;
  std::string to;
  std::string subject = "Test";
  std::string text;  // lines, each ending in a NUL; the empty line after the last is added
  bool lzss = false;
  bool is_private = false;
  bool deleted = false;
  bool received = false;
  std::int32_t reply_to = 0;
  std::string attachment;
  std::string date = "12/01/94";
  std::string time = "10:30";
  std::int16_t zone = 0, net = 0, node = 0, point = 0;
};

// A packet's message as its own reader sees it.
struct PacketMessage {
  QwkHeader header{};
  std::int64_t block = 0;  // header block, from 1
  std::int32_t blocks = 0;
  std::vector<std::string> lines;

  [[nodiscard]] std::string field(const char *f, std::size_t n) const {
    std::string s(f, n);
    while (!s.empty() && s.back() == ' ') {
      s.pop_back();
    }
    return s;
  }
  [[nodiscard]] std::string to() const { return field(header.to_name, sizeof header.to_name); }
  [[nodiscard]] std::string from() const { return field(header.from_name, sizeof header.from_name); }
  [[nodiscard]] std::string number() const { return field(header.number, sizeof header.number); }
};

// Reads MESSAGES.DAT: the banner block, then header and text blocks as
// block_count says. A count that runs past the file, or a header without
// the active mark, fails the read (empty result and ok = false).
inline std::vector<PacketMessage> read_packet(const std::string &bytes, bool *ok = nullptr) {
  std::vector<PacketMessage> out;
  if (ok != nullptr) {
    *ok = false;
  }
  if (bytes.size() % kBlockSize != 0 || bytes.size() < kBlockSize) {
    return out;
  }
  const std::size_t blocks = bytes.size() / kBlockSize;
  std::size_t b = 1;
  while (b < blocks) {
    PacketMessage m;
    std::memcpy(&m.header, bytes.data() + b * kBlockSize, kBlockSize);
    m.block = static_cast<std::int64_t>(b + 1);
    m.blocks = std::atoi(std::string(m.header.block_count, sizeof m.header.block_count).c_str());
    if (m.header.active != kActive || m.blocks < 1 || b + static_cast<std::size_t>(m.blocks) > blocks) {
      return {};
    }
    std::string text =
        bytes.substr((b + 1) * kBlockSize, static_cast<std::size_t>(m.blocks - 1) * kBlockSize);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (static_cast<std::uint8_t>(text[i]) == kLineEnd) {
        m.lines.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    out.push_back(std::move(m));
    b += static_cast<std::size_t>(out.back().blocks);
  }
  if (ok != nullptr) {
    *ok = true;
  }
  return out;
}

class QwkRig {
 public:
  explicit QwkRig(const std::function<void(mkbbs::BbsOptions &)> &tune = {})
      : cwd_(std::filesystem::current_path()) {
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    if (tune) {
      tune(options);
    }
    bbs = mkbbs::build_bbs(options);
    rig.start_now();
    // Waiting for a key gives time away, so the virtual clock moves on.
    rig.kit.multitasker().mt_detect();
    files.node_dir = bbs.node_dir;
    store = std::make_unique<store::DataStore>(files, bbs.main_dir);
    store->store_load();
    work = dir.path() + "/WORK1";
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);

    protocols.main_dir = bbs.main_dir;
    protocols.node_dir = bbs.node_dir;
    const auto count = static_cast<std::size_t>(store->conference_count());
    session::testing::take_buffers(session, count + 1, -7);
    session.main_dir = bbs.main_dir;
    session.node_dir = bbs.node_dir;
    session.packet_id = options.packet_id;
    session.local_dir = bbs.main_dir + "/LOCAL";
    session.max_per_conf = 300;
    session.max_per_packet = 3000;
    session.work_dir = work;
    session.caller_recno = bbs.caller_recno;

    ctx = std::make_unique<QwkContext>(QwkContext{.machine = *rig.m,
                                                  .kit = rig.kit,
                                                  .spawn = spawn,
                                                  .files = files,
                                                  .store = *store,
                                                  .protocols = protocols,
                                                  .session = session});
    ctx->clear_work_dir = [this] {
      for (const auto &e : std::filesystem::directory_iterator(work)) {
        if (e.is_regular_file()) {
          std::filesystem::remove(e.path());
        }
      }
    };
    session.caller_record = store->user_read(bbs.caller_recno);
    users = records_of<store::UserRecord>(read_file(mwork("USERS.DAT")));
  }
  ~QwkRig() {
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
  }
  QwkRig(const QwkRig &) = delete;
  QwkRig &operator=(const QwkRig &) = delete;

  [[nodiscard]] std::string mwork(const std::string &name) const { return bbs.main_dir + "/MWORK/" + name; }
  [[nodiscard]] std::string in_work(const std::string &name) const { return work + "/" + name; }
  [[nodiscard]] std::string user_name(int recno) const {
    return std::string(store::get_text(users[static_cast<std::size_t>(recno - 1)].name));
  }
  [[nodiscard]] std::string user_alias(int recno) const {
    return std::string(store::get_text(users[static_cast<std::size_t>(recno - 1)].alias));
  }
  [[nodiscard]] std::string caller() const { return user_name(bbs.caller_recno); }
  [[nodiscard]] std::size_t sup_record() const {
    return static_cast<std::size_t>(options.conferences) * 10 +
           static_cast<std::size_t>(options.file_areas) * 2;
  }

  // The caller's USERS.SUP entry of conference c (0-based), from the file.
  [[nodiscard]] store::UserConfEntry sup(int c) const {
    const std::string bytes = read_file(mwork("USERS.SUP"));
    store::UserConfEntry e{};
    std::memcpy(&e,
                bytes.data() + static_cast<std::size_t>(bbs.caller_recno - 1) * sup_record() +
                    static_cast<std::size_t>(c) * sizeof e,
                sizeof e);
    return e;
  }
  void set_sup(int c, const store::UserConfEntry &e) const {
    std::fstream f(mwork("USERS.SUP"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(static_cast<std::size_t>(bbs.caller_recno - 1) * sup_record() +
                                        static_cast<std::size_t>(c) * sizeof e));
    f.write(reinterpret_cast<const char *>(&e), sizeof e);
  }
  // Queue mode and pointer of conference c for the caller; every other
  // conference off when `only`.
  void queue(int c, std::int16_t mode, std::int32_t last_read, std::int16_t waiting = 0,
             bool only = true) const {
    if (only) {
      for (int k = 0; k < options.conferences; ++k) {
        store::UserConfEntry e = sup(k);
        e.queue_mode = 0;
        set_sup(k, e);
      }
    }
    store::UserConfEntry e = sup(c);
    e.queue_mode = mode;
    e.last_read = last_read;
    e.waiting = waiting;
    set_sup(c, e);
  }

  // Conference c (0-based) holds exactly these messages, numbered from
  // `first_number`; high_msg follows.
  void conference(int c, const std::vector<Msg> &messages, std::int32_t first_number = 1) const {
    char base[32];
    std::snprintf(base, sizeof base, "M%04d.", c + 1);
    std::string ptr, idx, txt;
    std::vector<std::uint8_t> codec_area(codec::kLzssCompressWork);
    std::int32_t number = first_number;
    for (const Msg &m : messages) {
      store::MessageHeader h{};
      std::string date = m.date;
      std::memcpy(h.date, date.data(), std::min<std::size_t>(8, date.size()));
      h.date_blank = ' ';
      std::memcpy(h.time, m.time.data(), std::min<std::size_t>(5, m.time.size()));
      store::set_text(h.from, m.from);
      store::set_text(h.to, m.to);
      store::set_text(h.subject, m.subject);
      h.private_ = m.is_private ? 1 : 0;
      h.deleted = m.deleted ? 1 : 0;
      h.received = m.received ? 1 : 0;
      h.orig_zone = m.zone;
      h.orig_net = m.net;
      h.orig_node = m.node;
      h.orig_point = m.point;
      h.number = number;
      h.reply_to = m.reply_to;
      store::set_text(h.attachment, m.attachment);
      h.text_offset = static_cast<std::int32_t>(txt.size());
      std::string stored = m.text.empty() ? std::string() : m.text + '\0';
      store::StoredTextHeader sh{};
      sh.kind = store::kTextPlain;
      if (m.lzss) {
        std::string packed(codec::lzss_compress_bound(static_cast<std::uint16_t>(stored.size())), '\0');
        const auto n = codec::lzss_compress(
            reinterpret_cast<const std::uint8_t *>(stored.data()), static_cast<std::uint16_t>(stored.size()),
            reinterpret_cast<std::uint8_t *>(packed.data()), codec_area.data());
        packed.resize(static_cast<std::size_t>(n));
        stored = packed;
        sh.kind = store::kTextLzss;
      }
      sh.length = static_cast<std::uint16_t>(stored.size());
      txt.append(reinterpret_cast<const char *>(&sh), sizeof sh);
      txt += stored;
      ptr.append(reinterpret_cast<const char *>(&h), sizeof h);
      store::MessageIndexEntry e{};
      e.from_crc = store::crc32_string(m.from.c_str());
      e.to_crc = store::crc32_string(m.to.c_str());
      e.number = number;
      e.reply_to = m.reply_to;
      idx.append(reinterpret_cast<const char *>(&e), sizeof e);
      ++number;
    }
    write_file(mwork(std::string(base) + "PTR"), ptr);
    write_file(mwork(std::string(base) + "IDX"), idx);
    write_file(mwork(std::string(base) + "TXT"), txt);
    std::fstream f(mwork("MCONF.DAT"), std::ios::binary | std::ios::in | std::ios::out);
    const store::I32 high = number - 1;
    f.seekp(static_cast<std::streamoff>(static_cast<std::size_t>(c) * sizeof(store::ConferenceRecord) +
                                        offsetof(store::ConferenceRecord, high_msg)));
    f.write(reinterpret_cast<const char *>(&high), sizeof high);
  }

  [[nodiscard]] std::vector<store::MessageHeader> headers(int c) const {
    char name[32];
    std::snprintf(name, sizeof name, "M%04d.PTR", c + 1);
    return records_of<store::MessageHeader>(read_file(mwork(name)));
  }

  doorkit::testing::TempDir dir;
  mkbbs::BbsOptions options;
  mkbbs::BbsSummary bbs;
  doorkit::testing::KitRig rig;
  programs::SpawnKit spawn{*rig.m};
  store::FileAccess files{*rig.m};
  std::unique_ptr<store::DataStore> store;
  programs::Protocols protocols{rig.kit, spawn, files};
  std::string work;
  session::Session session;
  // The session's per-conference arrays and download flag, by their short
  // names.
  session::Buffer<std::int32_t> &pending = session.pending_last_read;
  session::Buffer<std::int32_t> &first_reply = session.call_first_reply;
  session::Buffer<std::int32_t> &last_reply = session.call_last_reply;
  std::int16_t &downloaded = session.packet_downloaded;
  std::unique_ptr<QwkContext> ctx;
  std::vector<store::UserRecord> users;

 private:
  std::filesystem::path cwd_;
};

}  // namespace satchel::qwk::testing
