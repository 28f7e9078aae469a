// The scan of the download command: conferences in MCONF.DAT order, the
// selection rules in their order, MESSAGES.DAT in 128-byte blocks collected
// 511 at a time, the index records, received marks and waiting counts.
#include "qwk/builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/lzss.h"
#include "doorkit/colours.h"
#include "platform/dos_file.h"
#include "platform/dos_text.h"
#include "qwk/bulletins.h"
#include "qwk/delivery.h"
#include "qwk/ndx.h"
#include "qwk/qwk_records.h"
#include "qwk/qwke.h"
#include "qwk/spinner.h"
#include "store/crc32.h"
#include "store/records.h"

namespace satchel::qwk {

void qwk_pad_field(char *field, std::size_t width) {
  auto *end = static_cast<char *>(std::memchr(field, '\0', width));
  if (end != nullptr) {
    std::memset(end, ' ', static_cast<std::size_t>(field + width - end));
  }
}

namespace {

using store::get_text;

// The banner's notice of its maker, after "%s By Satchel...".
constexpr const char *kMakerNotice = " A QWK mail door for the Harbor BBS, free software for POSIX hosts.";

// Stored texts the expander is handed: longer ones are not expanded.
constexpr std::uint16_t kMaxExpandable = 17000;

// Index entries and headers are read this many at a time, each run in one
// locked transfer; stored texts a piece of the text file at a time.
constexpr std::int32_t kRun = 64;
constexpr std::size_t kTextPiece = 61440;

// A text field of the QWK header: at most `width` characters of `text`,
// blank-filled.
void put_field(char *field, std::size_t width, std::string_view text) {
  const std::size_t n = std::min(width, text.size());
  std::memcpy(field, text.data(), n);
  if (n < width) {
    field[n] = '\0';
    qwk_pad_field(field, width);
  }
}

// Whether a file named by a message header may be copied into the packet
// under its own name: a plain name in MWORK (the store refuses separators,
// drives and "..") that is none of the packet's own files, which it would
// overwrite, nor the caller's reply file, which an upload right after the
// download would otherwise find waiting in the work directory.
bool attachment_may_travel(const QwkContext &ctx, std::string_view name) {
  static constexpr const char *kPacketFiles[] = {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID", "*.NDX",
                                                 "NEWFILES.DAT", "BBSNEWS",     "WELCOME", "GOODBYE",
                                                 "BLT-*.*",      "TOREADER.EXT"};
  for (const char *pattern : kPacketFiles) {
    if (platform::dos_wildcard_match(pattern, name)) {
      return false;
    }
  }
  for (const char *ext : {".PTR", ".QWK", ".REP", ".MSG"}) {
    if (platform::dos_wildcard_match(ctx.session.packet_id + ext, name)) {
      return false;
    }
  }
  return true;
}

class PacketBuilder {
 public:
  explicit PacketBuilder(QwkContext &ctx)
      : ctx_(ctx), session_(ctx.session), st_(ctx.store), kit_(ctx.kit), ndx_(ctx) {}

  ScanResult run();

 private:
  void color(int fg) { kit_.door_set_color(fg, doorkit::kBlack); }
  void rule(char c) {
    color(doorkit::kLightRed);
    kit_.door_puts(std::string(79, c).c_str());
    kit_.door_puts("\n");
  }

  // ---- MESSAGES.DAT in blocks ----
  void qwk_open_messages();
  void qwk_put_block();
  void qwk_flush_blocks();
  void append(std::uint8_t byte) {
    block_[block_len_++] = byte;
    if (block_len_ == kBlockSize) {
      qwk_put_block();
    }
  }
  void patch_header(const QwkHeader &header, std::size_t buffer_pos, std::int64_t total_pos);
  // Notes a write of MESSAGES.DAT that did not go through whole (a full
  // disk): such a packet lacks messages whose pointers it would move, so it
  // is never offered.
  void written(std::size_t items) {
    if (items != 1) {
      write_failed_ = true;
    }
  }
  bool write_failed_ = false;

