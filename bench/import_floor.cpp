// The floor of reply import: what the machine does at best to store the
// same replies. A plain program that reads the reply file that
// `import_bench run` wrote, turns each reply's blocks into the base's text
// form, compresses it with the same codec, and appends the same stored text,
// message header and index entry to its conference's files with plain
// writes: files opened once, no locks, no sharing checks, no counters, no
// duplicate test, no log. The files are written in a scratch directory
// (DIR/IMPORT_FLOOR), so the sample BBS is left as it was.
//
//   import_floor DIR ROUNDS
//
// Prints the replies stored in a round and the best round's CPU and wall time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_support.h"
#include "codec/lzss.h"
#include "store/crc32.h"
#include "store/records.h"

namespace {

using namespace satchel;

constexpr std::size_t kBlock = 128;

void write_or_die(int fd, const void *from, std::size_t n) {
  if (::write(fd, from, n) != static_cast<ssize_t>(n)) {
    bench::die("short write");
  }
}

// The files of one conference, open for appending.
struct Files {
  int txt = -1;
  int hdr = -1;
  int idx = -1;
  std::int32_t number = 0;
};

std::string trimmed(const char *field, std::size_t width) {
  std::string s(field, strnlen(field, width));
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

class Floor {
 public:
  Floor(const std::string &reply, std::string out) : out_(std::move(out)) {
    std::filesystem::create_directories(out_);
    reply_ = ::open(reply.c_str(), O_RDONLY | O_CLOEXEC);
    if (reply_ < 0) {
      bench::die("cannot open " + reply + " (run import_bench first)");
    }
    struct stat st {};
    ::fstat(reply_, &st);
    blocks_ = st.st_size / static_cast<off_t>(kBlock);
  }
  ~Floor() {
    for (auto &[c, f] : files_) {
      ::close(f.txt);
      ::close(f.hdr);
      ::close(f.idx);
    }
    ::close(reply_);
  }

  std::int64_t store_all() {
    std::int64_t stored = 0;
    std::uint8_t header[kBlock];
    for (off_t b = 2; b <= blocks_;) {
      if (::pread(reply_, header, kBlock, (b - 1) * static_cast<off_t>(kBlock)) !=
          static_cast<ssize_t>(kBlock)) {
        bench::die("short read");
      }
      char count_text[7] = {};
      std::memcpy(count_text, header + 116, 6);
      const off_t count = std::max(1L, std::atol(count_text));
      // The text blocks in one read, then into lines of at most 127
      // characters ended by NUL; an empty line becomes one blank.
      const std::size_t text_bytes = static_cast<std::size_t>(count - 1) * kBlock;
      if (text_bytes != 0 && ::pread(reply_, blocks_buf_.data(), text_bytes,
                                     b * static_cast<off_t>(kBlock)) != static_cast<ssize_t>(text_bytes)) {
        bench::die("short read");
      }
      std::size_t length = 0;
      std::size_t line = 0;
      for (std::size_t i = 0; i < text_bytes; ++i) {
        const std::uint8_t byte = blocks_buf_[i];
        if (byte == 0xE3) {
          if (line == 0) {
            text_[length + line++] = ' ';
          }
          length += line;
          text_[length++] = 0;
          line = 0;
        } else if (byte != 0) {
          text_[length + line++] = byte;
          if (line == 127) {
            length += line;
            text_[length++] = 0;
            line = 0;
          }
        }
      }
      store(header, length);
      ++stored;
      b += count;
    }
    return stored;
  }

 private:
  Files &files_of(int c) {
    auto it = files_.find(c);
    if (it != files_.end()) {
      return it->second;
    }
    Files f;
    char name[32];
    const auto open = [&](const char *ext) {
      std::snprintf(name, sizeof name, "/M%04d.%s", c + 1, ext);
      const int fd = ::open((out_ + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) {
        bench::die("cannot create " + out_ + name);
      }
      return fd;
    };
    f.txt = open("TXT");
    f.hdr = open("PTR");
    f.idx = open("IDX");
    return files_.emplace(c, f).first->second;
  }

  void store(const std::uint8_t *q, std::size_t length) {
    const int c = q[123] | (q[124] << 8);
    Files &f = files_of(c);
    const std::int32_t n = codec::lzss_compress(text_.data(), static_cast<std::uint16_t>(length),
                                                stream_.data() + 4, work_.data());
    const bool packed = n > 0 && static_cast<std::size_t>(n) < length;
    const std::size_t data = packed ? static_cast<std::size_t>(n) : length;
    if (!packed) {
      std::memcpy(stream_.data() + 4, text_.data(), length);
    }
    const store::StoredTextHeader head{static_cast<std::uint16_t>(data),
                                       static_cast<std::uint16_t>(packed ? store::kTextLzss : 0)};
    std::memcpy(stream_.data(), &head, sizeof head);
    const off_t offset = ::lseek(f.txt, 0, SEEK_END);
    write_or_die(f.txt, stream_.data(), 4 + data);

    store::MessageHeader h{};
    std::memcpy(h.date, q + 8, 8);
    h.date_blank = ' ';
    std::memcpy(h.time, q + 16, 5);
    const std::string to = trimmed(reinterpret_cast<const char *>(q) + 21, 25);
    const std::string from = trimmed(reinterpret_cast<const char *>(q) + 46, 25);
    store::set_text(h.to, to);
    store::set_text(h.from, from);
    store::set_text(h.subject, trimmed(reinterpret_cast<const char *>(q) + 71, 25));
    h.text_offset = static_cast<std::int32_t>(offset);
    h.number = ++f.number;
    write_or_die(f.hdr, &h, sizeof h);

    store::MessageIndexEntry e{};
    e.from_crc = store::crc32_string(from.c_str());
    e.to_crc = store::crc32_string(to.c_str());
    e.number = h.number;
    write_or_die(f.idx, &e, sizeof e);
  }

  std::string out_;
  int reply_ = -1;
  off_t blocks_ = 0;
  std::map<int, Files> files_;
  std::vector<std::uint8_t> blocks_buf_ = std::vector<std::uint8_t>(65536 * kBlock);
  std::vector<std::uint8_t> text_ = std::vector<std::uint8_t>(65536 * 2);
  std::vector<std::uint8_t> stream_ = std::vector<std::uint8_t>(4 + 80000);
  std::vector<std::uint8_t> work_ = std::vector<std::uint8_t>(codec::kLzssCompressWork);
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_floor DIR [ROUNDS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  Floor floor(root + "/REPLY/HARBOR.MSG", root + "/IMPORT_FLOOR");
  std::int64_t stored = 0;
  const bench::Span b = bench::best_of_rounds(rounds, [&] { stored = floor.store_all(); });
  bench::figure("ifloor.replies", stored);
  bench::figures("ifloor", b);
  return 0;
}
