// The real satchel binary on a sample BBS made by mkbbs (20 conferences):
// a caller at the local console and a remote caller on an inherited socket
// go through the banner, the main menu, the conference queue (paging and
// wrapping, a restricted conference refused, a pointer of -5 stored as 0),
// the settings (Welcome toggled twice, an archiver chosen) and leave with
// Quit or Goodbye; then the BBS's files are checked byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"
#include "tests/e2e/tiny_terminal.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

// The last row (1-based) containing the text, or 0.
int last_row_with(const TinyTerminal &screen, int rows, const std::string &text) {
  for (int r = rows; r >= 1; --r) {
    if (screen.row(r).find(text) != std::string::npos) {
      return r;
    }
  }
  return 0;
}

// A sample BBS with 20 conferences in which the caller is no member of the
// restricted conference 2 (Sysop Lounge, number 1 on the queue screen).
struct SampleBbs {
  SampleBbs() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.conferences = 20;
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
    record_size = 20 * sizeof(store::UserConfEntry) + 2 * 2;  // 20 conferences, 2 file areas
    std::string sup = read_file(users_sup());
    const std::size_t member = entry_offset(2) + offsetof(store::UserConfEntry, member);
    sup[member] = 0;
    sup[member + 1] = 0;
    write_file(users_sup(), sup);
    sup_before = sup;
    dat_before = read_file(users_dat());
    doors_before = read_file(doors_tmp());
  }

  [[nodiscard]] std::string users_sup() const { return bbs.main_dir + "/MWORK/USERS.SUP"; }
  [[nodiscard]] std::string users_dat() const { return bbs.main_dir + "/MWORK/USERS.DAT"; }
  [[nodiscard]] std::string doors_tmp() const { return bbs.node_dir + "/NWORK/DOORS.TMP"; }
  // Offset in USERS.SUP of the caller's entry for conference c (1-based).
  [[nodiscard]] std::size_t entry_offset(int c) const {
    return static_cast<std::size_t>(bbs.caller_recno - 1) * record_size +
           static_cast<std::size_t>(c - 1) * sizeof(store::UserConfEntry);
  }
  // The caller on COM1 at 2400 bps in the BBS's drop file.
  void make_remote() const { put_caller_on_com1(bbs.node_dir, "2400"); }

  // What the session must have left in the files.
  void check_files(bool goodbye) const {
    // USERS.SUP: only the pointer of conference 1 (number 0) became 0.
    std::string sup = sup_before;
    const std::size_t last_read = entry_offset(1) + offsetof(store::UserConfEntry, last_read);
    std::memset(sup.data() + last_read, 0, 4);
    EXPECT_EQ(read_file(users_sup()), sup);
    // USERS.DAT: Welcome toggled twice is as it was; the archiver is LHA.
    std::string dat = dat_before;
    const std::size_t archiver = static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof(store::UserRecord) +
                                 offsetof(store::UserRecord, archiver);
    dat[archiver] = 1;
    dat[archiver + 1] = 0;
    EXPECT_EQ(read_file(users_dat()), dat);
    // DOORS.TMP: the log-off word only for Goodbye.
    std::string doors = doors_before;
    if (goodbye) {
      doors[34] = 1;
      doors[35] = 0;
    }
    EXPECT_EQ(read_file(doors_tmp()), doors);
  }

  TempDir dir;
  mkbbs::BbsSummary bbs;
  std::size_t record_size = 0;
  std::string sup_before;
  std::string dat_before;
  std::string doors_before;
};

