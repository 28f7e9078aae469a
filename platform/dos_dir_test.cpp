/*
 * Exercises wildcard search, directory and file operations and time stamps through DOS paths, then
 * the same kinds of work on the entries of one opened directory. Both fixtures own a DosTree: a
 * test plants files through it under their host names, calls the platform code with the tree's
 * machine, and compares the results with what the tree reads back. The second group plants entries
 * whose names look like paths, and checks that files outside the directory keep their contents.
 * Tests that change the working directory must put it back, as it belongs to the whole process.
 */
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_file.h"
#include "testkit/dos_support.h"

namespace satchel::platform {
namespace {

using testing::DosTree;

class DosDir : public ::testing::Test {
 protected:
  // Keeps the names in the order the search delivers them, so comparing the result with a list
  // checks the order as well as the matches.
  std::vector<std::string> find(std::string_view pattern, std::uint8_t attrib = 0) {
    std::vector<std::string> names;
    DosFind search(*tree.machine, pattern, attrib);
    while (auto e = search.next()) {
      names.push_back(e->name.text());
    }
    return names;
  }

  DosTree tree;
};

using Names = std::vector<std::string>;

// The expected lists are in byte order of the host names: digits, capitals, then small letters, so
// "Users.Dat" comes before "a.txt". "0.NDX" precedes "001.ndx" because '.' sorts below '0'.
TEST_F(DosDir, FindMatchesDosWildcards) {
  for (const char *name : {"readme", "M0001.TXT", "m0001.idx", "M0001.PTR", "M0002.TXT", "a.txt", "AB.TXT",
                           "0.NDX", "001.ndx", "Users.Dat"}) {
    tree.write(std::string("find/") + name, "x");
  }
  tree.mkdir("find/NWORK");
  tree.mkdir("find/sub.dir");
  const struct {
    const char *pattern;
    std::uint8_t attrib;
    Names names;
  } cases[] = {
      {"*.*",
       0,
       {"0.NDX", "001.ndx", "AB.TXT", "M0001.PTR", "M0001.TXT", "M0002.TXT", "Users.Dat", "a.txt",
        "m0001.idx", "readme"}},
      {"*.*",
       kAttrDirectory,
       {"0.NDX", "001.ndx", "AB.TXT", "M0001.PTR", "M0001.TXT", "M0002.TXT", "NWORK", "Users.Dat", "a.txt",
        "m0001.idx", "readme", "sub.dir"}},
      {"M0001.*", 0, {"M0001.PTR", "M0001.TXT", "m0001.idx"}},
      {"?.TXT", 0, {"a.txt"}},
      {"??.TXT", 0, {"AB.TXT", "a.txt"}},
      {"*.NDX", 0, {"0.NDX", "001.ndx"}},
      {"M*1.TXT", 0, {"M0001.TXT", "M0002.TXT"}},  // what follows * in a part is ignored
      {"*", 0, {"readme"}},                        // no dot: names without an extension
      {"USERS.DAT", 0, {"Users.Dat"}},
      {"*.DIR", 0, {}},
      {"*.DIR", kAttrDirectory, {"sub.dir"}},
      {"NOTHERE.*", 0, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(find(std::string("C:\\FIND\\") + c.pattern, c.attrib), c.names) << c.pattern;
  }
  // A missing directory and an empty pattern both end the search at once, with no names and no
  // separate error.
  EXPECT_EQ(find("C:\\MISSING\\*.*"), Names{});
  EXPECT_EQ(find("C:\\FIND\\"), Names{});
}

TEST_F(DosDir, FindGivesSizeAttributeAndStamp) {
  tree.write("work/PACKET.QWK", "12345");
  tree.mkdir("work/sub");
  // DOS stamps count seconds in twos, so the even 10 survives the conversion and the stamp can be
  // compared exactly.
  const DosStamp stamp = to_dos_stamp(DosDateTime{2025, 7, 4, 8, 30, 10, 0, 5});
  ASSERT_TRUE(dos_set_stamp(*tree.machine, "C:\\WORK\\PACKET.QWK", stamp));
  DosFind search(*tree.machine, "C:\\WORK\\*.*", kAttrDirectory);
  const auto file = search.next();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name.text(), "PACKET.QWK");
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->attrib, kAttrArchive);
  EXPECT_EQ(file->stamp, stamp);
  const auto dir = search.next();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->name.text(), "sub");
  EXPECT_EQ(dir->attrib, kAttrDirectory);
  EXPECT_FALSE(search.next().has_value());
}

TEST_F(DosDir, FindInTheCurrentDirectory) {
  tree.write("here/ONE.TXT", "1");
  // The pattern has no drive or directory, so the search depends on the process's working
  // directory. That is restored before the names are checked, so a wrong result cannot leave later
  // tests in another directory.
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(tree.host("here").c_str()), 0);
  const Names names = find("*.TXT");
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(names, Names{"ONE.TXT"});
}