  // ---- the scan ----
  bool scan_conference(std::int32_t c);  // false: abandoned
  void pack_message(std::int32_t c, std::int32_t pos);
  std::size_t assemble_text();
  void write_lines(std::size_t amount, bool atcodes);
  void write_line(const char *text, std::size_t length, bool atcodes);
  bool author_uses_atcodes();
  void abandon();
  void write_error();
  void load_run(std::int32_t pos, std::int32_t last);
  const store::MessageHeader &run_header(std::int32_t pos);
  bool text_at(std::int64_t offset, std::size_t length, const std::uint8_t *&bytes);

  QwkContext &ctx_;
  session::Session &session_;
  store::DataStore &st_;
  doorkit::DoorKit &kit_;
  NdxWriter ndx_;

  std::unique_ptr<platform::DosFile> messages_;
  std::unique_ptr<platform::DosFile> text_;
  std::uint8_t block_[kBlockSize] = {};
  std::size_t block_len_ = 0;
  std::size_t buffered_ = 0;  // blocks in block_buf (0 to 510)
  std::int64_t total_ = 0;    // blocks produced in this build

  std::uint32_t name_crc_ = 0;
  std::uint32_t alias_crc_ = 0;
  std::uint32_t all_crc_ = 0;
  std::uint32_t atuser_crc_ = 0;

  std::int32_t packet_count_ = 0;
  std::int32_t packet_personal_ = 0;
  std::int32_t conf_count_ = 0;
  std::int32_t conf_personal_ = 0;

  // The caller's record (the session's, read fresh as the build starts)
  // and the current conference's.
  const store::UserRecord &caller_ = session_.caller_record;
  store::ConferenceRecord conf_{};
  std::int32_t last_read_ = 0;
  store::QueueMode queue_mode_ = store::QueueMode::none;
  store::MessageIndexEntry idx_{};
  store::MessageHeader hdr_{};

  char line_[kExpandedLineSize] = {};

