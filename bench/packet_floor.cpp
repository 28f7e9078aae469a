// The floor of packet building: what the machine does at best for the same
// packet. A plain program that takes the bench caller's queued conferences
// of the large sample BBS, finds the first new message by bisection of the
// index, reads every index entry, header and stored text the builder reads
// with plain positioned reads (no locks, no sharing checks, no reopening,
// nothing written back; index entries and headers 64 at a time, stored
// texts a 60 KB piece of the text file at a time, as few calls as the
// builder makes), expands the texts with the same codec, and writes the same
// amount of output: MESSAGES.DAT in 128-byte blocks collected 511 at a time,
// a 5-byte index record per message and PERSONAL.NDX.
//
//   packet_floor DIR ROUNDS
//
// Prints the packet's size and the best round's CPU and wall time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_support.h"
#include "codec/lzss.h"
#include "store/crc32.h"
#include "store/records.h"

namespace {

using namespace satchel;

// A packet block is 128 bytes, and 511 of them make a 65,408-byte buffer, just under 64 KiB.
constexpr std::size_t kBlock = 128;
constexpr std::size_t kBufferBlocks = 511;
// Stands in the packet for the zero byte that ends each line of a stored text.
constexpr std::uint8_t kLineEnd = 0xE3;

int open_or_die(const std::string &path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    bench::die("cannot open " + path);
  }
  return fd;
}

// A short count is fatal, so callers must clip their requests to the end of the file, as
// conference() does for its last run.
void pread_or_die(int fd, void *into, std::size_t n, off_t at) {
  if (::pread(fd, into, n, at) != static_cast<ssize_t>(n)) {
    bench::die("short read");
  }
}

void write_or_die(int fd, const void *from, std::size_t n) {
  // Zero bytes are let through because build() makes its last write even when the buffer has just
  // been emptied. A partial write ends the program and is not retried.
  if (n != 0 && ::write(fd, from, n) != static_cast<ssize_t>(n)) {
    bench::die("short write");
  }
}

// The index value of a block number: the single-precision number of the
// old BASIC (exponent byte last, biased by 128 past the binary point).
void mbf(std::uint8_t *out, std::int64_t value) {
  // frexp gives a fraction from 0.5 up to 1, so the 24-bit mantissa has its top bit set; the 0x7F
  // mask drops that implied bit. For 5 the fraction is 0.625 and the exponent 3, the mantissa
  // 0xA00000, and the bytes are 00 00 20 83.
  int exponent = 0;
  const double m = std::frexp(static_cast<double>(value), &exponent);
  const auto mantissa = static_cast<std::uint32_t>(std::ldexp(m, 24));
  out[0] = static_cast<std::uint8_t>(mantissa);
  out[1] = static_cast<std::uint8_t>(mantissa >> 8);
  out[2] = static_cast<std::uint8_t>((mantissa >> 16) & 0x7F);
  out[3] = static_cast<std::uint8_t>(exponent + 128);
}

void field(char *at, std::size_t width, const char *text) {
  // The source may fill its field without a terminator, so the search stops at width. None is
  // written either: the rest of the field is spaces.
  const std::size_t n = strnlen(text, width);
  std::memcpy(at, text, n);
  std::memset(at + n, ' ', width - n);
}

// Builds the same packet again on each call of build(). The constructor loads what stays fixed:
// the conference table, the CRC of the caller's name and the caller's queue entries. build() then
// runs conference() for each queued conference, which hands its new messages to pack(). Output
// bytes gather in block_, full blocks in blocks_, and those go to MESSAGES.DAT 511 at a time.
class Floor {
 public:
  // Only a reference to bbs is kept, so it must outlive this object.
  Floor(const bench::BenchBbs &bbs, std::string out) : bbs_(bbs), out_(std::move(out)) {
    std::filesystem::create_directories(out_);
    conferences_ = bench::read_whole(mwork("MCONF.DAT"));
    const int users = open_or_die(mwork("USERS.DAT"), O_RDONLY);
    store::UserRecord user{};
    pread_or_die(users, &user, sizeof user,
                 static_cast<off_t>(bbs.caller_recno - 1) * static_cast<off_t>(sizeof user));
    ::close(users);
    name_crc_ = store::crc32_string(std::string(store::get_text(user.name)).c_str());
    const std::size_t count = conferences_.size() / sizeof(store::ConferenceRecord);
    std::vector<std::uint8_t> areas = bench::read_whole(mwork("FAREA.DAT"));
    // One user's record in USERS.SUP is an entry per conference followed by two bytes per file
    // area. Both tables must be sized first, since this length also gives the caller's offset;
    // record numbers count from 1.
    const std::size_t record =
        count * sizeof(store::UserConfEntry) + areas.size() / sizeof(store::FileAreaRecord) * 2;
    sup_.resize(record);
    const int sup = open_or_die(mwork("USERS.SUP"), O_RDONLY);
    pread_or_die(sup, sup_.data(), record,
                 static_cast<off_t>(bbs.caller_recno - 1) * static_cast<off_t>(record));
    ::close(sup);
  }

