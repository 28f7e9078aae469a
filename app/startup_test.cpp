// Start-up on a sample BBS, its stops, and the ends of the program: Quit,
// Goodbye and the pointers of replies posted after a delivered packet; the
// sysop's DOS shell.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/app_support.h"

namespace satchel::app {
namespace {

namespace fs = std::filesystem;
using testing::AppRig;
using testing::ScriptLine;

// The local screen's rows as text.
std::string screen_text(AppRig &a) {
  std::string s;
  for (int r = 1; r <= 25; ++r) {
    s += a.rig.row(r) + "\n";
  }
  return s;
}

TEST(StartUp, ReachesTheMenuReadyWithEverythingInPlace) {
  AppRig a;
  // A work directory left from an earlier call, and a stale swap file.
  const std::string work = a.bbs.node_dir + "/WORK1";
  fs::create_directories(work + "/KEEP.DIR");
  testing::write_file(work + "/OLD.QWK", "old");
  testing::write_file(work + "/MESSAGES.DAT", "x");
  testing::write_file(a.bbs.node_dir + "/SATCH1.SWP", "swap");
  int protocol_loads = 0;
  a.app.extprot_load = [&] {
    ++protocol_loads;
    // The protocol menu is read once the work directory is current.
    EXPECT_EQ(fs::current_path(), fs::path(work));
  };

  a.start_up();

  EXPECT_EQ(protocol_loads, 1);
  EXPECT_EQ(fs::current_path(), fs::path(work));
  EXPECT_EQ(a.app.session().work_dir, a.bbs.node_dir + "\\WORK1");
  EXPECT_FALSE(fs::exists(work + "/OLD.QWK"));
  EXPECT_FALSE(fs::exists(work + "/MESSAGES.DAT"));
  EXPECT_TRUE(fs::is_directory(work + "/KEEP.DIR"));
  EXPECT_FALSE(fs::exists(a.bbs.node_dir + "/SATCH1.SWP"));
  EXPECT_EQ(a.spawn.swap_kinds(), 255);

  EXPECT_STREQ(a.app.session().main_dir.c_str(), a.bbs.main_dir.c_str());
  EXPECT_STREQ(a.app.session().node_dir.c_str(), a.bbs.node_dir.c_str());
  EXPECT_STREQ(a.app.session().packet_id.c_str(), "HARBOR");
  EXPECT_EQ(a.app.session().max_per_conf, 300);
  EXPECT_EQ(a.app.session().max_per_packet, 3000);
  EXPECT_EQ(a.app.session().caller_recno, a.bbs.caller_recno);
  EXPECT_EQ(std::string(store::get_text(a.app.session().caller_record.name)), a.bbs.caller);
  EXPECT_EQ(a.app.comspec(), "COMMAND.COM");
  EXPECT_STREQ(a.rig.kit.info().title, "Satchel 8.1");
  EXPECT_TRUE(static_cast<bool>(a.rig.kit.chat().shell_hook()));

  const auto n = static_cast<std::size_t>(a.app.store().conference_count());
  ASSERT_EQ(n, 6u);
  for (std::size_t c = 0; c < n; ++c) {
    EXPECT_EQ(a.app.session().call_first_reply[c], -1);
    EXPECT_EQ(a.app.session().call_last_reply[c], -1);
  }
  EXPECT_NE(a.app.session().text_buf.data(), nullptr);
  EXPECT_NE(a.app.session().block_buf.data(), nullptr);
  EXPECT_NE(a.app.session().dupes_sorted.data(), nullptr);
  EXPECT_EQ(a.app.session().packet_downloaded, 0);

  // The banner on the local screen.
  EXPECT_EQ(a.rig.row(1).substr(0, 11), "Satchel 8.1");
  EXPECT_EQ(a.rig.row(2).substr(0, 56), "A QWK Mail Door for the Harbor (R) Bulletin Board System");
  EXPECT_EQ(a.rig.attr(1, 1), 11);
}

TEST(StartUp, TheNodesProtocolMenuIsLoadedWithTheConfiguredDirectories) {
  AppRig a;
  a.start_up();
  EXPECT_EQ(a.app.protocols().node_dir, a.bbs.node_dir);
  EXPECT_EQ(a.app.protocols().main_dir, a.bbs.main_dir);
  // mkbbs's EXTPROT.MNU: one external Zmodem on key E.
  ASSERT_EQ(a.app.protocols().ext_protocol_count, 1);
  EXPECT_EQ(a.app.protocols().ext_protocols[0].key, 'E');
  EXPECT_STREQ(a.app.protocols().ext_protocols[0].send, "EZSEND");
}

TEST(StartUp, TheProtocolMenuUsesTheApplicationsMenuRoutines) {
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  line.type("q\r");
  EXPECT_EQ(a.app.protocols().protocol_transfer(1, "HARBOR.QWK"), 0);
  EXPECT_NE(
      line.sent.find(
          "<E> External Zmodem      \n\r<Q> Quit To Main Menu    \n\r\n\r(0 used, 60 left) Command? q\n\r"),
      std::string::npos)
      << line.sent;
}

TEST(StartUp, ThePacketIdIsUpperCasedAndComspecTakenFromTheEnvironment) {
  AppRig a(6, [](mkbbs::BbsOptions &o) { o.packet_id = "myBbs"; });
  a.rig.m->env.set("COMSPEC", "C:\\DOS\\4DOS.COM");
  a.start_up();
  EXPECT_STREQ(a.app.session().packet_id.c_str(), "MYBBS");
  EXPECT_EQ(a.app.comspec(), "C:\\DOS\\4DOS.COM");
}

TEST(StartUp, ACallerWhoIsNotInTheUserFilesStops) {
  AppRig a;
  std::string drop = testing::read_file(a.bbs.node_dir + "/HARBOR.SYS");
  const std::size_t at = drop.find(a.bbs.caller);
  ASSERT_NE(at, std::string::npos);
  drop.replace(at, a.bbs.caller.size(), "NOBODY HERE");
  testing::write_file(a.bbs.node_dir + "/HARBOR.SYS", drop);
  EXPECT_EQ(a.exit_code_of([&] { a.start_up(); }), 1);
  EXPECT_NE(a.rig.m->console_log.find("\nUnable to find user in USERS.DAT!!!!!\n\n"), std::string::npos)
      << a.rig.m->console_log;
}

// Lines 6-11 always come from the node's SATCH<node>.CFG; when the command
// line names another file, the sysop's log says which file gave what.
TEST(StartUp, AnotherConfigFileOnTheCommandLineIsWarnedOf) {
  const std::string warning = "warning: the command line names ";
  const struct {
    const char *config;
    bool warned;
  } cases[] = {{"SATCH1.CFG", false}, {"./satch1.cfg", false}, {"DOOR.CFG", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config);
    AppRig a;
    fs::copy_file(a.bbs.node_dir + "/SATCH1.CFG", a.bbs.node_dir + "/DOOR.CFG");
    a.start_up(c.config);
    const auto &entries = a.rig.m->sysop_log.entries();
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const std::string &e) {
      return e.find(warning) != std::string::npos;
    });
    if (!c.warned) {
      EXPECT_EQ(found, entries.end()) << *found;
      continue;
    }
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->substr(found->find(warning)),
              warning + a.bbs.node_dir + "/DOOR.CFG, but lines 6-11 come from " + a.bbs.node_dir +
                  "/SATCH1.CFG, the file of node 1 of the drop file");
  }
}

