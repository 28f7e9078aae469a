/*
 * Holds a node by write-locking one byte of its file and keeping the descriptor in fd_; closing
 * that descriptor ends the claim.
 */
#include "platform/node_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sysop_log.h"

namespace satchel::platform {

NodeLock::~NodeLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

NodeLock::Result NodeLock::claim(const std::string &host_path, std::string *reason) {
  // Close-on-exec: a child must not carry the claim past the door's end.
  const int fd = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    if (reason != nullptr) {
      *reason = SysopLog::reason("open", host_path, errno);
    }
    return Result::failed;
  }
  // F_OFD_SETLK requires l_pid to be 0, which the empty initialiser supplies.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    // Saved because close() may change errno.
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN || err == EACCES) {
      if (reason != nullptr) {
        *reason = "lock " + host_path + ": held by another door";
      }
      return Result::in_use;
    }
    if (reason != nullptr) {
      *reason = SysopLog::reason("lock", host_path, err);
    }
    return Result::failed;
  }
  // The earlier claim is released only after the new one succeeds, so a failed attempt leaves it
  // standing.
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
  return Result::held;
}

}  // namespace satchel::platform