  // One packet; returns the messages packed.
  std::int64_t build() {
    // The counters start over so that every round gives the same block numbers. used_ needs no
    // reset, because pack() pads its last block and put_block() leaves it at 0.
    packed_ = 0;
    total_ = 0;
    buffered_ = 0;
    personal_.clear();
    messages_ = open_or_die(out_ + "/MESSAGES.DAT", O_WRONLY | O_CREAT | O_TRUNC);
    // The banner fills block 1, so the first message's header is block 2.
    std::memset(block_, ' ', kBlock);
    std::memcpy(block_, "Produced By Satchel...", 22);
    put_block();
    const std::size_t count = conferences_.size() / sizeof(store::ConferenceRecord);
    for (std::size_t c = 0; c < count; ++c) {
      store::UserConfEntry entry{};
      std::memcpy(&entry, sup_.data() + c * sizeof entry, sizeof entry);
      if (store::queue_mode_of(entry) != store::QueueMode::none) {
        conference(static_cast<int>(c), entry.last_read);
      }
    }
    write_or_die(messages_, blocks_.data(), buffered_ * kBlock);
    ::close(messages_);
    if (!personal_.empty()) {
      const int fd = open_or_die(out_ + "/PERSONAL.NDX", O_WRONLY | O_CREAT | O_TRUNC);
      write_or_die(fd, personal_.data(), personal_.size());
      ::close(fd);
    }
    return packed_;
  }

 private:
  [[nodiscard]] std::string mwork(const char *name) const { return bbs_.main_dir + "/MWORK/" + name; }
  [[nodiscard]] std::string message_file(int c, const char *ext) const {
    char name[32];
    // Message files are numbered from 1 while c counts from 0: conference 0 reads M0001.IDX but
    // its packet index is 000.NDX.
    std::snprintf(name, sizeof name, "M%04d.%s", c + 1, ext);
    return mwork(name);
  }

  void put_block() {
    std::memcpy(blocks_.data() + buffered_ * kBlock, block_, kBlock);
    ++buffered_;
    // total_ counts every block since the start of the packet, buffered_ only those still in
    // memory. Writing out as soon as the buffer fills keeps buffered_ a valid slot for the next
    // block.
    ++total_;
    used_ = 0;
    if (buffered_ == kBufferBlocks) {
      write_or_die(messages_, blocks_.data(), buffered_ * kBlock);
      buffered_ = 0;
    }
  }
  void append(std::uint8_t byte) {
    block_[used_++] = byte;
    if (used_ == kBlock) {
      put_block();
    }
  }