  // The run of index entries and headers the scan is in: positions
  // run_first_ to run_first_ + run_length_ - 1; the headers are read when
  // the first of them is wanted.
  std::int32_t run_first_ = 0;
  std::int32_t run_length_ = 0;
  bool run_headers_ = false;
  store::MessageIndexEntry run_idx_[kRun] = {};
  store::MessageHeader run_hdr_[kRun] = {};
  // A piece of the conference's text file: stored texts are appended and
  // never rewritten, and a header is written only after its text, so the
  // text of every header read is whole in the file.
  std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(kTextPiece);
  std::int64_t piece_start_ = -1;
  std::size_t piece_length_ = 0;
  // Whether an author's @-codes are expanded, by user record, for this build.
  std::unordered_map<std::int32_t, bool> atcode_authors_;
};

// Reads the run of index entries starting at `pos`, up to `last`.
void PacketBuilder::load_run(std::int32_t pos, std::int32_t last) {
  const std::int32_t want = std::min<std::int32_t>(kRun, last - pos + 1);
  run_first_ = pos;
  run_length_ = st_.idx_read_run(pos, want, run_idx_);
  run_headers_ = false;
  if (run_length_ < 1) {
    // The index is shorter than it was: read the entry as a single record,
    // which waits for it or stops as every record read does.
    run_idx_[0] = st_.idx_read(pos);
    run_length_ = 1;
  }
}

const store::MessageHeader &PacketBuilder::run_header(std::int32_t pos) {
  if (!run_headers_) {
    const std::int32_t got = st_.hdr_read_run(run_first_, run_length_, run_hdr_);
    for (std::int32_t i = std::max<std::int32_t>(got, 0); i < run_length_; ++i) {
      run_hdr_[i] = st_.hdr_read(run_first_ + i);
    }
    run_headers_ = true;
  }
  return run_hdr_[pos - run_first_];
}

// Makes `length` bytes of the text file from `offset` available; false
// when the file does not hold them.
bool PacketBuilder::text_at(std::int64_t offset, std::size_t length, const std::uint8_t *&bytes) {
  if (piece_start_ < 0 || offset < piece_start_ ||
      offset + static_cast<std::int64_t>(length) > piece_start_ + static_cast<std::int64_t>(piece_length_)) {
    piece_start_ = -1;
    piece_length_ = 0;
    if (offset < 0 || length > kTextPiece || text_->seek(offset, SEEK_SET) != 0) {
      return false;
    }
    piece_length_ = ctx_.files.locked_fread(piece_.data(), 1, static_cast<std::uint16_t>(kTextPiece), *text_);
    piece_start_ = offset;
    if (length > piece_length_) {
      return false;
    }
  }
  bytes = piece_.data() + (offset - piece_start_);
  return true;
}

void PacketBuilder::qwk_open_messages() {
  messages_ = ctx_.files.shared_fopen("MESSAGES.DAT", "w+b", store::kDenyWrite);
  if (!messages_) {
    kit_.door_puts("\nUnable to open: MESSAGES.DAT\n\n");
    ctx_.machine.exits.exit_program(1);
  }
  buffered_ = 0;
  total_ = 0;
}

void PacketBuilder::qwk_put_block() {
  std::memcpy(session_.block_buf.data() + buffered_ * kBlockSize, block_, kBlockSize);
  ++buffered_;
  ++total_;
  block_len_ = 0;
  if (buffered_ == kBufferBlocks) {
    written(ctx_.files.locked_fwrite(session_.block_buf.data(),
                                     static_cast<std::uint16_t>(kBufferBlocks * kBlockSize), 1, *messages_));
    buffered_ = 0;
  }
}

void PacketBuilder::qwk_flush_blocks() {
  if (buffered_ != 0) {
    written(ctx_.files.locked_fwrite(session_.block_buf.data(),
                                     static_cast<std::uint16_t>(buffered_ * kBlockSize), 1, *messages_));
    buffered_ = 0;
  }
}

// The completed header over the one put when the message began: in the
// buffer while it is still there, otherwise in the file.
void PacketBuilder::patch_header(const QwkHeader &header, std::size_t buffer_pos, std::int64_t total_pos) {
  if (buffer_pos <= buffered_) {
    std::memcpy(session_.block_buf.data() + (buffer_pos - 1) * kBlockSize, &header, kBlockSize);
    return;
  }
  messages_->seek((total_pos - 1) * static_cast<std::int64_t>(kBlockSize), SEEK_SET);
  written(ctx_.files.locked_fwrite(&header, sizeof header, 1, *messages_));
  messages_->seek(0, SEEK_END);
}

ScanResult PacketBuilder::run() {
  ScanResult result;
  session_.packet_downloaded = 0;
  if (ctx_.clear_work_dir) {
    ctx_.clear_work_dir();
  }

  color(doorkit::kLightCyan);
  kit_.door_puts("\nPress ");
  color(doorkit::kWhite);
  kit_.door_puts("<SPACE> ");
  color(doorkit::kLightCyan);
  kit_.door_puts("to abort.\n");
  rule('=');
  color(doorkit::kWhite);
  kit_.door_puts("Conference                                High   Number    Last    Msgs    Your\n");
  kit_.door_puts("                                           Msg  of Msgs    Read   Found    Msgs\n");
  rule('-');

  // The caller's and the system's records as they stand now.
  session_.caller_record = st_.user_read(session_.caller_recno);

  qwk_open_messages();
  char banner[kBlockSize + 1];
  std::snprintf(banner, sizeof banner, "%s By Satchel...%s", caller_.netstatus != 0 ? "Dovetail" : "Produced",
                kMakerNotice);
  std::memset(block_, ' ', kBlockSize);
  std::memcpy(block_, banner, std::strlen(banner));
  qwk_put_block();

  name_crc_ = store::crc32_string(std::string(get_text(caller_.name)).c_str());
  alias_crc_ = store::crc32_string(std::string(get_text(caller_.alias)).c_str());
  all_crc_ = store::crc32_string("All");
  atuser_crc_ = store::crc32_string("@user@");

  st_.mconf_open();
  for (std::int32_t c = 0; c < st_.conference_count(); ++c) {
    if (!scan_conference(c) || write_failed_) {
      abandon();
      result.abandoned = true;
      write_error();
      return result;
    }
  }
  ndx_.ndx_close_personal();
  st_.mconf_close();
  qwk_flush_blocks();
  if (messages_->close() != 0) {
    write_failed_ = true;
  }
  messages_.reset();
  if (write_failed_) {
    spinner_stop(ctx_);
    kit_.door_puts("\n\n");
    result.abandoned = true;
    write_error();
    return result;
  }
  rule('=');
  kit_.door_puts("\n");

  result.messages = packet_count_;
  result.personal = packet_personal_;
  result.blocks = total_;
  return result;
}

void PacketBuilder::write_error() {
  if (write_failed_) {
    color(doorkit::kLightRed);
    kit_.door_puts("Disk write error: MESSAGES.DAT\n\n");
  }
}

void PacketBuilder::abandon() {
  if (text_) {
    text_->close();
    text_.reset();
  }
  ndx_.ndx_close_conference();
  st_.hdr_close();
  st_.idx_close();
  ndx_.ndx_close_personal();
  st_.mconf_close();
  // Blocks still in the buffer are dropped.
  messages_->close();
  messages_.reset();
  spinner_stop(ctx_);
  kit_.door_puts("\n\n");
}

bool PacketBuilder::scan_conference(std::int32_t c) {
  const auto cu = static_cast<std::size_t>(c);
  session_.pending_last_read[cu] = -1;
  conf_ = st_.mconf_read(c + 1);
  session_.caller_supplement = st_.usersup_read(session_.caller_recno);
  const store::UserConfEntry entry = session_.caller_supplement.conferences[cu];

  if (!caller_may_read(conf_, entry, caller_.security) ||
      store::queue_mode_of(entry) == store::QueueMode::none) {
    return true;
  }
  queue_mode_ = store::queue_mode_of(entry);
  last_read_ = entry.last_read;

  st_.hdr_open(c + 1);
  st_.idx_open(c + 1);
  const std::int32_t headers = st_.hdr_count();

  char name[39];
  std::snprintf(name, sizeof name, "%s", std::string(get_text(conf_.name)).c_str());
  color(doorkit::kLightCyan);
  kit_.door_printf("%-40s", name);
  color(doorkit::kLightGreen);
  kit_.door_printf("%6ld   ", static_cast<long>(conf_.high_msg));
  color(doorkit::kYellow);
  kit_.door_printf("%6d  ", static_cast<int>(headers));
  color(doorkit::kLightGreen);
  kit_.door_printf("%6ld       ", static_cast<long>(last_read_));
  spinner_start(ctx_);

  conf_count_ = 0;
  conf_personal_ = 0;
  text_ = ctx_.files.shared_fopen(st_.conference_path(c + 1, "TXT"), "rb", store::kDenyNone);
  piece_start_ = -1;
  piece_length_ = 0;
  run_length_ = 0;
  if (text_) {
    const std::int32_t first = st_.idx_first_from(last_read_);
    // A header file longer than its index has no index entries for its
    // tail: those messages cannot be found and are not scanned.
    const std::int32_t last = std::min(headers, st_.idx_count());
    if (first != -1) {
      const bool remote = kit_.info().baud != 0;
      for (std::int32_t pos = first; pos <= last; ++pos) {
        if (remote && kit_.com_line().com_carrier() == 0) {
          ctx_.machine.exits.exit_program(0);
        }
        if (kit_.door_kbhit() != 0 && kit_.door_getkey() == ' ') {
          return false;
        }
        if (pos < run_first_ || pos >= run_first_ + run_length_) {
          load_run(pos, last);
        }
        idx_ = run_idx_[pos - run_first_];
        if (idx_.number <= last_read_) {
          continue;
        }
        spinner_step(ctx_);
        hdr_ = run_header(pos);

        const std::uint32_t from = idx_.from_crc;
        const std::uint32_t to = idx_.to_crc;
        if (hdr_.private_ != 0 && caller_.security < st_.system().private_read_security) {
          const bool keep = from == name_crc_ || to == name_crc_ || to == atuser_crc_ || to == alias_crc_ ||
                            (st_.system().aliases_enabled != 0 && conf_.aliases != 0 && from == alias_crc_) ||
                            (caller_.netstatus != 0 && conf_.networked != 0);
          if (!keep) {
            continue;
          }
        }
        if (hdr_.deleted != 0) {
          continue;
        }
        if (conf_count_ >= session_.max_per_conf || packet_count_ >= session_.max_per_packet) {
          break;
        }
        session_.pending_last_read[cu] = hdr_.number;
        if (queue_mode_ == store::QueueMode::yours && to != atuser_crc_ && to != name_crc_) {
          continue;
        }
        if (queue_mode_ == store::QueueMode::all_and_yours && to != atuser_crc_ && to != name_crc_ &&
            to != all_crc_) {
          continue;
        }
        if (session_.call_first_reply[cu] <= hdr_.number && hdr_.number <= session_.call_last_reply[cu]) {
          continue;
        }
        pack_message(c, pos);
      }
    }
    text_->close();
    text_.reset();
  }

  spinner_stop(ctx_);
  color(doorkit::kYellow);
  kit_.door_printf("\b\b\b\b\b%6d  %6d\n", static_cast<int>(conf_count_), static_cast<int>(conf_personal_));
  ndx_.ndx_close_conference();
  st_.hdr_close();
  st_.idx_close();
  return true;
}

void PacketBuilder::pack_message(std::int32_t c, std::int32_t pos) {
  const std::uint32_t to = idx_.to_crc;

  // Index records: the block the header is about to get.
  mbf_from_double(ndx_.record.block, static_cast<double>(total_ + 1));
  ndx_.record.conference = static_cast<std::uint8_t>(c & 0xFF);
  if (to == name_crc_ || to == atuser_crc_ || to == alias_crc_) {
    if (packet_personal_ == 0) {
      ndx_.ndx_open_personal();
    }
    ++packet_personal_;
    ndx_.ndx_write_personal(packet_personal_);
    ++conf_personal_;
  }
  if (conf_count_ == 0) {
    ndx_.ndx_open_conference(c);
  }
  ++conf_count_;
  ++packet_count_;
  ndx_.ndx_write_conference(conf_count_);

  QwkHeader q;
  if (hdr_.private_ != 0) {
    q.status = hdr_.received != 0 ? '+' : '*';
  } else {
    q.status = hdr_.received != 0 ? '-' : ' ';
  }

  // Received: marked on a fresh copy of the header under one lock, so a
  // flag another node sets meanwhile is kept.
  // A header read with its mark already set needs no change: nothing takes
  // a received mark away.
  if ((to == name_crc_ || to == all_crc_ || to == alias_crc_) && hdr_.received == 0) {
    bool newly = false;
    st_.hdr_update(pos, [&](store::MessageHeader &h) {
      newly = h.received == 0;
      h.received = 1;
    });
    if (newly && to != all_crc_) {
      st_.user_adjust_waiting(name_crc_, c + 1, -1);
    }
  }

  char text[32];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(idx_.number));
  put_field(q.number, sizeof q.number, text);
  char date[9];
  std::memcpy(date, hdr_.date, 8);
  date[8] = '\0';
  if (std::strlen(date) >= 3) {
    date[2] = '-';
  }
  if (std::strlen(date) >= 6) {
    date[5] = '-';
  }
  put_field(q.date, sizeof q.date, date);
  put_field(q.time, sizeof q.time, get_text(hdr_.time));
  std::string_view to_name = get_text(hdr_.to);
  if (to == atuser_crc_ && conf_.networked == 0) {
    to_name = get_text(caller_.name);
    st_.user_adjust_waiting(name_crc_, c + 1, -1);
  }
  // A header stored before the import took control bytes out of what
  // callers send still has them: no packet carries them to a reader.
  const std::string to_field = platform::blank_controls(to_name);
  const std::string from_field = platform::blank_controls(get_text(hdr_.from));
  const std::string subject_field = platform::blank_controls(get_text(hdr_.subject));
  put_field(q.to_name, sizeof q.to_name, to_field);
  put_field(q.from_name, sizeof q.from_name, from_field);
  put_field(q.subject, sizeof q.subject, subject_field);
  std::memset(q.password, ' ', sizeof q.password);
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(hdr_.reply_to));
  put_field(q.reference, sizeof q.reference, text);
  put_field(q.block_count, sizeof q.block_count, "1");
  q.active = kActive;
  q.conference = static_cast<std::uint16_t>(c);
  std::memcpy(q.logical_number, "  ", 2);
  q.net_tag = ' ';

