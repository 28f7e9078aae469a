// Reply upload: the caller's REP packet is received with the protocol menu
// (or copied from the local directory for a local caller), unpacked with
// the caller's archiver into the work directory, a pointer file found in it
// is applied, and the reply file is checked to belong to this BBS before its
// replies are imported.
//
// Everything in the packet comes from the caller. The archive and its
// members are found in the work directory whatever their letter case
// (offline readers write "harbor.rep" and "harbor.msg"), and only as plain
// files of the work directory itself: a symbolic link, or a name that is not
// one bare entry (a path separator, a drive colon, "..", a control
// character), is never opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_file.h"
#include "rep/context.h"
#include "rep/reply_file.h"

namespace satchel::rep {

// The entry of `dir` named `wanted` in any letter case
// (A-Z and a-z fold): the exact name first, else the first in byte order of
// the others. Only plain files count; symbolic links and names that are no
// bare entry are passed over.
std::optional<platform::EntryName> find_plain_entry(const platform::HostDir &dir, std::string_view wanted);

// At most `limit` bytes of `entry`, a plain file of the directory
// `dir_fd` reached without a symbolic link; none for anything else.
std::optional<std::string> read_plain_entry(int dir_fd, const std::string &entry, std::size_t limit);

// The caller's pointer file `entry` of the directory `dir_fd`: one 32-bit
// little-endian last-read pointer per conference, conference 0 first, put
// into the caller's USERS.SUP record as they are. A file that is no plain
// file reached without a symbolic link is passed over.
void apply_pointer_file(RepContext &ctx, int dir_fd, const std::string &entry);

// Main menu U (pre_received 0) or the REP a download's transfer left in the
// work directory (pre_received 1). 1 when the reply file was imported,
// whatever became of its replies; 0 when nothing was imported.
int rep_receive(RepContext &ctx, int pre_received);

}  // namespace satchel::rep