TEST(StartUp, AHostWithoutConferencesCannotAllocateItsArrays) {
  AppRig a(0);
  EXPECT_EQ(a.exit_code_of([&] { a.start_up(); }), 1);
  EXPECT_EQ(a.rig.m->console_log, "Unable to allocate enough memory!!!!!\n\n");
}

TEST(StartUp, AFailedTestedAllocationStops) {
  AppRig a;
  a.app.allocate = [](std::size_t n) { return n == kBlockBufSize ? nullptr : std::malloc(n); };
  EXPECT_EQ(a.exit_code_of([&] { a.start_up(); }), 1);
  EXPECT_EQ(a.rig.m->console_log, "Unable to allocate enough memory!!!!!\n\n");
}

TEST(StartUp, AFailedHandlerAllocationTellsTheCallerAndWaitsForAKey) {
  AppRig a;
  a.app.allocate = [&](std::size_t n) -> void * {
    if (n != kCodecWorkSize) {
      return std::malloc(n);
    }
    // The caller is connected by now; he sees the message and answers.
    a.go_remote().type("x");
    return nullptr;
  };
  EXPECT_EQ(a.exit_code_of([&] { a.start_up(); }), 1);
  EXPECT_EQ(a.line->sent, "Unable to allocate enough memory!\n\rPress any key...\n\r");
  EXPECT_TRUE(a.line->incoming.empty());
}