  void conference(int c, std::int32_t last_read) {
    store::ConferenceRecord conf{};
    std::memcpy(&conf, conferences_.data() + static_cast<std::size_t>(c) * sizeof conf, sizeof conf);
    const int idx = open_or_die(message_file(c, "IDX"), O_RDONLY);
    const int hdr = open_or_die(message_file(c, "PTR"), O_RDONLY);
    const int txt = open_or_die(message_file(c, "TXT"), O_RDONLY);
    struct stat st {};
    ::fstat(idx, &st);
    const auto entries = static_cast<std::int32_t>(st.st_size / 16);
    store::MessageIndexEntry e{};
    const auto read_entry = [&](std::int32_t pos) {
      pread_or_die(idx, &e, sizeof e, static_cast<off_t>(pos - 1) * 16);
    };
    // The first entry at or above the pointer, by bisection.
    std::int32_t lo = 1;
    // This needs message numbers in ascending order. With 10, 20, 30, 40 and a pointer of 20 it
    // ends at position 2; the loop below skips 20 itself and packs from 30. If all numbers are
    // lower it ends at the last entry, which is skipped too. An empty index leaves hi at 0 and the
    // loop does not run.
    std::int32_t hi = entries;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      read_entry(mid);
      if (e.number < last_read) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    std::vector<std::uint8_t> ndx;
    // The piece in memory belongs to another conference's text file, where the same offsets mean
    // other text.
    piece_start_ = -1;
    std::int32_t run_first = 0;
    std::int32_t run_length = 0;
    bool run_headers = false;
    for (std::int32_t pos = lo; pos <= entries && entries > 0; ++pos) {
      // A run length of 0 forces a read on the first pass. The last run is cut to the entries that
      // remain, so the exact read does not fail.
      if (pos < run_first || pos >= run_first + run_length) {
        run_first = pos;
        run_length = std::min<std::int32_t>(kRun, entries - pos + 1);
        pread_or_die(idx, run_idx_, static_cast<std::size_t>(run_length) * 16,
                     static_cast<off_t>(pos - 1) * 16);
        run_headers = false;
      }
      e = run_idx_[pos - run_first];
      if (e.number <= last_read) {
        continue;
      }
      // Headers are read only once a run turns out to hold a new message. They are taken from
      // run_first, so that one offset serves both arrays.
      if (!run_headers) {
        pread_or_die(hdr, run_hdr_, static_cast<std::size_t>(run_length) * sizeof(store::MessageHeader),
                     static_cast<off_t>(run_first - 1) * static_cast<off_t>(sizeof(store::MessageHeader)));
        run_headers = true;
      }
      const store::MessageHeader &h = run_hdr_[pos - run_first];
      if (h.deleted != 0) {
        continue;
      }
      if (packed_ >= bench::kPacketLimit) {
        // Ends this conference only; the index records gathered so far are still written below.
        break;
      }
      pack(c, conf, e, h, txt, ndx);
    }
    if (!ndx.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/%03d.NDX", c);
      const int fd = open_or_die(out_ + name, O_WRONLY | O_CREAT | O_TRUNC);
      write_or_die(fd, ndx.data(), ndx.size());
      ::close(fd);
    }
    ::close(idx);
    ::close(hdr);
    ::close(txt);
  }

