// What the tests of the packet's extras share (CONTROL.DAT and DOOR.ID,
// bulletins and @-codes, the new-files listing, the spinner): a small BBS
// tree with a main directory, a node directory and the node's work
// directory, a virtual machine with the door kit, a loaded data store and a
// QwkContext on all of it. The work directory is the current directory
// while the rig lives, as it is while the door builds a packet.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "qwk/context.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "testkit/bbs_support.h"
#include "testkit/doorkit_support.h"

namespace satchel::qwk::testing {

// Lines joined with CR LF, as the door's text files hold them.
inline std::string crlf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string &l : lines) {
    s += l + "\r\n";
  }
  return s;
}

class ExtrasRig {
 public:
  // The clock reads 7 March 1994, 09:05:03 unless a test sets it again.
  ExtrasRig() : cwd_(std::filesystem::current_path()) {
    set_clock(platform::DosDateTime{1994, 3, 7, 9, 5, 3, 0, 1});
    std::filesystem::create_directories(tree.host("DISPLAY"));
    std::filesystem::create_directories(tree.host("NODE1/WORK1"));
    store::set_text(sys.bbs_name, "Harbor Test BBS");
    store::set_text(sys.sysop_name, "Sam Sysop");
    users.push_back(store::testing::make_user("JOHN SMITH", "Johnny", 20));
    users.push_back(store::testing::make_user("MARY JONES", "Mare", 30));
  }
  ~ExtrasRig() {
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
  }
  ExtrasRig(const ExtrasRig &) = delete;
  ExtrasRig &operator=(const ExtrasRig &) = delete;

  void set_clock(const platform::DosDateTime &t) {
    static_cast<platform::VirtualClock &>(*kit.m->clock) = platform::VirtualClock(t);
  }

  // Writes the BBS files from sys, users, conferences and areas (USERS.SUP
  // of zeros, then the member flags of the caller, user 1), loads the store
  // and enters the work directory.
  void load() {
    tree.write_system(sys);
    tree.write_users(users, sys.aliases_enabled != 0, static_cast<int>(conferences.size()),
                     static_cast<int>(areas.size()));
    tree.write_records("MWORK/MCONF.DAT", conferences);
    tree.write_records("MWORK/FAREA.DAT", areas);
    std::string sup = tree.read("MWORK/USERS.SUP");
    for (std::size_t c = 0; c < conference_members.size() && c < conferences.size(); ++c) {
      store::UserConfEntry e{};
      e.member = conference_members[c];
      std::memcpy(sup.data() + c * sizeof e, &e, sizeof e);
    }
    for (std::size_t a = 0; a < area_members.size() && a < areas.size(); ++a) {
      const store::I16 flag = area_members[a];
      std::memcpy(sup.data() + conferences.size() * sizeof(store::UserConfEntry) + a * 2, &flag, 2);
    }
    tree.write("MWORK/USERS.SUP", sup);

    files.node_dir = node_dir();
    store = std::make_unique<store::DataStore>(files, tree.main_dir());
    store->store_load();
    session.caller_record = store->user_read(1);
    session.caller_supplement = store->usersup_read(1);
    ctx = std::make_unique<QwkContext>(QwkContext{.machine = *kit.m,
                                                  .kit = kit.kit,
                                                  .spawn = spawn,
                                                  .files = files,
                                                  .store = *store,
                                                  .protocols = protocols,
                                                  .session = session});
    session.main_dir = tree.main_dir();
    session.node_dir = node_dir();
    session.packet_id = "HARBOR";
    session.work_dir = work_dir();
    session.caller_recno = 1;
    std::filesystem::current_path(work_dir());
  }

  [[nodiscard]] std::string node_dir() const { return tree.host("NODE1"); }
  [[nodiscard]] std::string work_dir() const { return tree.host("NODE1/WORK1"); }
  [[nodiscard]] std::string work(const std::string &name) const { return work_dir() + "/" + name; }
  [[nodiscard]] std::string work_file(const std::string &name) const {
    return tree.read("NODE1/WORK1/" + name);
  }
  [[nodiscard]] bool in_work(const std::string &name) const { return tree.exists("NODE1/WORK1/" + name); }

  // A file of the tree with its DOS time stamp set.
  void write_stamped(const std::string &relative, const std::string &bytes,
                     const platform::DosDateTime &when) {
    tree.write(relative, bytes);
    platform::dos_set_stamp(*kit.m, tree.host(relative), platform::to_dos_stamp(when));
  }

  store::testing::BbsTree tree;
  doorkit::testing::KitRig kit;
  store::SystemRecord sys{};
  std::vector<store::UserRecord> users;
  std::vector<store::ConferenceRecord> conferences;
  std::vector<std::int16_t> conference_members;  // the caller's member flags
  std::vector<store::FileAreaRecord> areas;
  std::vector<std::int16_t> area_members;  // the caller's file-area flags

  store::FileAccess files{*kit.m};
  std::unique_ptr<store::DataStore> store;
  programs::SpawnKit spawn{*kit.m};
  programs::Protocols protocols{kit.kit, spawn, files};
  session::Session session;
  std::unique_ptr<QwkContext> ctx;

 private:
  std::filesystem::path cwd_;
};

}  // namespace satchel::qwk::testing
