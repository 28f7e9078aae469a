/*
 * Checks how a path is matched to its mount and how a GlusterFS client's settings are judged. The
 * lookup takes the mount table as text, so its cases run on a fixed table and need no real mounts.
 * The GlusterFS check reads files below a mount point, so a fixture builds a small imitation of
 * `.meta` in a temporary directory, and each test writes or removes what the client would show. An
 * empty string means nothing is lacking, so the failing cases look for option names inside the
 * message.
 */
#include "platform/shared_fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace satchel::platform {
namespace {

// Lines as the kernel writes them: a blank in a path is \040, and optional
// fields may stand before the separator.
constexpr const char *kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:45 / /srv/bbs rw,relatime shared:20 - fuse.glusterfs 10.0.0.1:bbs rw,user_id=0\n"
    "41 40 0:46 / /srv/bbs/LOCAL rw - tmpfs tmpfs rw\n"
    "42 22 0:47 / /srv/bbs2 rw - fuse mfs#10.0.0.1:9421 rw\n"
    "43 22 0:48 / /mnt/my\\040board rw master:3 propagate_from:2 - fuse.glusterfs h:v rw\n";

// "/srv/bbs/LOCAL/X.QWK" lies under "/", "/srv/bbs" and "/srv/bbs/LOCAL", and the last wins.
// "/srv/bbsx" shares the letters of "/srv/bbs" but has no '/' after them, so it falls back to "/".
// The blank in "/mnt/my board" matches only if \040 is decoded first.
TEST(MountOf, TheLongestMountPointThatHoldsThePathWins) {
  const struct {
    const char *path;
    const char *point;
    const char *type;
  } cases[] = {
      {"/srv/bbs", "/srv/bbs", "fuse.glusterfs"},
      {"/srv/bbs/MWORK/M0001.TXT", "/srv/bbs", "fuse.glusterfs"},
      {"/srv/bbs/LOCAL/X.QWK", "/srv/bbs/LOCAL", "tmpfs"},
      {"/srv/bbs2/MWORK", "/srv/bbs2", "fuse"},  // a name that only begins like a mount point
      {"/srv/bbsx", "/", "ext4"},
      {"/mnt/my board/SATCHEL", "/mnt/my board", "fuse.glusterfs"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const MountInfo m = mount_of(kMountinfo, c.path);
    EXPECT_EQ(m.point, c.point);
    EXPECT_EQ(m.fs_type, c.type);
  }
}

// A client's own view of itself, as a GlusterFS mount shows it in .meta.
class GlusterMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/satchel-shared-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/.meta/graphs/active");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Needs the directories SetUp made, since ofstream creates none. The temporary stream closes at
  // the end of its statement, so the text is on disk before a test reads it. `cmdline` goes in
  // unescaped and must hold no quote or backslash.
  void client(const std::string &cmdline, std::initializer_list<const char *> translators) {
    std::ofstream(root_ + "/.meta/cmdline") << "{\n  \"Cmdlinestr\": \"" << cmdline << "\"\n}";
    for (const char *t : translators) {
      std::filesystem::create_directories(root_ + "/.meta/graphs/active/bbs-" + t);
    }
  }
  std::string root_;
};

TEST_F(GlusterMeta, DirectIoAndNoCachesIsEnough) {
  client(
      "glusterfs --volfile-server=h --volfile-id=bbs --direct-io-mode=enable --attribute-timeout=0 "
      "--entry-timeout=0 /srv/bbs",
      {"client-0", "dht", "io-threads", "utime"});
  EXPECT_EQ(glusterfs_missing(root_), "");
}

TEST_F(GlusterMeta, WhatIsMissingIsNamed) {
  // The timeout of 0.5 begins with "attribute-timeout=0", so a plain substring search would
  // wrongly accept it.
  client("glusterfs --volfile-server=h --volfile-id=bbs --attribute-timeout=0.5 --entry-timeout=0 /srv/bbs",
         {"client-0", "dht", "write-behind", "md-cache", "io-threads"});
  const std::string missing = glusterfs_missing(root_);
  EXPECT_NE(missing.find("direct-io-mode=enable"), std::string::npos) << missing;
  EXPECT_NE(missing.find("attribute-timeout=0"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("entry-timeout=0"), std::string::npos) << missing;
  EXPECT_NE(missing.find("performance.write-behind"), std::string::npos) << missing;
  // The option's name differs from its translator's: md-cache in the graph is reported as
  // performance.stat-prefetch.
  EXPECT_NE(missing.find("performance.stat-prefetch"), std::string::npos) << missing;
  EXPECT_EQ(missing.find("performance.io-cache"), std::string::npos) << missing;
}

TEST_F(GlusterMeta, AClientThatCannotBeSeenIsNotTrusted) {
  // With no view to read, the answer must not be empty, as that would pass the mount as exact.
  std::filesystem::remove_all(root_ + "/.meta");
  const std::string missing = glusterfs_missing(root_);
  EXPECT_NE(missing.find("direct-io-mode=enable"), std::string::npos) << missing;
  EXPECT_NE(missing.find("cannot be read"), std::string::npos) << missing;
}

TEST(IncoherentMount, ALocalDirectoryIsFine) {
  // Uses the host's real temporary directory, so the result depends on the file system it lies on.
  EXPECT_EQ(incoherent_mount(std::filesystem::temp_directory_path().string()), "");
}

}  // namespace
}  // namespace satchel::platform