TEST_F(DosDir, DirectoryAndFileOperations) {
  Machine &m = *tree.machine;
  EXPECT_EQ(dos_mkdir(m, "C:\\WORK1"), 0);
  EXPECT_EQ(dos_mkdir(m, "C:\\work1"), -1);  // exists already, in another case
  EXPECT_TRUE(dos_exists(m, "C:\\Work1"));
  tree.write("WORK1/a.tmp", "A");
  tree.write("WORK1/b.tmp", "B");
  EXPECT_EQ(dos_rename(m, "C:\\WORK1\\A.TMP", "C:\\WORK1\\B.TMP"), -1);  // no replacing
  EXPECT_EQ(tree.read("WORK1/b.tmp"), "B");
  EXPECT_EQ(dos_rename(m, "C:\\WORK1\\A.TMP", "C:\\WORK1\\C.TMP"), 0);
  EXPECT_EQ(tree.read("WORK1/C.TMP"), "A");
  EXPECT_FALSE(dos_exists(m, "C:\\WORK1\\A.TMP"));
  EXPECT_EQ(dos_remove(m, "C:\\WORK1\\B.TMP"), 0);
  EXPECT_FALSE(dos_exists(m, "C:\\WORK1\\B.TMP"));
  EXPECT_EQ(dos_remove(m, "C:\\WORK1\\B.TMP"), -1);
  EXPECT_EQ(dos_remove(m, "C:\\WORK1"), -1);  // not a file
  EXPECT_EQ(dos_rename(m, "C:\\WORK1\\MISSING", "C:\\WORK1\\X"), -1);

  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  // Both results are kept in locals until the old working directory is back. The relative name
  // "c.tmp" must find C.TMP, so the case-blind lookup is tested here too.
  const int changed = dos_chdir(m, "C:\\work1");
  const bool relative_found = dos_exists(m, "c.tmp");
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(relative_found);
  EXPECT_EQ(dos_chdir(m, "C:\\NOWHERE"), -1);
}

TEST_F(DosDir, StampsByPath) {
  Machine &m = *tree.machine;
  tree.write("S.DAT", "s");
  const DosStamp stamp = to_dos_stamp(DosDateTime{1999, 12, 31, 23, 59, 59, 0, 5});
  EXPECT_TRUE(dos_set_stamp(m, "C:\\s.dat", stamp));
  EXPECT_EQ(dos_get_stamp(m, "C:\\S.DAT"), stamp);
  // The odd second is rounded down: 59 is stored as 29 units of two seconds and comes back as 58.
  EXPECT_EQ(from_dos_stamp(stamp).second, 58);
  EXPECT_FALSE(dos_get_stamp(m, "C:\\NONE.DAT").has_value());
  EXPECT_FALSE(dos_set_stamp(m, "C:\\NONE.DAT", stamp));
}

}  // namespace
}  // namespace satchel::platform

namespace satchel::platform {
namespace {

// ---- entries found in a directory ----------------------------------------

class HostDirTest : public ::testing::Test {
 protected:
  // The two files lie outside work, one directly above it and one in a sibling directory. Their
  // contents show later whether an operation left the directory.
  HostDirTest() {
    tree.mkdir("work");
    tree.write("outside/victim.txt", "victim");
    tree.write("SATCH1.CFG", "config");
  }
  std::unique_ptr<HostDir> work() { return HostDir::open(*tree.machine, "C:\\WORK"); }
  DosTree tree;
};

TEST_F(HostDirTest, AnEntryIsActedOnAsFoundNeverAsAPath) {
  // Names that as DOS paths reach the configuration and a file outside.
  tree.write("work/..\\SATCH1.CFG", "planted 1");
  // On the host a backslash is an ordinary character in a name, so this is a single entry inside
  // work, not a path.
  tree.write("work/C:\\OUTSIDE\\VICTIM.TXT", "planted 2");
  ::symlink(tree.host("outside/victim.txt").c_str(), tree.host("work/LINK.TXT").c_str());
  const auto dir = work();
  ASSERT_TRUE(dir);
  const auto found = dir->find("*.*");
  std::vector<std::string> names;
  for (const auto &e : found) {
    names.push_back(e.name.text());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"..\\SATCH1.CFG", "C:\\OUTSIDE\\VICTIM.TXT", "LINK.TXT"}));
  // Must stop the test on a mismatch, since the lines below index found[0] to found[2].
  ASSERT_EQ(found.size(), 3u);
  EXPECT_FALSE(found[0].link);
  EXPECT_TRUE(found[2].link);

  // Opening reads the planted file itself; a link is not opened.
  DosError error = DosError::none;
  auto f = dir->open_file(found[0].name, "rb", kDenyNone, &error);
  ASSERT_TRUE(f);
  char buf[16] = {};
  // The element size is 1, so the result counts bytes: "planted 1" has 9. Asking for at most 15
  // leaves the zeroed last byte to end the string.
  EXPECT_EQ(f->read(buf, 1, sizeof buf - 1), 9u);
  EXPECT_STREQ(buf, "planted 1");
  f->close();
  EXPECT_FALSE(dir->open_file(found[2].name, "rb", kDenyNone, &error));
  EXPECT_EQ(error, DosError::access_denied);
  EXPECT_FALSE(dir->open_file(found[2].name, "r+b", kDenyNone, &error));

