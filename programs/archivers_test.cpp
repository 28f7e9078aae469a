// Archivers: the five command lines against fake archivers that write down
// what they got, and real round trips through the archiver front ends of
// tools/archivers.
#include "programs/archivers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testkit/doorkit_support.h"
#include "testkit/files.h"

namespace satchel::programs {
namespace {

namespace fs = std::filesystem;
using doorkit::testing::KitRig;
using doorkit::testing::TempDir;
using Words = std::vector<std::string>;

using testkit::read_file;

class ArchiversTest : public ::testing::Test {
 protected:
  ArchiversTest() : spawn(*rig.m), cwd_(fs::current_path()) { fs::current_path(work.path()); }
  ~ArchiversTest() override { fs::current_path(cwd_); }

  // A fake archiver that writes its name and arguments, one per line, to
  // archiver.log and ends with `code`.
  void fake(const std::string &name, int code) {
    const std::string path = bin.path() + "/" + name;
    std::ofstream(path)
        << "#!/bin/sh\n{ printf '%s\\n' \"${0##*/}\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; "
           "done; } > \""
        << bin.path() << "/archiver.log\"\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
  }
  Words logged() {
    const fs::path path = bin.path() + "/archiver.log";
    if (!fs::exists(path)) {
      return {"(not run)"};
    }
    Words words;
    std::string w;
    for (const char c : read_file(path)) {
      if (c == '\n') {
        words.push_back(w);
        w.clear();
      } else {
        w += c;
      }
    }
    fs::remove(path);
    return words;
  }

  TempDir bin, work;
  KitRig rig;
  SpawnKit spawn;

 private:
  fs::path cwd_;
};

TEST_F(ArchiversTest, EachArchiverNumberRunsItsCommandLines) {
  for (const char *name : {"pkzip", "pkunzip", "lha", "arj", "pak"}) {
    fake(name, 0);
  }
  rig.m->env.set("PATH", bin.path());
  struct Case {
    int number;
    Words compress;
    Words expand;
  };
  const Words zip_c{"pkzip", "MYBBS.QWK", "*.*"};
  const Words zip_e{"pkunzip", "-o", "MYBBS.REP", "*.*"};
  const Case cases[] = {
      {0, zip_c, zip_e},
      {1, {"lha", "a", "/m", "MYBBS.QWK", "*.*"}, {"lha", "e", "MYBBS.REP", "*.*"}},
      {2, {"arj", "a", "MYBBS.QWK", "*.*"}, {"arj", "e", "MYBBS.REP", "*.*"}},
      {3, {"pak", "a", "/c", "MYBBS.QWK", "*.*"}, {"pak", "e", "MYBBS.REP", "*.*"}},
      {4, {"pak", "a", "MYBBS.QWK", "*.*"}, {"pak", "e", "MYBBS.REP", "*.*"}},
      // Numbers the table does not have are ZIP.
      {5, zip_c, zip_e},
      {7, zip_c, zip_e},
      {-1, zip_c, zip_e},
      {32767, zip_c, zip_e},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(archive_compress(rig.kit, spawn, "MYBBS", c.number), 1) << c.number;
    EXPECT_EQ(logged(), c.compress) << c.number;
    EXPECT_EQ(archive_expand(rig.kit, spawn, "MYBBS", c.number), 1) << c.number;
    EXPECT_EQ(logged(), c.expand) << c.number;
  }
}

TEST_F(ArchiversTest, OnlyExitCodeZeroIsASuccess) {
  rig.m->env.set("PATH", bin.path());
  // Not found anywhere.
  EXPECT_EQ(archive_compress(rig.kit, spawn, "MYBBS", 0), 0);
  EXPECT_EQ(archive_expand(rig.kit, spawn, "MYBBS", 2), 0);
  for (const int code : {1, 2, 255}) {
    fake("arj", code);
    EXPECT_EQ(archive_compress(rig.kit, spawn, "MYBBS", 2), 0) << code;
    EXPECT_EQ(logged(), (Words{"arj", "a", "MYBBS.QWK", "*.*"}));
    EXPECT_EQ(archive_expand(rig.kit, spawn, "MYBBS", 2), 0) << code;
    EXPECT_EQ(logged(), (Words{"arj", "e", "MYBBS.REP", "*.*"}));
  }
}

TEST_F(ArchiversTest, TheLocalScreenComesBackAfterTheArchiver) {
  fake("pkzip", 0);
  rig.m->env.set("PATH", bin.path());
  rig.kit.door_puts("Compressing MYBBS.QWK....");
  const std::string row = rig.row(1);
  const int col = rig.cursor_col();
  EXPECT_EQ(archive_compress(rig.kit, spawn, "MYBBS", 0), 1);
  EXPECT_EQ(rig.row(1), row);
  EXPECT_EQ(rig.cursor_col(), col);
}

// A packet directory made and unpacked by the real archivers through the
// front ends, with the door's command lines.
TEST_F(ArchiversTest, RoundTripThroughTheFrontEnds) {
  rig.m->env.set("PATH", std::string(ARCHIVERS_DIR) + ":/usr/bin:/bin");
  std::map<std::string, std::string> packet = {
      {"MESSAGES.DAT", std::string(128 * 6, 'M') + std::string("\xe3 line\xe3", 7)},
      {"CONTROL.DAT", "Harbor BBS\r\nSomewhere\r\n"},
      {"DOOR.ID", "DOOR = Satchel\r\n"},
      {"000.NDX", std::string("\x00\x00\x80\x87\x01", 5)},
      {"PERSONAL.NDX", std::string()},
      // Packed with its execute bits (ZIP and ARJ keep them), which must
      // not survive unpacking: the door looks for programs in its directory.
      {"RUNME.BAT", "#!/bin/sh\necho ran\n"},
  };
  const char *names[] = {"ZIP", "LHA", "ARJ", "ARC", "PAK"};
  for (int number = 0; number < 5; ++number) {
    SCOPED_TRACE(names[number]);
    const fs::path made = fs::path(work.path()) / names[number];
    fs::create_directories(made / "in");
    fs::create_directories(made / "out");
    fs::current_path(made / "in");
    for (const auto &[name, bytes] : packet) {
      std::ofstream(name, std::ios::binary) << bytes;
    }
    ::chmod("RUNME.BAT", 0755);
    ASSERT_EQ(archive_compress(rig.kit, spawn, "MYBBS", number), 1);
    ASSERT_TRUE(fs::exists("MYBBS.QWK"));

    // The caller's reply packet is the same archive under the REP name.
    fs::copy_file("MYBBS.QWK", made / "out" / "MYBBS.REP");
    fs::current_path(made / "out");
    ASSERT_EQ(archive_expand(rig.kit, spawn, "MYBBS", number), 1);
    // The door finds its files in any case, so an archiver may change it.
    std::map<std::string, fs::path> unpacked;
    for (const auto &e : fs::directory_iterator(".")) {
      std::string key = e.path().filename().string();
      for (char &ch : key) {
        ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
      EXPECT_TRUE(e.is_regular_file()) << key;
      const fs::perms mode = fs::status(e.path()).permissions();
      EXPECT_EQ(mode & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
                fs::perms::none)
          << key << " is executable";
      unpacked[key] = e.path();
    }
    for (const auto &[name, bytes] : packet) {
      ASSERT_TRUE(unpacked.count(name)) << name;
      EXPECT_EQ(read_file(unpacked[name]), bytes) << name;
    }
    EXPECT_EQ(unpacked.size(), packet.size() + 1) << "the packet's files and MYBBS.REP";
    fs::current_path(work.path());
  }
}

}  // namespace
}  // namespace satchel::programs