  std::memcpy(block_, &q, kBlockSize);
  const std::size_t header_pos = buffered_ + 1;
  qwk_put_block();
  const std::int64_t header_total = total_;

  // An extended packet carries what the header cut short in kludge lines
  // before the text.
  if (session_.packet_kind == store::PacketKind::qwke) {
    for (const char byte : qwke_kludges(to_field, from_field, subject_field)) {
      append(static_cast<std::uint8_t>(byte));
    }
  }
  const std::size_t amount = assemble_text();
  const bool atcodes = conf_.networked == 0 && author_uses_atcodes();
  write_lines(amount, atcodes);
  if (block_len_ != 0) {
    std::memset(block_ + block_len_, ' ', kBlockSize - block_len_);
    qwk_put_block();
  }
  if (total_ == header_total) {
    // No text at all: one blank line, since readers take a message of one
    // block for a broken header.
    std::memset(block_, ' ', kBlockSize);
    block_[1] = kLineEnd;
    qwk_put_block();
  }

  std::snprintf(text, sizeof text, "%ld", static_cast<long>(total_ - header_total + 1));
  put_field(q.block_count, sizeof q.block_count, text);
  patch_header(q, header_pos, header_total);
}

// The message's lines, NUL-terminated, in aux_buf; returns how many bytes.
std::size_t PacketBuilder::assemble_text() {
  auto *aux = reinterpret_cast<char *>(session_.aux_buf.data());
  std::size_t used = 0;
  const auto add_line = [&](const char *line) {
    const std::size_t n = std::strlen(line) + 1;
    std::memcpy(aux + used, line, n);
    used += n;
  };
  char line[160];
  if (conf_.networked != 0 && conf_.net_mail != 0) {
    std::snprintf(line, sizeof line, "->%d:%d/%d.%d", static_cast<int>(hdr_.orig_zone),
                  static_cast<int>(hdr_.orig_net), static_cast<int>(hdr_.orig_node),
                  static_cast<int>(hdr_.orig_point));
    add_line(line);
  }
  const std::string attachment(get_text(hdr_.attachment));
  if (!attachment.empty()) {
    std::snprintf(line, sizeof line, "*** %s was attached to this message. ***", attachment.c_str());
    add_line(line);
    add_line(" ");
    // A name that could reach outside MWORK, or over a file of the packet,
    // is not copied; the notice stays.
    const std::string source = st_.attachment_path(hdr_);
    if (!source.empty() && attachment_may_travel(ctx_, attachment)) {
      ctx_.files.copy_file(source, attachment);
    }
  }

  store::StoredTextHeader stored{};
  const std::uint8_t *bytes = nullptr;
  const std::int64_t at = hdr_.text_offset;
  if (!text_at(at, sizeof stored, bytes)) {
    return used;
  }
  std::memcpy(&stored, bytes, sizeof stored);
  const std::uint16_t length = stored.length;
  const std::int64_t data_at = at + static_cast<std::int64_t>(sizeof stored);
  if (stored.kind == store::kTextLzss) {
    if (length <= kMaxExpandable) {
      // The stream as far as the file holds it.
      std::size_t got = length;
      while (got != 0 && !text_at(data_at, got, bytes)) {
        got = piece_start_ == data_at ? piece_length_ : 0;
      }
      if (got != 0) {
        std::memcpy(session_.text_buf.data(), bytes, got);
      }
      const std::int32_t n = codec::lzss_expand(session_.text_buf.data(), static_cast<std::uint16_t>(got),
                                                session_.aux_buf.data() + used, session_.codec_work.data());
      used += static_cast<std::size_t>(std::max<std::int32_t>(n, 0));
    }
    return used;
  }
  // Plain text: as much as the buffers hold. A text longer than that (it
  // cannot come from the BBS's own editor) is cut at the buffer's end.
  std::size_t got = std::min<std::size_t>(length, kLargeBufferSize);
  while (got != 0 && !text_at(data_at, got, bytes)) {
    got = piece_start_ == data_at ? piece_length_ : 0;
  }
  const std::size_t n = std::min(got, kLargeBufferSize - used);
  if (n != 0) {
    std::memcpy(session_.text_buf.data(), bytes, n);
    std::memcpy(aux + used, session_.text_buf.data(), n);
  }
  return used + n;
}

