// Writes a complete, consistent sample Harbor BBS tree: the system record,
// users with their supplement records and name indexes, conferences of
// every kind with their messages (plain and LZSS-stored, private, replies,
// network mail), file areas with their lists, display screens, bulletin and
// protocol menus, the node's directory with DOORS.TMP, a drop file and the
// door's SATCH<node>.CFG.
//
// Layout under the output directory (all names upper case, as DOS has them):
//
//   SYSDAT1.DAT
//   MWORK/      USERS.DAT USERS.SUP USERS.IDX [ALIAS.IDX] MCONF.DAT FAREA.DAT
//               M0001.PTR M0001.IDX M0001.TXT ...  ATTACH.TXT
//   DISPLAY/    LOGON1 GOODBYE BBSNEWS BULLET<k> DRBULL<k>, each .BBS and .ANS
//   FILES/      AREA<k>.LST, the file lists (78-byte records)
//   NODE<n>/    the node directory and the door's start directory:
//               SATCH<n>.CFG, HARBOR.SYS (the drop file), DOOR32.SYS
//               when asked for
//     NWORK/    DOORS.TMP BULLETIN.MNU DOORBULL.MNU EXTPROT.MNU CALLERS.LOG
//   LOCAL/      where a local caller's packets are copied
//
// The same seed and sizes give the same bytes on every run.
#pragma once

#include <cstdint>
#include <string>

namespace satchel::mkbbs {

struct BbsOptions {
  std::string out;          // host directory to create (must be empty or missing)
  int users = 12;           // 1 .. 32767 (record numbers are 16-bit)
  int conferences = 6;      // 0 .. 9999
  int messages = 25;        // per conference, 0 .. 2,000,000
  int length = 400;         // average message text in bytes, 1 .. 16000
  int file_areas = 4;       // 0 .. 99
  int node = 1;             // 1 .. 999
  std::uint64_t seed = 1;
  bool aliases = true;      // aliases enabled system-wide (ALIAS.IDX written)
  std::string packet_id = "HARBOR";
  // The last message of the last conference has no text at all (a stored
  // length of 0), is not deleted and, where the conference allows public
  // messages, is public and to All.
  bool empty_last = false;
  // 0 or more: the node also gets a DOOR32.SYS for a telnet caller whose
  // connection the door inherits as this descriptor, and SATCH<node>.CFG
  // names DOOR32 as the drop file's kind. -1: only HARBOR.SYS.
  int door32_handle = -1;
};

struct BbsSummary {
  std::string main_dir;     // absolute host paths
  std::string node_dir;
  std::string config_file;  // SATCH<node>.CFG
  std::string caller;       // the caller named in the drop file
  int caller_recno = 0;
  std::int64_t messages = 0;
  std::int64_t compressed = 0;  // of those, stored LZSS-compressed
  std::int64_t text_bytes = 0;  // stored text, prefixes included
};

// Throws std::runtime_error with a plain message when an option is out of
// range or a file cannot be written.
BbsSummary build_bbs(const BbsOptions &options);

// Fixed shapes: "tiny" (tests), "demo" (the README's demo) and "bench" (a
// million messages). False for an unknown name.
bool apply_preset(const std::string &name, BbsOptions &options);

}  // namespace satchel::mkbbs
