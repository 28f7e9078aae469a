// One node of a test BBS for the control-message and duplicate-table tests:
// a virtual machine with the door kit on a recording line, the data store,
// the buffers the application allocates, and the reply context over them,
// with the node's work directory WORK1 under the node's start directory
// (so DUPES.CRC lies in the start directory). Several rigs on one directory
// are several nodes; a forked process with its own rig is a node that
// really runs at the same time.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "rep/context.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "testkit/doorkit_support.h"
#include "testkit/files.h"
#include "testkit/session_support.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::rep::testing {

using testkit::read_file;
using testkit::write_file;

struct NodeRig {
  // `start_dir` is the node's start directory (a host path); its WORK1 is
  // made when missing.
  explicit NodeRig(const std::string &start_dir, const std::string &main_dir = {})
      : files(*kit.m),
        store(files, main_dir.empty() ? start_dir : main_dir),
        spawn(*kit.m),
        protocols(kit.kit, spawn, files),
        ctx{.machine = *kit.m,
            .kit = kit.kit,
            .spawn = spawn,
            .files = files,
            .store = store,
            .protocols = protocols,
            .session = session} {
    std::filesystem::create_directories(start_dir + "/WORK1");
    files.share_detect();
    session.main_dir = main_dir;
    session.node_dir = start_dir;
    session.work_dir = start_dir + "\\WORK1";
    // No per-conference arrays: the rigs built on this post no replies.
    session::testing::take_buffers(session, 0);
    line = &kit.go_remote();
  }
  NodeRig(const NodeRig &) = delete;
  NodeRig &operator=(const NodeRig &) = delete;

  // What the caller has been sent since the last call.
  std::string take() {
    std::string s;
    s.swap(line->sent);
    return s;
  }

  doorkit::testing::KitRig kit;
  store::FileAccess files;
  store::DataStore store;
  programs::SpawnKit spawn;
  programs::Protocols protocols;
  session::Session session;
  RepContext ctx;
  doorkit::testing::RecordingLine *line = nullptr;
};

// Runs `body` in a forked process and gives its exit status (the child
// ends with _exit, so nothing of the test's state is torn down twice).
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      code = body();
    } catch (...) {
      code = 99;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace satchel::rep::testing
