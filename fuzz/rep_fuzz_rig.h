// A sample BBS of three conferences made by mkbbs, for the fuzz targets of
// what a caller's reply packet does to his records: a virtual machine with
// the door kit, a loaded data store and a RepContext for the caller, whose
// work directory WORK1 is made and held open. Built once per process, in a
// scratch directory removed when it ends.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "doorkit/doorkit.h"
#include "fuzz/fuzz_support.h"
#include "platform/machine.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "rep/context.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "testkit/door_graph.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::fuzz {

inline mkbbs::BbsSummary three_conference_bbs(const std::string &root) {
  mkbbs::BbsOptions options;
  mkbbs::apply_preset("tiny", options);
  options.out = root + "/bbs";
  options.conferences = 3;
  return mkbbs::build_bbs(options);
}

struct RepFuzzNode {
  // `what` names the scratch directory.
  explicit RepFuzzNode(const std::string &what) : root(scratch_dir(what)) {
    session.caller_recno = bbs.caller_recno;
    session.work_dir = work;
    std::filesystem::create_directories(work);
    work_fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (work_fd < 0) {
      std::abort();
    }
  }
  RepFuzzNode(const RepFuzzNode &) = delete;
  RepFuzzNode &operator=(const RepFuzzNode &) = delete;

  [[nodiscard]] std::string sup_path() const { return bbs.main_dir + "/MWORK/USERS.SUP"; }

  std::string root;
  mkbbs::BbsSummary bbs = three_conference_bbs(root);
  std::string work = bbs.node_dir + "/WORK1";
  int work_fd = -1;
  testkit::DoorGraph door{{.main_dir = bbs.main_dir, .node_dir = bbs.node_dir}};
  std::unique_ptr<platform::Machine> &m = door.machine;
  doorkit::DoorKit &kit = door.kit;
  store::FileAccess &files = door.files;
  store::DataStore &store = door.store;
  programs::SpawnKit &spawn = door.spawn;
  programs::Protocols &protocols = door.protocols;
  session::Session session;
  rep::RepContext ctx{.machine = *m,
                      .kit = kit,
                      .spawn = spawn,
                      .files = files,
                      .store = store,
                      .protocols = protocols,
                      .session = session};
};

}  // namespace satchel::fuzz