TEST(StartUp, AWorkDirectoryThatCanBeNeitherEnteredNorCreatedStops) {
  AppRig a;
  testing::write_file(a.bbs.node_dir + "/WORK1", "a file in the way");
  EXPECT_EQ(a.exit_code_of([&] { a.start_up(); }), 1);
  EXPECT_EQ(a.rig.m->console_log, "Unable to create WORK directory!!!!!\n\n");
}

TEST(StartUp, AMissingSystemRecordIsTheDataStoresStop) {
  AppRig a;
  fs::remove(a.bbs.main_dir + "/SYSDAT1.DAT");
  EXPECT_EQ(a.exit_code_of([&] { a.start_up(); }), 1);
  EXPECT_EQ(a.rig.m->console_log, "Unable to open: SYSDAT1.DAT");
}

// ---- emptying the work directory ----

// Files a caller can leave in the work directory (a REP unpacked on Linux
// keeps `\` and `:` in names) whose names, read again as DOS paths, would
// reach files elsewhere: the node's configuration, the BBS's files, a
// mapped drive, any host path. Emptying the work directory at start-up and
// through the hook the packet builder and reply upload call removes those
// entries themselves and nothing else.
class HostileWorkDir {
 public:
  explicit HostileWorkDir(AppRig &a) : a_(a), work_(a.bbs.node_dir + "/WORK1") {
    outside_ = a.dir.path() + "/outside";
    cdrive_ = a.dir.path() + "/cdrive";
    fs::create_directories(outside_ + "/dir");
    fs::create_directories(cdrive_ + "/tmp");
    a.rig.m->env.set("SATCHEL_DRIVE_C", cdrive_);
    a.rig.m->env.set("SATCHEL_DRIVE_A", outside_);
    sentinels_ = {
        a.bbs.node_dir + "/SATCH1.CFG",
        a.mwork("ATTACH.TXT"),
        a.mwork("USERS.DAT"),
        cdrive_ + "/tmp/victim.txt",
        outside_ + "/B",
        outside_ + "/victim.txt",
        outside_ + "/linked.txt",
        outside_ + "/dir/inner.txt",
        outside_ + "/deep.txt",
        work_ + "/KEEP.DIR/inner.txt",
    };
    testing::write_file(a.mwork("ATTACH.TXT"), "attach");
    for (const std::string &s : sentinels_) {
      if (!fs::exists(s)) {
        fs::create_directories(fs::path(s).parent_path());
        testing::write_file(s, "sentinel " + s);
      }
      before_[s] = testing::read_file(s);
    }
  }

