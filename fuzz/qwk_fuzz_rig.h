// A small BBS for the fuzz targets of the packet's extras: a scratch tree
// with a system record, one caller, one conference, file areas whose list
// files the target writes, the node's menus and DISPLAY directory, a
// virtual machine with the door kit, a loaded data store and a QwkContext,
// with the node's work directory current. Built once per process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "platform/dos_file.h"
#include "platform/machine.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "qwk/context.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "testkit/bbs_support.h"
#include "testkit/door_graph.h"

namespace satchel::fuzz {

class QwkFuzzRig {
 public:
  // `areas` file areas, area n listing the file LIST<n>.DIR in the tree.
  explicit QwkFuzzRig(int areas = 0) {
    std::filesystem::create_directories(tree.host("DISPLAY"));
    std::filesystem::create_directories(tree.host("NODE1/WORK1"));
    store::SystemRecord sys{};
    store::set_text(sys.bbs_name, std::string(40, 'B'));
    store::set_text(sys.sysop_name, std::string(40, 'S'));
    store::set_text(sys.start_date, std::string(14, 'D'));
    sys.phone_style = 1;
    sys.total_calls = -2147483647 - 1;
    tree.write_system(sys);
    // Every text field of the caller full, so expansions grow as much as
    // they can.
    store::UserRecord u = store::testing::make_user("JOHN SMITH", "Johnny", 20);
    store::set_text(u.name, "JOHN " + std::string(41, 'N'));
    store::set_text(u.city, std::string(30, 'C'));
    store::set_text(u.phone, std::string(12, '5'));
    store::set_text(u.alias, std::string(36, 'A'));
    store::set_text(u.last_date, "03-07-94");
    store::set_text(u.last_time, "14:05");
    u.uploads = -2147483647 - 1;
    tree.write_users({u}, false, 1, areas);
    tree.write_records("MWORK/MCONF.DAT",
                       std::vector<store::ConferenceRecord>{store::testing::make_conference("General")});
    std::vector<store::FileAreaRecord> records;
    for (int n = 1; n <= areas; ++n) {
      store::FileAreaRecord a{};
      store::set_text(a.name, "Area " + std::to_string(n));
      store::set_text(a.list_path, tree.host("LIST" + std::to_string(n) + ".DIR"));
      records.push_back(a);
    }
    tree.write_records("MWORK/FAREA.DAT", records);

    store->store_load();
    session.caller_record = store->user_read(1);
    ctx = std::make_unique<qwk::QwkContext>(qwk::QwkContext{.machine = *machine,
                                                            .kit = kit,
                                                            .spawn = spawn,
                                                            .files = files,
                                                            .store = *store,
                                                            .protocols = protocols,
                                                            .session = session});
    session.main_dir = tree.main_dir();
    session.node_dir = tree.host("NODE1");
    session.packet_id = "HARBOR";
    session.work_dir = tree.host("NODE1/WORK1");
    session.caller_recno = 1;
    std::filesystem::current_path(session.work_dir);
  }

  // Empties the work directory; aborts when anything but a plain packet
  // file was left there or a file appeared outside it.
  void clear_work(const std::vector<std::string> &allowed_prefixes) {
    for (const auto &e : std::filesystem::directory_iterator(session.work_dir)) {
      const std::string name = e.path().filename().string();
      bool ok = e.is_regular_file();
      bool matched = false;
      for (const std::string &p : allowed_prefixes) {
        matched = matched || name.rfind(p, 0) == 0;
      }
      if (!ok || !matched) {
        std::abort();
      }
      std::filesystem::remove(e.path());
    }
  }

  store::testing::BbsTree tree;
  // The store is loaded once the BBS's files are written.
  testkit::DoorGraph door{{.main_dir = tree.main_dir(),
                           .node_dir = tree.host("NODE1"),
                           .share_detect = false,
                           .load_store = false}};
  std::unique_ptr<platform::Machine> &machine = door.machine;
  doorkit::DoorKit &kit = door.kit;
  store::FileAccess &files = door.files;
  store::DataStore *store = &door.store;
  programs::SpawnKit &spawn = door.spawn;
  programs::Protocols &protocols = door.protocols;
  session::Session session;
  std::unique_ptr<qwk::QwkContext> ctx;
};

}  // namespace satchel::fuzz
