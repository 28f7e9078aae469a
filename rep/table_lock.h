// What the duplicate table and the reply memory share: the region lock that
// makes nodes take turns with a file all of them change, and a write of a
// file's image in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dos_file.h"
#include "store/file_access.h"

namespace satchel::rep {

// The region lock on the start of a shared file, held from reading it to
// the end of writing it back, so that two nodes merging at once take turns.
// A lock another node holds is waited for as every locked transfer waits
// (at the stop of a door asked to end, within the ending's short grace).
class TableLock {
 public:
  TableLock(store::FileAccess &files, platform::DosFile &stream, std::uint32_t length)
      : stream_(stream), length_(length) {
    if (files.share_loaded() == 0) {
      held_ = true;  // no file sharing: nobody to wait for, nothing to lock
      return;
    }
    for (int attempt = 0; attempt < store::kWaitAttempts; ++attempt) {
      if (stream.lock(0, length_) == platform::DosError::none) {
        held_ = locked_ = true;
        return;
      }
      if (!files.retry_pause()) {
        return;  // the door is ending and may wait no longer
      }
    }
  }
  ~TableLock() {
    if (locked_) {
      stream_.unlock(0, length_);
    }
  }
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  platform::DosFile &stream_;
  std::uint32_t length_;
  bool held_ = false;
  bool locked_ = false;
};

// A shared file for reading and update, made empty when it is missing (an
// append open, which never cuts a file another node made the moment before).
// Null when it can be neither opened nor created.
inline std::unique_ptr<platform::DosFile> open_or_create_shared(store::FileAccess &files,
                                                                const std::string &path) {
  auto file = files.shared_fopen(path, "r+b", store::kDenyNone);
  if (!file) {
    if (auto created = files.shared_fopen(path, "a+b", store::kDenyNone)) {
      created->close();
      file = files.shared_fopen(path, "r+b", store::kDenyNone);
    }
  }
  return file;
}

// Writes `count` bytes at `offset`, with a stop for the test between the
// two halves; false when the write did not go through.
inline bool write_at(platform::DosFile &file, std::int64_t offset, const std::uint8_t *bytes,
                     std::size_t count, const std::function<void()> &halfway) {
  const std::size_t half = count / 2;
  if (file.seek(offset, SEEK_SET) != 0 || file.write(bytes, 1, half) != half) {
    return false;
  }
  if (halfway) {
    file.flush();
    halfway();
  }
  return file.write(bytes + half, 1, count - half) == count - half && file.flush() == 0;
}

// Little-endian 32-bit words, as both files hold them.
inline std::uint32_t get32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline void put32(std::uint8_t *p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace satchel::rep
