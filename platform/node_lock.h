// The claim a door holds on its node while it runs: an open-file-description
// lock on WORK<node>.LCK in the start directory, taken before the door
// touches the node's work directory. A second door started with the same
// node number finds it held and stops; the claim goes with the process
// however it ends (a door killed by SIGKILL leaves a file, never a claim),
// so nothing stale ever blocks the next start. Like the door's other locks
// it works across machines on a network file system.
#pragma once

#include <string>

namespace satchel::platform {

class NodeLock {
 public:
  enum class Result { held, in_use, failed };

  NodeLock() = default;
  ~NodeLock();
  NodeLock(const NodeLock &) = delete;
  NodeLock &operator=(const NodeLock &) = delete;

  // Claims the lock file at `host_path` (created when missing). failed
  // gives the system's reason in *reason ("open /srv/bbs/WORK1.LCK:
  // Read-only file system"); in_use names the file.
  Result claim(const std::string &host_path, std::string *reason);
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace satchel::platform