  // Renaming stays inside the directory and takes bare names only.
  EXPECT_EQ(dir->rename(found[1].name, "..\\X"), -1);
  EXPECT_EQ(dir->rename(found[1].name, "../X"), -1);
  EXPECT_EQ(dir->rename(found[1].name, ".."), -1);
  EXPECT_EQ(dir->rename(found[1].name, "LINK.TXT"), -1);  // exists
  EXPECT_EQ(dir->rename(found[1].name, "VICTIM.TXT"), 0);
  EXPECT_EQ(tree.read("work/VICTIM.TXT"), "planted 2");

  // Removing takes the entries themselves.
  const auto again = dir->find("*.*");
  // Searches afresh because the rename made found[1].name out of date. LINK.TXT is among these
  // entries, and removing it must leave its target in place.
  for (const auto &e : again) {
    EXPECT_EQ(dir->remove(e.name), 0) << e.name.text();
  }
  EXPECT_TRUE(dir->find("*.*", kAttrDirectory).empty());
  EXPECT_EQ(tree.read("SATCH1.CFG"), "config");
  EXPECT_EQ(tree.read("outside/victim.txt"), "victim");
}

TEST_F(HostDirTest, LookupFindsABareNameInAnyCase) {
  tree.write("work/harbor.msg", "m");
  // Differs from the name sought only by a fourth letter in the extension, so a lookup that cut
  // extensions to three would see two candidates.
  tree.write("work/HARBOR.MSGX", "x");
  tree.mkdir("work/HARBOR.DIR");
  const auto dir = work();
  ASSERT_TRUE(dir);
  const auto msg = dir->lookup("HARBOR.MSG");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->name.text(), "harbor.msg");
  EXPECT_FALSE(dir->lookup("HARBOR.DIR"));  // no directories
  EXPECT_FALSE(dir->lookup("HARBOR.*"));    // no patterns
  EXPECT_FALSE(dir->lookup("..\\SATCH1.CFG"));
  EXPECT_FALSE(dir->lookup("HARBOR"));
}

TEST_F(HostDirTest, ArrivalsEndPlainUnderBareNames) {
  const struct {
    const char *name;
    mode_t mode;
    const char *ends_as;  // "" = removed
  } cases[] = {
      {"pkunzip", 0755, "pkunzip"},
      {"arj", 04777, "arj"},
      {"MYBBS.REP", 06644, "MYBBS.REP"},
      {"private", 0600, "private"},
      {"..\\SATCH1.CFG", 0755, "SATCH1.CFG"},
      {"C:\\tmp\\victim.txt", 0644, "victim.txt"},
      {"A:B", 0644, "B"},
      {"..\\", 0644, ""},  // nothing usable after the backslash
      {"C:..", 0644, ""},
      {"..\\pkunzip", 0644, ""},  // its last part is taken already
  };
  // Each file holds its own original name, so the checks at the end can tell which arrival ended
  // under a given name.
  for (const auto &c : cases) {
    const std::string path = tree.host(std::string("work/") + c.name);
    tree.write(std::string("work/") + c.name, c.name);
    // The mode is set after the contents are written, because a write can clear the set-user-ID
    // and set-group-ID bits.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
  }
  ::symlink(tree.host("outside/victim.txt").c_str(), tree.host("work/LINK.TXT").c_str());
  ::mkfifo(tree.host("work/PIPE").c_str(), 0644);
  tree.mkdir("work/SUB");

  const auto dir = work();
  ASSERT_TRUE(dir);
  const std::vector<std::string> said = dir->settle_arrivals();
  EXPECT_FALSE(said.empty());

  // LINK.TXT and PIPE are left out on purpose: a link or a pipe must be gone afterwards, while the
  // directory stays.
  std::vector<std::string> expected{"SUB"};
  for (const auto &c : cases) {
    if (*c.ends_as != '\0') {
      expected.emplace_back(c.ends_as);
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> left;
  // Lists the directory through the host rather than HostDir, so leftovers that a DOS search might
  // not show are counted too.
  for (const auto &e : std::filesystem::directory_iterator(tree.host("work"))) {
    const std::string name = e.path().filename().string();
    left.push_back(name);
    if (name == "SUB") {
      continue;
    }
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a surviving link and report its target as
    // a regular file.
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    // The mask covers the set-ID and sticky bits (07000), execute for everyone (0111) and write
    // for group and others (0022). Mode 04777 can thus keep at most 0644, and 0600 passes
    // unchanged.
    EXPECT_EQ(st.st_mode & 07133, 0u) << name;
    EXPECT_EQ(st.st_mode & 0600, 0600u) << name;
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(tree.read("work/SATCH1.CFG"), "..\\SATCH1.CFG");
  // The contents prove that "..\pkunzip", whose last part is the same name, did not replace the
  // file already there.
  EXPECT_EQ(tree.read("work/pkunzip"), "pkunzip");
  EXPECT_EQ(tree.read("SATCH1.CFG"), "config");
  EXPECT_EQ(tree.read("outside/victim.txt"), "victim");
}

}  // namespace
}  // namespace satchel::platform
