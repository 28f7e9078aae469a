// Reply upload: the caller's REP packet is received with the protocol menu
// (or copied from the local directory for a local caller), unpacked with
// the caller's archiver into the work directory, a pointer file found in it
// is applied, and the reply file is checked to belong to this BBS before its
// replies are imported.
//
// Everything in the packet comes from the caller. The archive and its
// members are found in the work directory whatever their letter case
// (offline readers write "harbor.rep" and "harbor.msg"), and only as plain
// files of the work directory itself: a symbolic link, or a name holding a
// path separator, a drive colon or "..", is never opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rep/context.h"

namespace satchel::rep {

inline constexpr std::size_t kBlockSize = 128;

// The reply file, open from the identification check to the end of the
// import; read in 128-byte blocks numbered from 1.
class ReplyFile {
 public:
  ReplyFile() = default;
  ~ReplyFile();
  ReplyFile(const ReplyFile &) = delete;
  ReplyFile &operator=(const ReplyFile &) = delete;

  // Opens `name`, an entry of the directory `dir_fd`, for reading. Refused
  // (false) for anything but a plain file reached without a symbolic link.
  bool open_entry(int dir_fd, const std::string &name);
  // Adopts an open descriptor of a plain file (tests build reply files in
  // memory).
  bool adopt(int fd);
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

// The entry of the directory `dir_fd` named `wanted` in any letter case
// (A-Z and a-z fold): the exact name first, else the first in byte order of
// the others. Only plain files count; symbolic links and names with '/',
// '\\', ':' or ".." are passed over.
std::optional<std::string> find_plain_entry(int dir_fd, std::string_view wanted);

// At most `limit` bytes of `entry`, a plain file of the directory
// `dir_fd` reached without a symbolic link; none for anything else.
std::optional<std::string> read_plain_entry(int dir_fd, const std::string &entry, std::size_t limit);

// The caller's pointer file `entry` of the directory `dir_fd`: one 32-bit
// little-endian last-read pointer per conference, conference 0 first, put
// into the caller's USERS.SUP record as they are. A file that is no plain
// file reached without a symbolic link is passed over.
void apply_pointer_file(RepContext &ctx, int dir_fd, const std::string &entry);

// Main menu U (pre_received 0) or the REP a download's transfer left in the
// work directory (pre_received 1). 1 when the reply file was imported,
// whatever became of its replies; 0 when nothing was imported.
int rep_receive(RepContext &ctx, int pre_received);

}  // namespace satchel::rep
