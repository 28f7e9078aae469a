// A region of a BBS file locked by the test, as another node would lock it
// (an open-file-description write lock on the bytes, the kind the door
// takes on a record while it moves it): a door that comes to those bytes
// waits there, trying again once a second, until the test lets go.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace satchel::e2e {

class HeldRegion {
 public:
  HeldRegion(const std::string &path, off_t start, off_t length)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    region_.l_whence = SEEK_SET;
    region_.l_start = start;
    region_.l_len = length;
    struct flock lock = region_;
    lock.l_type = F_WRLCK;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    if (!held_) {
      why_ = path + ": " + std::strerror(errno);
    }
    EXPECT_TRUE(held_) << why_;
  }
  ~HeldRegion() { release(); }
  HeldRegion(const HeldRegion &) = delete;
  HeldRegion &operator=(const HeldRegion &) = delete;

  [[nodiscard]] bool held() const { return held_; }
  [[nodiscard]] const std::string &why() const { return why_; }
  // Unlocked at once, and closed: a child forked meanwhile that has not
  // yet run its program shares the open, so closing alone might not end
  // the lock.
  void release() {
    if (fd_ < 0) {
      return;
    }
    struct flock unlock = region_;
    unlock.l_type = F_UNLCK;
    ::fcntl(fd_, F_OFD_SETLK, &unlock);
    ::close(fd_);
    fd_ = -1;
    held_ = false;
  }

 private:
  int fd_;
  struct flock region_ {};
  bool held_ = false;
  std::string why_;
};

}  // namespace satchel::e2e
