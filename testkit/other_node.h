// Another node of the BBS as a process of its own, holding something (a file
// open, a lock on a region) until the test lets it go: what the door must
// wait for, or give up on, is really held by another program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/machine.h"

namespace satchel::testkit {

class OtherNode {
 public:
  // `hold` runs in the child on a test machine of its own and returns what
  // it holds (true or a pointer; false or null when it could not take its
  // hold), which stays held until let_go.
  template <typename Hold>
  explicit OtherNode(Hold hold) {
    int ready[2];
    int release[2];
    // Close-on-exec: a door started later must not hold the release pipe
    // open, or letting go would never reach the child.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto machine = platform::Machine::virtual_machine();
      const auto held = hold(*machine);
      const char ok = held ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y') << "the other node could not take its hold";
    ::close(ready[0]);
  }
  ~OtherNode() { let_go(); }
  OtherNode(const OtherNode &) = delete;
  OtherNode &operator=(const OtherNode &) = delete;

  void let_go() {
    if (pid_ > 0) {
      ::close(release_);  // the child's read ends
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace satchel::testkit
