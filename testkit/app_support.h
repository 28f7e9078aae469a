// What the application's tests share: a sample BBS made by mkbbs in a
// scratch directory, a virtual machine with the door kit, and the
// application started on it as the door starts (from the node's directory,
// with SATCH1.CFG); then the caller is put on a scripted line whose output
// the tests read back and whose keys can run a piece of the test when they
// are taken (another node changing a record while the caller types).
#pragma once

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "app/application.h"
#include "programs/spawn_kit.h"
#include "store/records.h"
#include "testkit/doorkit_support.h"
#include "testkit/files.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::app::testing {

// The caller's line: records what the door sends; hands out typed bytes;
// an action tied to a byte's position runs just before that byte is taken.
class ScriptLine final : public doorkit::Line {
 public:
  void open(int, int) override { opened = true; }
  void close() override { opened = false; }
  [[nodiscard]] bool is_open() const override { return opened; }
  void set_params(std::int32_t, int, int, int) override {}
  void putc(std::uint8_t byte) override { sent += static_cast<char>(byte); }
  int getc() override {
    if (incoming.empty()) {
      return -1;
    }
    if (auto it = actions.find(taken); it != actions.end()) {
      auto action = std::move(it->second);
      actions.erase(it);
      action();
    }
    ++taken;
    const int b = incoming.front();
    incoming.pop_front();
    return b;
  }
  bool char_ready() override { return !incoming.empty(); }
  bool carrier() override { return true; }

  void type(const std::string &bytes) {
    for (char c : bytes) {
      incoming.push_back(static_cast<std::uint8_t>(c));
    }
  }
  // Runs `action` when the next byte typed from now on is taken.
  void then(std::function<void()> action) { actions[taken + incoming.size()] = std::move(action); }
  std::string take() {
    std::string s;
    s.swap(sent);
    return s;
  }

  bool opened = false;
  std::string sent;
  std::deque<std::uint8_t> incoming;
  std::size_t taken = 0;
  std::map<std::size_t, std::function<void()>> actions;
};

using testkit::read_file;
using testkit::write_file;

// Changes bytes of a file in place.
inline void patch_file(const std::string &path, std::size_t offset, const void *bytes, std::size_t n) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(n));
}

// A scratch directory with a sample BBS in "bbs"; the process's current
// directory is put back at the end (start-up changes into the work
// directory).
class AppRig {
 public:
  explicit AppRig(int conferences = 6, const std::function<void(mkbbs::BbsOptions &)> &tune = {})
      : cwd_(std::filesystem::current_path()) {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    options.conferences = conferences;
    if (tune) {
      tune(options);
    }
    bbs = mkbbs::build_bbs(options);
    doorkit::testing::edit_info(
        rig.kit, [&](doorkit::DoorInfo &d) { d.node = static_cast<std::int16_t>(options.node); });
  }
  ~AppRig() {
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
  }
  AppRig(const AppRig &) = delete;
  AppRig &operator=(const AppRig &) = delete;

  std::string mwork(const std::string &name) const { return bbs.main_dir + "/MWORK/" + name; }
  std::string doors_tmp() const { return bbs.node_dir + "/NWORK/DOORS.TMP"; }

  // Start-up from the node's directory, as the BBS runs the door.
  void start_up(const char *config = "SATCH1.CFG") {
    std::filesystem::current_path(bbs.node_dir);
    const char *argv[] = {"satchel", config, nullptr};
    app.start_up(2, argv);
  }

  // The caller on the scripted line; plain text (no colour) unless asked.
  ScriptLine &go_remote(bool ansi = false) {
    auto owned = std::make_unique<ScriptLine>();
    ScriptLine *raw = owned.get();
    rig.kit.com_line().set_line(std::move(owned));
    doorkit::testing::edit_info(rig.kit, [&](doorkit::DoorInfo &d) {
      d.baud = 2400;
      d.com_port = 1;
      d.ansi = ansi ? 1 : 0;
    });
    rig.kit.com_line().com_open(1);
    line = raw;
    return *raw;
  }

  // The code the program ended with while running f (-1: it did not end).
  template <typename F>
  int exit_code_of(F &&f) {
    return rig.exit_code_of(std::forward<F>(f));
  }

  // The caller's USERS.SUP entry for conference c (1-based), from the file.
  store::UserConfEntry sup_entry(int c) const {
    const std::string sup = read_file(mwork("USERS.SUP"));
    store::UserConfEntry e{};
    const std::size_t at = static_cast<std::size_t>(bbs.caller_recno - 1) *
                               static_cast<std::size_t>(app.store().usersup_record_size()) +
                           static_cast<std::size_t>(c - 1) * sizeof e;
    std::memcpy(&e, sup.data() + at, sizeof e);
    return e;
  }
  // The caller's USERS.DAT record, from the file.
  store::UserRecord user_record() const {
    const std::string dat = read_file(mwork("USERS.DAT"));
    store::UserRecord r{};
    std::memcpy(&r, dat.data() + static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof r, sizeof r);
    return r;
  }

  doorkit::testing::TempDir dir;
  mkbbs::BbsSummary bbs;
  doorkit::testing::KitRig rig;
  programs::SpawnKit spawn{*rig.m};
  Application app{*rig.m, rig.kit, spawn};
  ScriptLine *line = nullptr;

 private:
  std::filesystem::path cwd_;
};

}  // namespace satchel::app::testing
