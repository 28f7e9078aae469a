#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_file.h"
#include "testkit/dos_support.h"

namespace satchel::platform {
namespace {

using testing::DosTree;

class HostPath : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("bbs/mwork/users.dat", "u");
    tree.write("Mixed/Sub/File.Txt", "m");
    tree.write("exact/users.dat", "lower");
    tree.write("exact/USERS.DAT", "upper");
  }
  std::string translate(std::string_view dos) { return host_path(*tree.machine, dos); }

  DosTree tree;
};

TEST_F(HostPath, MappedDriveFindsEveryComponentWhateverItsCase) {
  const struct {
    const char *dos;
    const char *host;  // below the drive's directory
  } cases[] = {
      {"C:\\BBS\\MWORK\\USERS.DAT", "bbs/mwork/users.dat"},
      {"c:\\mixed\\SUB\\file.txt", "Mixed/Sub/File.Txt"},
      {"C:/Bbs/MWork/Users.Dat", "bbs/mwork/users.dat"},
      // An exact match wins; otherwise the first match in byte order.
      {"C:\\EXACT\\USERS.DAT", "exact/USERS.DAT"},
      {"C:\\exact\\users.dat", "exact/users.dat"},
      {"C:\\Exact\\Users.Dat", "exact/USERS.DAT"},
      // New names keep the name as written, and so does all below them.
      {"C:\\BBS\\MWORK\\NewFile.DAT", "bbs/mwork/NewFile.DAT"},
      {"C:\\BBS\\NEWDIR\\Sub\\X.DAT", "bbs/NEWDIR/Sub/X.DAT"},
      // "." and ".." taken plainly; the drive's root has no parent.
      {"C:\\BBS\\.\\MWORK\\..\\MWORK\\USERS.DAT", "bbs/mwork/users.dat"},
      {"C:\\NEW\\..\\BBS\\MWORK", "bbs/mwork"},
      {"C:\\..\\..\\BBS", "bbs"},
      // Without a backslash after the colon: from the drive's root.
      {"C:BBS\\MWORK", "bbs/mwork"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(translate(c.dos), tree.host(c.host)) << c.dos;
  }
  EXPECT_EQ(translate("C:\\"), tree.root);
  EXPECT_EQ(translate("C:"), tree.root);
}

// Opening a file reaches the file host_path names for it, whether the name
// is written as it lies on disk or not; an open that creates never makes a
// second spelling beside a file that exists in another case; and what is
// missing is reported as DOS would.
TEST_F(HostPath, OpensReachTheFileThePathNamesInAnyCase) {
  const struct {
    const char *dos;
    const char *mode;
    const char *content;  // what the open reads; nullptr: it fails
    DosError error;
  } cases[] = {
      {"C:\\bbs\\mwork\\users.dat", "rb", "u", DosError::none},
      {"C:\\BBS\\MWORK\\USERS.DAT", "rb", "u", DosError::none},
      {"C:\\EXACT\\USERS.DAT", "r+b", "upper", DosError::none},
      {"C:\\exact\\users.dat", "rb", "lower", DosError::none},
      {"C:\\Exact\\Users.Dat", "rb", "upper", DosError::none},
      {"C:\\mixed\\sub\\FILE.TXT", "a+b", "m", DosError::none},
      {"C:\\Mixed\\Sub\\FILE.TXT", "a+b", "m", DosError::none},
      {"C:\\bbs\\mwork\\USERS.DAT", "a+b", "u", DosError::none},
      {"C:\\bbs\\mwork\\USERS.DAT", "w+b", "", DosError::none},
      {"C:\\BBS\\MWORK\\NONE.DAT", "rb", nullptr, DosError::file_not_found},
      {"C:\\BBS\\NODIR\\USERS.DAT", "r+b", nullptr, DosError::path_not_found},
      {"C:\\BBS\\MWORK\\USERS.DAT\\X", "rb", nullptr, DosError::path_not_found},
      {"C:\\BBS\\MWORK", "rb", nullptr, DosError::access_denied},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.dos) + " " + c.mode);
    DosError error = DosError::none;
    auto file = DosFile::open(*tree.machine, c.dos, c.mode, kDenyNone, &error);
    if (c.content == nullptr) {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->seek(0, SEEK_SET), 0);  // an append open stands at the end
    char got[16] = {};
    EXPECT_EQ(file->read(got, 1, sizeof got), std::strlen(c.content));
    EXPECT_STREQ(got, c.content);
  }
  // No second spelling was made by the opens that may create.
  const auto exists = [&](const char *relative) {
    struct stat st {};
    return ::lstat(tree.host(relative).c_str(), &st) == 0;
  };
  EXPECT_FALSE(exists("bbs/mwork/USERS.DAT"));
  EXPECT_FALSE(exists("Mixed/Sub/FILE.TXT"));
  EXPECT_FALSE(exists("mixed"));
}

