/*
 * Checks the scratch directory, the file helpers and the stepping form of the bounded wait, each
 * test standing alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testkit/files.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace satchel::testkit {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsMadeFreshAndGoesWithEverythingInIt) {
  // Outlives the inner scope, so the path can still be looked up once the directory's destructor
  // has run.
  std::string kept;
  {
    const TempDir dir("satchel-testkit");
    const TempDir other("satchel-testkit");
    kept = dir.path();
    EXPECT_NE(dir.path(), other.path());
    EXPECT_TRUE(fs::path(dir.path()).filename().string().starts_with("satchel-testkit-"));
    fs::create_directories(dir.file("A/B"));
    EXPECT_EQ(dir.write("A/B/C.DAT", "x"), dir.path() + "/A/B/C.DAT");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(Files, BytesComeBackAsWrittenAndAWriteReplacesTheFile) {
  const TempDir dir;
  // The explicit length keeps the leading NUL from ending the string at once.
  const std::string bytes("\0\r\n\x1a\xff", 5);
  write_file(dir.file("F"), "a much longer first content");
  write_file(dir.file("F"), bytes);
  EXPECT_EQ(read_file(dir.file("F")), bytes);
  EXPECT_EQ(read_file(dir.file("missing")), "");
}

TEST(Wait, EndsAtOnceWhenNothingMoreCanComeAndOtherwiseStepsUntilDone) {
  int steps = 0;
  // Steps one and two return true and the third false, which ends the wait without using up the
  // limit.
  EXPECT_FALSE(wait_until([] { return false; }, [&] { return ++steps < 3; }));
  EXPECT_EQ(steps, 3);
  steps = 0;
  EXPECT_TRUE(wait_until([&] { return steps == 5; }, [&] { return ++steps > 0; }));
  EXPECT_EQ(steps, 5);
}

}  // namespace
}  // namespace satchel::testkit
