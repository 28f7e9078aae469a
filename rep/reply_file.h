// The reply file of a REP packet: open from the identification check to the
// end of the import, read in 128-byte blocks numbered from 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace satchel::rep {

inline constexpr std::size_t kBlockSize = 128;

class ReplyFile {
 public:
  ReplyFile() = default;
  ~ReplyFile();
  ReplyFile(const ReplyFile &) = delete;
  ReplyFile &operator=(const ReplyFile &) = delete;

  // Opens `name`, an entry of the directory `dir_fd`, for reading. Refused
  // (false) for anything but a plain file reached without a symbolic link.
  bool open_entry(int dir_fd, const std::string &name);
  void close();
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

  // Whole blocks in the file (its length / 128, measured at open).
  [[nodiscard]] std::int64_t blocks() const { return blocks_; }
  // Reads block n (from 1) into `block`. False when the block cannot be
  // reached or read whole.
  bool read_block(std::int64_t n, std::uint8_t *block) const;
  // Reads `count` blocks from block n into `blocks`. False when any of them
  // cannot be reached or read whole. The file is read ahead a window at a
  // time (the import walks it from start to end), so a run of small replies
  // costs one read per window rather than two per reply.
  bool read_blocks(std::int64_t n, std::int64_t count, std::uint8_t *blocks) const;

 private:
  bool read_direct(std::int64_t n, std::int64_t count, std::uint8_t *blocks) const;

  static constexpr std::int64_t kWindowBlocks = 512;
  int fd_ = -1;
  std::int64_t blocks_ = 0;
  // The blocks read ahead: window_count_ blocks from block window_first_.
  mutable std::vector<std::uint8_t> window_;
  mutable std::int64_t window_first_ = 0;
  mutable std::int64_t window_count_ = 0;
};

}  // namespace satchel::rep