  void pack(int c, const store::ConferenceRecord &conf, const store::MessageIndexEntry &e,
            const store::MessageHeader &h, int txt, std::vector<std::uint8_t> &ndx) {
    ++packed_;
    std::uint8_t record[5];
    // Block numbers count from 1, so the header about to be written is total_ + 1: 2 for the first
    // message, stored as 00 00 00 82.
    mbf(record, total_ + 1);
    record[4] = static_cast<std::uint8_t>(c);
    ndx.insert(ndx.end(), record, record + 5);
    if (e.to_crc == name_crc_) {
      personal_.insert(personal_.end(), record, record + 5);
    }

    char header[kBlock];
    char text[32];
    header[0] = h.private_ != 0 ? (h.received != 0 ? '+' : '*') : (h.received != 0 ? '-' : ' ');
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(e.number.get()));
    field(header + 1, 7, text);
    std::memcpy(header + 8, h.date, 8);
    // Overwrites the date's separators, so 01/02/95 becomes 01-02-95.
    header[10] = '-';
    header[13] = '-';
    std::memcpy(header + 16, h.time, 5);
    field(header + 21, 25, h.to);
    field(header + 46, 25, h.from);
    field(header + 71, 25, h.subject);
    std::memset(header + 96, ' ', 12);
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(h.reply_to.get()));
    field(header + 108, 8, text);
    // A placeholder: the block count is known only when the text has been laid out.
    field(header + 116, 6, "1");
    header[122] = static_cast<char>(0xE1);
    header[123] = static_cast<char>(c & 0xFF);
    header[124] = static_cast<char>(c >> 8);
    std::memset(header + 125, ' ', 3);
    std::memcpy(block_, header, kBlock);
    // The slot must be noted before put_block(), which may write the buffer out and start again at
    // 0.
    const std::size_t header_at = buffered_;
    put_block();
    const std::int64_t header_total = total_;

    std::size_t amount = 0;
    if (conf.networked != 0 && conf.net_mail != 0) {
      // The origin address goes in front of the text as a line of its own; the added 1 keeps its
      // terminating zero.
      amount = static_cast<std::size_t>(std::snprintf(reinterpret_cast<char *>(aux_.data()), 64,
                                                      "->%d:%d/%d.%d", h.orig_zone.get(), h.orig_net.get(),
                                                      h.orig_node.get(), h.orig_point.get())) +
               1;
    }
    store::StoredTextHeader stored{};
    const off_t at = h.text_offset;
    // Copied out because the next text_at() may load a new piece over these bytes.
    std::memcpy(&stored, text_at(txt, at, sizeof stored), sizeof stored);
    const std::uint16_t length = stored.length;
    std::memcpy(text_.data(), text_at(txt, at + static_cast<off_t>(sizeof stored), length), length);
    if (stored.kind == store::kTextLzss) {
      // A longer compressed text is not expanded and adds no lines.
      if (length <= 17000) {
        amount += static_cast<std::size_t>(
            codec::lzss_expand(text_.data(), length, aux_.data() + amount, work_.data()));
      }
    } else {
      std::memcpy(aux_.data() + amount, text_.data(), length);
      amount += length;
    }
    std::size_t pos = 0;
    // Lines end with a zero byte and an empty line ends the text: "Hi", 0, "Bob", 0, 0 gives two
    // lines. A last line without its zero runs to amount.
    while (pos < amount && aux_[pos] != 0) {
      const auto *nul = static_cast<const std::uint8_t *>(std::memchr(aux_.data() + pos, 0, amount - pos));
      const std::size_t end = nul != nullptr ? static_cast<std::size_t>(nul - aux_.data()) : amount;
      for (std::size_t i = pos; i < end; ++i) {
        append(aux_[i]);
      }
      append(kLineEnd);
      pos = end + 1;
    }
    // A text that ends exactly on a block boundary was already put by append(), so no blank block
    // follows.
    if (used_ != 0) {
      std::memset(block_ + used_, ' ', kBlock - used_);
      put_block();
    }
    // The count includes the header: with the header in block 2 and text in blocks 3 to 5, it is 5
    // - 2 + 1 = 4.
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(total_ - header_total + 1));
    field(header + 116, 6, text);
    // The header is still in memory unless the buffer was written out since. This relies on a
    // message being shorter than 511 blocks, so that buffered_ cannot climb past header_at again.
    if (header_at < buffered_) {
      std::memcpy(blocks_.data() + header_at * kBlock, header, kBlock);
    } else {
      // pwrite leaves the file position alone, so the next buffer still lands at the end.
      if (::pwrite(messages_, header, kBlock,
                   static_cast<off_t>(header_total - 1) * static_cast<off_t>(kBlock)) !=
          static_cast<ssize_t>(kBlock)) {
        bench::die("short write");
      }
    }
  }

  // The bytes [at, at + n) of the text file, from the piece in memory or a
  // new piece read from `at`.
  const std::uint8_t *text_at(int txt, off_t at, std::size_t n) {
    // The returned pointer holds only until a later call loads another piece. Near the end of the
    // file a piece may be short, as long as it covers n bytes.
    if (piece_start_ < 0 || at < piece_start_ || at + static_cast<off_t>(n) > piece_start_ + piece_length_) {
      const ssize_t got = ::pread(txt, piece_.data(), piece_.size(), at);
      if (got < static_cast<ssize_t>(n)) {
        bench::die("short read");
      }
      piece_start_ = at;
      piece_length_ = got;
    }
    return piece_.data() + (at - piece_start_);
  }

  static constexpr std::int32_t kRun = 64;
  store::MessageIndexEntry run_idx_[kRun] = {};
  store::MessageHeader run_hdr_[kRun] = {};
  std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(61440);
  off_t piece_start_ = -1;
  off_t piece_length_ = 0;

  const bench::BenchBbs &bbs_;
  std::string out_;
  std::vector<std::uint8_t> conferences_;
  std::vector<std::uint8_t> sup_;
  std::uint32_t name_crc_ = 0;
  int messages_ = -1;
  std::vector<std::uint8_t> blocks_ = std::vector<std::uint8_t>(kBufferBlocks * kBlock);
  std::uint8_t block_[kBlock] = {};
  std::size_t used_ = 0;
  std::size_t buffered_ = 0;
  std::int64_t total_ = 0;
  std::int64_t packed_ = 0;
  std::vector<std::uint8_t> personal_;
  std::vector<std::uint8_t> text_ = std::vector<std::uint8_t>(65536);
  std::vector<std::uint8_t> aux_ = std::vector<std::uint8_t>(40000 + 36864);
  // Larger than expanding needs: the expander's area is a prefix of the compressor's.
  std::vector<std::uint8_t> work_ = std::vector<std::uint8_t>(codec::kLzssCompressWork);
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: packet_floor DIR [ROUNDS]\n");
    return 2;
  }
  const bench::BenchBbs bbs = bench::load_bench_bbs(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // Made outside the timed rounds, so loading the tables is not measured.
  Floor floor(bbs, bbs.root + "/FLOOR1");
  std::int64_t messages = 0;
  const bench::Span b = bench::best_of_rounds(rounds, [&] { messages = floor.build(); });
  bench::figure("floor.messages", messages);
  bench::figure("floor.bytes",
                static_cast<std::int64_t>(std::filesystem::file_size(bbs.root + "/FLOOR1/MESSAGES.DAT")));
  bench::figures("floor", b);
  return 0;
}
