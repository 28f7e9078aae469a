// Whether the file system under the BBS keeps nodes on several machines
// exact. The door coordinates nodes only through locks and sharing modes,
// which is enough where a node that takes a lock then reads what the last
// holder wrote. A FUSE client that keeps the kernel's page cache (or a cache
// of its own) across a lock breaks that: a node reads stale bytes under its
// lock and posts over another node's message. Such a mount is recognised at
// start-up and named, with the mount options it needs.
#pragma once

#include <string>

namespace satchel::platform {

// The mount a host path lies on, as /proc/self/mountinfo names it.
struct MountInfo {
  std::string point;    // "/srv/bbs"
  std::string fs_type;  // "ext4", "fuse.glusterfs"
};

// The mount holding `host_path` (the longest mount point that contains it),
// from a mountinfo table's text; empty fields when none does.
MountInfo mount_of(const std::string &mountinfo, const std::string &host_path);

// What a GlusterFS client at `mount_point` lacks to keep nodes exact, read
// from its own view of itself (the `.meta` directory at its root: the
// client's command line, the translators of its active graph); empty when
// it has everything. Each item names the option to set.
std::string glusterfs_missing(const std::string &mount_point);

// Empty when the file system under the existing directory `host_dir` keeps
// nodes on several machines exact (or is not a network file system);
// otherwise a message for the sysop naming the mount and the options it
// needs.
std::string incoherent_mount(const std::string &host_dir);

}  // namespace satchel::platform