// Every spelling of a name but one exists; the directory lists them in an
// order of its own. Whatever the order in which they were made (and so in
// which most file systems list them), a name that is not there exactly
// finds the spelling first in byte order, and a name that is there finds
// itself, so every node reaches the same file for one DOS name.
TEST_F(HostPath, CaseChoiceIsExactFirstThenFirstInByteOrderWhateverTheDirectorysOrder) {
  const std::string spellings[] = {"ABC", "ABc", "AbC", "Abc", "aBC", "aBc", "abC", "abc"};
  const struct {
    const char *dir;
    bool ascending;    // made in byte order, or against it
    std::size_t left;  // the spelling that is not made
  } cases[] = {
      {"up0", true, 0},    {"down0", false, 0}, {"up7", true, 7},
      {"down7", false, 7}, {"up3", true, 3},    {"down4", false, 4},
  };
  for (const auto &c : cases) {
    std::vector<std::string> made;
    for (std::size_t i = 0; i < std::size(spellings); ++i) {
      if (i != c.left) {
        made.push_back(spellings[i]);
      }
    }
    if (!c.ascending) {
      std::reverse(made.begin(), made.end());
    }
    for (const std::string &name : made) {
      tree.write(std::string(c.dir) + "/" + name, name);
    }
    const std::string first = *std::min_element(made.begin(), made.end());
    const std::string dir = std::string("C:\\") + c.dir + "\\";
    // Not there as written: the first in byte order.
    EXPECT_EQ(translate(dir + spellings[c.left]), tree.host(std::string(c.dir) + "/" + first)) << c.dir;
    // There as written: itself, even where another spelling sorts before it.
    for (const std::string &name : made) {
      EXPECT_EQ(translate(dir + name), tree.host(std::string(c.dir) + "/" + name)) << c.dir;
    }
  }
}

TEST_F(HostPath, DriveMappingWithTrailingSlash) {
  tree.machine->env.set("SATCHEL_DRIVE_D", tree.root + "//");
  EXPECT_EQ(translate("d:\\bbs\\MWORK"), tree.host("bbs/mwork"));
}

TEST_F(HostPath, UnmappedDriveAndHostPathsStartAtTheHostRoot) {
  std::string dos_root = tree.root;
  std::replace(dos_root.begin(), dos_root.end(), '/', '\\');
  // No SATCHEL_DRIVE_E: the drive letter is dropped.
  EXPECT_EQ(translate("E:" + dos_root + "\\BBS\\MWORK\\USERS.DAT"), tree.host("bbs/mwork/users.dat"));
  EXPECT_EQ(translate(dos_root + "\\BBS"), tree.host("bbs"));
  // A host path passes through, its components found as any others.
  EXPECT_EQ(translate(tree.root + "/BBS/MWORK/users.dat"), tree.host("bbs/mwork/users.dat"));
  EXPECT_EQ(translate("/"), "/");
  EXPECT_EQ(translate("E:\\"), "/");
}

TEST_F(HostPath, RelativePathsStayRelativeToTheCurrentDirectory) {
  char saved[PATH_MAX];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(tree.host("bbs").c_str()), 0);
  const std::string in_dir = translate("MWORK\\USERS.DAT");
  const std::string up = translate("..\\EXACT\\Users.Dat");
  const std::string dot = translate(".");
  const std::string empty = translate("");
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(in_dir, "mwork/users.dat");
  EXPECT_EQ(up, "../exact/USERS.DAT");
  EXPECT_EQ(dot, ".");
  EXPECT_EQ(empty, "");
}

TEST(ShareInstallCheck, SharingIsAlwaysInstalled) {
  const auto machine = Machine::virtual_machine();
  EXPECT_EQ(share_install_check(*machine), 0xFF);
}

}  // namespace
}  // namespace satchel::platform
