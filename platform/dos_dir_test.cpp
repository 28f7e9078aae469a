#include <unistd.h>

#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_file.h"
#include "platform/dos_test_support.h"

namespace satchel::platform {
namespace {

using testing::DosTree;

class DosDir : public ::testing::Test {
protected:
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

TEST_F(DosDir, FindMatchesDosWildcards) {
  for (const char *name : {"readme", "M0001.TXT", "m0001.idx", "M0001.PTR", "M0002.TXT", "a.txt",
                           "AB.TXT", "0.NDX", "001.ndx", "Users.Dat"}) {
    tree.write(std::string("find/") + name, "x");
  }
  tree.mkdir("find/NWORK");
  tree.mkdir("find/sub.dir");
  const struct {
    const char *pattern;
    std::uint8_t attrib;
    Names names;
  } cases[] = {
      {"*.*", 0,
       {"0.NDX", "001.ndx", "AB.TXT", "M0001.PTR", "M0001.TXT", "M0002.TXT", "Users.Dat", "a.txt",
        "m0001.idx", "readme"}},
      {"*.*", kAttrDirectory,
       {"0.NDX", "001.ndx", "AB.TXT", "M0001.PTR", "M0001.TXT", "M0002.TXT", "NWORK", "Users.Dat",
        "a.txt", "m0001.idx", "readme", "sub.dir"}},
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
  EXPECT_EQ(find("C:\\MISSING\\*.*"), Names{});
  EXPECT_EQ(find("C:\\FIND\\"), Names{});
}

TEST_F(DosDir, FindGivesSizeAttributeAndStamp) {
  tree.write("work/PACKET.QWK", "12345");
  tree.mkdir("work/sub");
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
  EXPECT_EQ(from_dos_stamp(stamp).second, 58);
  EXPECT_FALSE(dos_get_stamp(m, "C:\\NONE.DAT").has_value());
  EXPECT_FALSE(dos_set_stamp(m, "C:\\NONE.DAT", stamp));
}

}  // namespace
}  // namespace satchel::platform
