// Where the door's helpers lie: ../lib/satchel from the running program's
// directory, after the sysop's own directories from SATCHEL_HELPERS.
#include "platform/helper_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testkit/temp_dir.h"

namespace satchel::platform {
namespace {

namespace fs = std::filesystem;

class HelperDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(scratch.path()).string();
    // An installed tree and a bare one without a helper directory.
    fs::create_directories(root + "/usr/bin");
    fs::create_directories(root + "/usr/lib/satchel");
    fs::create_directories(root + "/bare/bin");
    std::ofstream(root + "/usr/bin/satchel") << "door";
    std::ofstream(root + "/bare/bin/satchel") << "door";
  }
  const testkit::TempDir scratch{"satchel-helpers"};
  std::string root;
};

TEST_F(HelperDirsTest, TheHelperDirectoryLiesBesideTheProgramsDirectory) {
  const struct {
    std::string program;
    std::string expected;
  } cases[] = {
      {root + "/usr/bin/satchel", root + "/usr/lib/satchel"},
      {root + "/usr/bin/../bin/satchel", root + "/usr/lib/satchel"},  // spelled another way
      {root + "/bare/bin/satchel", ""},                               // none installed
      {"usr/bin/satchel", ""},                                        // never relative
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(own_helper_dir(c.program), c.expected) << c.program;
  }
}

TEST_F(HelperDirsTest, TheSysopsDirectoriesComeFirstAndOnlyAbsoluteOnesCount) {
  const std::string own = root + "/usr/lib/satchel";
  const std::string program = root + "/usr/bin/satchel";
  const struct {
    const char *setting;  // SATCHEL_HELPERS, or null for unset
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {own}},
      {"", {own}},
      {"/srv/door/bin", {"/srv/door/bin", own}},
      {"/a::b:./c:/b:", {"/a", "/b", own}},  // empty and relative entries dropped
      {"/a:/a", {"/a", own}},                // each once
  };
  for (const auto &c : cases) {
    Environment env;
    if (c.setting != nullptr) {
      env.set(kHelpersVariable, c.setting);
    }
    EXPECT_EQ(helper_dirs(env, program), c.expected) << (c.setting ? c.setting : "(unset)");
  }
  // The door's own directory named by the sysop too stays where he put it.
  Environment env;
  env.set(kHelpersVariable, "/first:" + own);
  EXPECT_EQ(helper_dirs(env, program), (std::vector<std::string>{"/first", own}));
  // Without an installed helper directory only the sysop's remain.
  env.set(kHelpersVariable, "/first");
  EXPECT_EQ(helper_dirs(env, root + "/bare/bin/satchel"), std::vector<std::string>{"/first"});
}

TEST(RunningProgram, IsThisTestsOwnAbsolutePath) {
  const std::string self = running_program();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self[0], '/');
  EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}

}  // namespace
}  // namespace satchel::platform