// The whole session as the caller sees it on `screen` (rows of the door's
// view) while typing with `type`.
template <typename Caller>
void run_session(Caller &caller, int rows) {
  const auto shows = [&](const std::string &text) {
    return caller.wait_for([&] { return caller.screen().shows(text); });
  };
  const auto row_starting = [&](const std::string &start) {
    for (int r = 1; r <= rows; ++r) {
      std::string row = caller.screen().row(r);
      if (row.starts_with(start)) {
        row.erase(row.find_last_not_of(' ') + 1);
        return row;
      }
    }
    return std::string();
  };

  ASSERT_TRUE(shows("A QWK Mail Door for the Harbor (R) Bulletin Board System")) << caller.screen().dump();
  ASSERT_TRUE(shows("Harbor Lights BBS's Satchel Menu:")) << caller.screen().dump();
  ASSERT_TRUE(shows("(0 used, 60 left) Command? ")) << caller.screen().dump();
  EXPECT_TRUE(caller.screen().shows("<S> Set Conference Queue"));
  EXPECT_TRUE(caller.screen().shows("<G> Goodbye"));

  // The queue: conferences 0-14, then 15-19, then 0-14 again.
  caller.type("S\r");
  ASSERT_TRUE(caller.wait_for([&] {
    return !row_starting("14   ").empty() && row_starting("15   ").empty() &&
           caller.screen().shows("<###> Select Conference, <ENTER> More Conference, <Q> to Quit: ");
  })) << caller.screen().dump();
  EXPECT_TRUE(row_starting("0    All        Main Board ").ends_with("Local             6     3"))
      << caller.screen().dump();
  EXPECT_TRUE(row_starting("1    All        Restricted ").starts_with("1    All        Restricted   "))
      << caller.screen().dump();
  caller.type("\r");
  ASSERT_TRUE(caller.wait_for([&] {
    return !row_starting("19   ").empty() && row_starting("0    ").empty();
  })) << caller.screen().dump();
  EXPECT_FALSE(row_starting("15   ").empty());
  EXPECT_TRUE(row_starting("14   ").empty());
  caller.type("\r");
  ASSERT_TRUE(caller.wait_for([&] {
    return !row_starting("0    ").empty() && row_starting("19   ").empty();
  })) << caller.screen().dump();

  // Number 1 is restricted: the list comes back, so the 0 that follows
  // selects Main Board (on the conference screen it would be ignored).
  caller.type("1\r");
  caller.type("0\r");
  ASSERT_TRUE(shows("Conference: Main Board")) << caller.screen().dump();
  EXPECT_FALSE(caller.screen().shows("Sysop Lounge"));
  caller.type("A");
  ASSERT_TRUE(shows("New Last Message Read Pointer: ")) << caller.screen().dump();
  EXPECT_TRUE(caller.screen().shows("Highest Message: 6"));
  EXPECT_TRUE(caller.screen().shows("Your Highest...: 3"));
  caller.type("-5\r");
  ASSERT_TRUE(caller.wait_for([&] {
    return row_starting("0    All        Main Board ").ends_with("Local             6     0");
  })) << caller.screen().dump();
  caller.type("Q\r");
  ASSERT_TRUE(caller.wait_for([&] {
    const int menu = last_row_with(caller.screen(), rows, "Satchel Menu:");
    return menu != 0 && last_row_with(caller.screen(), rows, "Command? ") > menu;
  })) << caller.screen().dump();

  // Settings: Welcome twice, then LHA from the archiver menu.
  const auto last_value = [&](const std::string &label) {
    const int r = last_row_with(caller.screen(), rows, label);
    return r == 0 ? std::string() : caller.screen().row(r);
  };
  caller.type("C\r");
  ASSERT_TRUE(caller.wait_for([&] { return last_value("<Q> Quit To Main Menu") != ""; }))
      << caller.screen().dump();
  EXPECT_TRUE(last_value("<W> Welcome Screen").starts_with("<W> Welcome Screen       Yes"));
  EXPECT_TRUE(last_value("<A> Archiver").starts_with("<A> Archiver             ZIP"));
  caller.type("W\r");
  ASSERT_TRUE(caller.wait_for([&] {
    return last_value("<W> Welcome Screen").starts_with("<W> Welcome Screen       No");
  })) << caller.screen().dump();
  caller.type("W\r");
  ASSERT_TRUE(caller.wait_for([&] {
    return last_value("<W> Welcome Screen").starts_with("<W> Welcome Screen       Yes");
  })) << caller.screen().dump();
  caller.type("A\r");
  ASSERT_TRUE(shows("Archiver Configuration Menu:")) << caller.screen().dump();
  ASSERT_TRUE(shows("<Q> Quit To Configuration Menu")) << caller.screen().dump();
  caller.type("L\r");
  ASSERT_TRUE(caller.wait_for([&] {
    return last_value("<A> Archiver").starts_with("<A> Archiver             LHA");
  })) << caller.screen().dump();
  caller.type("Q\r");
  ASSERT_TRUE(shows("<Q> Quit Satchel")) << caller.screen().dump();
}

TEST(AppSession, ALocalCallerQuits) {
  SampleBbs bbs;
  PtyDoor door(bbs.bbs.node_dir, {"SATCH1.CFG", "LOCAL"});
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Please enter your name: "); }))
      << door.screen().dump();
  door.type(bbs.bbs.caller + "\r");
  run_session(door, 23);
  door.type("q\r");
  EXPECT_EQ(door.wait_exit(), 0);
  bbs.check_files(false);
}

TEST(AppSession, ARemoteCallerOnASocketSaysGoodbye) {
  SampleBbs bbs;
  bbs.make_remote();
  SocketDoor remote(bbs.bbs.node_dir);
  PtyDoor &door = *remote.door;
  SocketCaller &caller = *remote.caller;
  run_session(caller, 24);
  // The sysop's screen follows the call.
  EXPECT_TRUE(door.wait_for([&] { return door.screen().shows("<Q> Quit Satchel"); })) << door.screen().dump();
  caller.type("G\r");
  EXPECT_EQ(door.wait_exit(), 0);
  bbs.check_files(true);
  // Colours reach the caller as ANSI: the menu's white title.
  EXPECT_NE(caller.raw().find("\x1b[0;1;37;40m\n\rHarbor Lights BBS's Satchel Menu:"), std::string::npos);
}

}  // namespace
}  // namespace satchel::e2e
