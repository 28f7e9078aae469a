// A child program's process group, which never outlives the door.
//
// Every child runs as the leader of a process group of its own, so that
// what it starts in turn (an archiver behind a front end, lrzsz behind a
// protocol script) can be ended with it. A keeper, a small shell in the
// door's own group, holds the read end of a pipe whose write end only the
// door has: when the door is done with the child, or ends in any way at all
// (a SIGKILL included, where no handler of the door runs), the pipe reads
// end of file and the keeper kills whatever is left of the group. So no
// child of the door goes on writing into the work directory after it.
//
// A child whose standard input or output is the door's controlling terminal
// (the sysop's shell, an archiver on the sysop's screen, a transfer on a
// door's own standard input) gets the terminal's foreground while it runs,
// as a shell hands it to a job, and the door takes it back afterwards.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <vector>

namespace satchel::platform {

class ChildGroup {
 public:
  // `child_fds` are the child's standard input, output and error as the
  // door holds them; `close_fds` are descriptors the keeper must not hold
  // (the caller's line). Starts the keeper.
  ChildGroup(const std::vector<int> &child_fds, const std::vector<int> &close_fds);
  ~ChildGroup();
  ChildGroup(const ChildGroup &) = delete;
  ChildGroup &operator=(const ChildGroup &) = delete;

  // The spawn attributes that make the child a group leader, and the file
  // action that hands it the terminal (add after the moves onto 0-2).
  [[nodiscard]] const posix_spawnattr_t *attributes() const { return &attr_; }
  void add_terminal_action(posix_spawn_file_actions_t &actions) const;

  // The child was started: the keeper learns its group.
  void started(pid_t child);
  // Waits for the child to end, kills what is left of its group, reaps the
  // child and takes the terminal back. The child's exit code, 128 + the
  // signal that ended it, or -1.
  int wait(pid_t child);

 private:
  void release_keeper();
  void give_terminal_back();

  posix_spawnattr_t attr_{};
  int terminal_ = -1;        // the door's descriptor of the terminal handed over
  int terminal_child_ = -1;  // the same terminal as the child's 0, 1 or 2
  int keeper_fd_ = -1;       // write end of the keeper's pipe
  pid_t keeper_ = -1;
};

}  // namespace satchel::platform