  // Plants the hostile entries (again) in the work directory.
  void plant() {
    fs::create_directories(work_);
    // The BBS's file as the work directory sees it, in DOS form.
    std::string to_mwork = fs::relative(a_.mwork("ATTACH.TXT"), work_).string();
    std::replace(to_mwork.begin(), to_mwork.end(), '/', '\\');
    // A name of the greatest length the host allows (255 bytes) made of
    // "..\" steps up to the root and then a host path outside.
    std::string deep_tail = outside_.substr(1) + "/deep.txt";
    std::replace(deep_tail.begin(), deep_tail.end(), '/', '\\');
    std::string deep;
    while (deep.size() + 3 + deep_tail.size() <= 255) {
      deep += "..\\";
    }
    deep += deep_tail;
    std::string outside_dos = outside_ + "/victim.txt";
    const std::vector<std::string> names = {
        "..\\SATCH1.CFG",
        to_mwork,
        "..\\..\\MWORK\\USERS.DAT",
        "C:\\tmp\\victim.txt",
        "C:\\TMP\\VICTIM.TXT",
        "A:B",
        "..\\",
        "..\\..",
        ".\\..",
        "...",
        outside_dos.substr(1) /* a/b/c cannot be a name */,
        deep,
        std::string(255, 'L'),
        "MESSAGES.DAT",
        "OLD.QWK",
        "noext",
    };
    planted_.clear();
    for (std::string n : names) {
      std::replace(n.begin(), n.end(), '/', '\\');
      testing::write_file(work_ + "/" + n, "planted");
      ASSERT_TRUE(fs::is_regular_file(work_ + "/" + n)) << n;
      planted_.push_back(n);
    }
    // Symbolic links: to a file outside, to a directory outside, dangling,
    // and one named like a sentinel's DOS path.
    fs::create_symlink(outside_ + "/linked.txt", work_ + "/LINK.TXT");
    fs::create_symlink(outside_ + "/dir", work_ + "/LINKDIR");
    fs::create_symlink(outside_ + "/gone.txt", work_ + "/DANGLING");
    fs::create_symlink(outside_ + "/linked.txt", work_ + "/..\\SATCH1.CFG.LNK");
    planted_.insert(planted_.end(), {"LINK.TXT", "LINKDIR", "DANGLING", "..\\SATCH1.CFG.LNK"});
  }

  // Only the planted entries are gone; the directory in the work directory
  // and every sentinel are as they were.
  void expect_only_own_entries_gone(const char *when) {
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(work_)) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    // LINKDIR is a link to a directory: DOS lists it as no directory, the
    // clean-up removes the link; the directory it points to stays.
    EXPECT_EQ(left, std::vector<std::string>{"KEEP.DIR"}) << when;
    for (const std::string &s : sentinels_) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s))) << when << ": " << s;
      EXPECT_EQ(testing::read_file(s), before_[s]) << when << ": " << s;
    }
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(outside_ + "/dir"))) << when;
  }

 private:
  AppRig &a_;
  std::string work_;
  std::string outside_;
  std::string cdrive_;
  std::vector<std::string> sentinels_;
  std::map<std::string, std::string> before_;
  std::vector<std::string> planted_;
};

TEST(ClearWorkDir, HostileNamesRemoveOnlyTheWorkDirectorysOwnEntries) {
  AppRig a;
  HostileWorkDir hostile(a);
  hostile.plant();
  a.start_up();
  hostile.expect_only_own_entries_gone("at start-up");

  // The packet builder and reply upload empty it through the application's
  // clear_work_dir, with the work directory current.
  for (const char *when : {"before a download", "before an upload"}) {
    hostile.plant();
    a.app.clear_work_dir();
    hostile.expect_only_own_entries_gone(when);
  }
}

// What a caller's packet left in the work directory does not outlive the
// door: an unpacker killed half-way leaves its private directory (removed
// at the next start and at every end, links in it never followed), and a
// door that ends during an upload empties the work directory. A packet
// built for a download stays, as it always has.
TEST(ClearWorkDir, NoUnpackedPacketOutlivesTheDoor) {
  struct Case {
    const char *name;
    bool uploading;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"an end during an upload", true, {}},
      {"an end after a download", false, {"HARBOR.QWK", "MESSAGES.DAT"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AppRig a;
    const std::string work = a.bbs.node_dir + "/WORK1";
    const std::string outside = a.dir.path() + "/outside";
    fs::create_directories(outside);
    testing::write_file(outside + "/victim.txt", "victim");
    const auto plant_leftovers = [&] {
      for (const char *d : {"/.satchel-unpack.Ab12Cd", "/.satchel-pack.Xy34Zw"}) {
        fs::create_directories(work + d + "/sub");
        testing::write_file(work + d + "/BIG.DAT", std::string(1 << 16, 'x'));
        fs::create_symlink(outside, work + d + "/sub/out");
      }
    };
    plant_leftovers();
    a.start_up();
    EXPECT_TRUE(fs::is_empty(work));

    plant_leftovers();
    testing::write_file(work + "/HARBOR.QWK", "packet");
    testing::write_file(work + "/MESSAGES.DAT", "messages");
    a.app.set_upload_running(c.uploading);
    EXPECT_EQ(a.exit_code_of([&] { a.rig.m->exits.exit_program(0); }), 0);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(work)) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(testing::read_file(outside + "/victim.txt"), "victim");
  }
}

