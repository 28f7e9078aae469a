/*
 * Serves runs of 128-byte blocks from one regular file, small runs through a read-ahead window.
 * Opening fixes the block count that bounds later reads. The const reads still refill the shared
 * window, so concurrent calls on one object need outside locking.
 */
#include "rep/reply_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_file.h"

namespace satchel::rep {

ReplyFile::~ReplyFile() { close(); }

bool ReplyFile::open_entry(int dir_fd, const std::string &name) {
  close();
  if (!platform::bare_entry_name(name)) {
    return false;
  }
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could refuse it.
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  blocks_ = st.st_size / static_cast<std::int64_t>(kBlockSize);
  return true;
}

void ReplyFile::close() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = -1;
  blocks_ = 0;
  window_count_ = 0;
}

bool ReplyFile::read_block(std::int64_t n, std::uint8_t *block) const { return read_blocks(n, 1, block); }

bool ReplyFile::read_blocks(std::int64_t n, std::int64_t count, std::uint8_t *blocks) const {
  // Subtracting from blocks_ avoids the overflow n + count could hit with a huge count.
  if (fd_ < 0 || n < 1 || count < 1 || n > blocks_ || count > blocks_ - n + 1) {
    return false;
  }
  if (n < window_first_ || n + count > window_first_ + window_count_) {
    if (count >= kWindowBlocks) {
      return read_direct(n, count, blocks);
    }
    window_.resize(static_cast<std::size_t>(kWindowBlocks) * kBlockSize);
    // With 600 blocks and blocks 1 to 512 held, asking for 2 from block 512 refills with blocks
    // 512 to 600, 89 in all.
    const std::int64_t ahead = std::min(kWindowBlocks, blocks_ - n + 1);
    // Emptied first, because a failed read may leave the buffer partly overwritten.
    window_count_ = 0;
    if (!read_direct(n, ahead, window_.data())) {
      return false;
    }
    window_first_ = n;
    window_count_ = ahead;
  }
  std::memcpy(blocks, window_.data() + static_cast<std::size_t>(n - window_first_) * kBlockSize,
              static_cast<std::size_t>(count) * kBlockSize);
  return true;
}

bool ReplyFile::read_direct(std::int64_t n, std::int64_t count, std::uint8_t *blocks) const {
  std::size_t got = 0;
  const std::size_t want = static_cast<std::size_t>(count) * kBlockSize;
  const off_t at = static_cast<off_t>((n - 1) * static_cast<std::int64_t>(kBlockSize));
  while (got < want) {
    const ssize_t r = ::pread(fd_, blocks + got, want - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file has shrunk since it was opened.
    if (r <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace satchel::rep