bool PacketBuilder::author_uses_atcodes() {
  const std::int32_t r = st_.user_lookup(idx_.from_crc);
  if (r == -1) {
    return false;
  }
  // An author's level is read once a build: a packet holds many messages
  // of few authors.
  if (const auto known = atcode_authors_.find(r); known != atcode_authors_.end()) {
    return known->second;
  }
  const bool allowed = st_.user_read(r).security >= st_.system().atcode_security;
  atcode_authors_.emplace(r, allowed);
  return allowed;
}

void PacketBuilder::write_lines(std::size_t amount, bool atcodes) {
  const auto *aux = reinterpret_cast<const char *>(session_.aux_buf.data());
  std::size_t pos = 0;
  while (pos < amount) {
    const auto *nul = static_cast<const char *>(std::memchr(aux + pos, '\0', amount - pos));
    const std::size_t end = nul != nullptr ? static_cast<std::size_t>(nul - aux) : amount;
    if (end == pos) {
      break;  // an empty line ends the text
    }
    // A stored line longer than the line buffer goes out as several lines.
    for (std::size_t piece = pos; piece < end; piece += kMaxLine) {
      write_line(aux + piece, std::min(kMaxLine, end - piece), atcodes);
    }
    pos = end + 1;
  }
}

void PacketBuilder::write_line(const char *text, std::size_t length, bool atcodes) {
  std::memcpy(line_, text, length);
  line_[length] = '\0';
  if (atcodes) {
    // The expansion has room far beyond the 511 characters taken, so codes
    // near the end of a long line keep their whole values.
    atcode_expand_line(ctx_, line_, sizeof line_);
    length = std::strlen(line_);
  }
  if (length == 0) {
    return;
  }
  // The line's bytes go into the current block as many at a time as it
  // has room for.
  for (std::size_t at = 0; at < length;) {
    const std::size_t n = std::min(kBlockSize - block_len_, length - at);
    std::memcpy(block_ + block_len_, line_ + at, n);
    block_len_ += n;
    at += n;
    if (block_len_ == kBlockSize) {
      qwk_put_block();
    }
  }
  append(kLineEnd);
}

}  // namespace

ScanResult qwk_scan_packet(QwkContext &ctx) { return PacketBuilder(ctx).run(); }

void qwk_build_packet(QwkContext &ctx) {
  const ScanResult scan = qwk_scan_packet(ctx);
  if (!scan.abandoned) {
    qwk_deliver_packet(ctx, scan.messages, scan.personal);
  }
}

}  // namespace satchel::qwk