// The work directory is the directory no child program is looked for in.
TEST(StartUp, TheWorkDirectoryIsTheCallersDirectoryForProgramSearch) {
  AppRig a;
  a.start_up();
  ASSERT_EQ(a.rig.m->caller_dirs.size(), 1u);
  EXPECT_TRUE(fs::equivalent(a.rig.m->caller_dirs[0], a.bbs.node_dir + "/WORK1"));
}

// ---- Quit and Goodbye ----

TEST(LeaveDoor, QuitWithoutAPacketChangesNothing) {
  AppRig a;
  a.start_up();
  const std::string sup = testing::read_file(a.mwork("USERS.SUP"));
  const std::string doors = testing::read_file(a.doors_tmp());
  a.app.session().call_last_reply[0] = 25;  // a reply posted, but no packet delivered
  EXPECT_EQ(a.exit_code_of([&] { a.app.leave_door(0); }), 0);
  EXPECT_EQ(testing::read_file(a.mwork("USERS.SUP")), sup);
  EXPECT_EQ(testing::read_file(a.doors_tmp()), doors);
}

TEST(LeaveDoor, AfterADeliveredPacketThePointersMoveToTheCallersLastReplies) {
  AppRig a;
  a.start_up();
  a.app.session().packet_downloaded = 1;
  a.app.session().call_last_reply[1] = 9;
  a.app.session().call_last_reply[4] = 12;
  const store::UserConfEntry untouched = a.sup_entry(1);
  EXPECT_EQ(a.exit_code_of([&] { a.app.leave_door(0); }), 0);
  EXPECT_EQ(a.sup_entry(2).last_read, 9);
  EXPECT_EQ(a.sup_entry(5).last_read, 12);
  EXPECT_EQ(a.sup_entry(1).last_read, untouched.last_read);
  EXPECT_EQ(a.sup_entry(3).last_read, 3);
}

TEST(LeaveDoor, GoodbyeWithoutADoorsRecordStopsWithItsMessage) {
  AppRig a;
  a.start_up();
  fs::remove(a.doors_tmp());
  EXPECT_EQ(a.exit_code_of([&] { a.app.leave_door(1); }), 1);
  EXPECT_EQ(a.rig.m->console_log.substr(a.rig.m->console_log.size() - 25), "Unable to open: DOORS.TMP");
}

// ---- the sysop's DOS shell ----

TEST(RunShell, TheCommandInterpreterRunsInAWindowAndTheScreenComesBack) {
  AppRig a;
  a.start_up();
  const std::string marker = a.dir.path() + "/shell-ran";
  const std::string shell = a.dir.path() + "/fake-shell";
  testing::write_file(shell, "#!/bin/sh\necho ran > '" + marker + "'\n");
  fs::permissions(shell, fs::perms::owner_all);
  // With no COMSPEC the interpreter is COMMAND.COM, which is the host's
  // interactive shell.
  a.rig.m->env.set("SHELL", shell);
  const std::string before = screen_text(a);
  a.rig.kit.chat().shell_hook()();
  EXPECT_EQ(testing::read_file(marker), "ran\n");
  EXPECT_EQ(screen_text(a), before);
}

}  // namespace
}  // namespace satchel::app
