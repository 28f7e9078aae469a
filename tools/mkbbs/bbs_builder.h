// Writes a complete, consistent sample Harbor BBS tree: the system record,
// users with their supplement records and name indexes, conferences of
// every kind with their messages (plain and LZSS-stored, private, replies,
// network mail), file areas with their lists, display screens, bulletin and
// protocol menus, each node's directory with DOORS.TMP and a drop file, and
// the door's start directory with each node's SATCH<node>.CFG and door script.
//
// Layout under the output directory (all names upper case, as DOS has them):
//
//   SYSDAT1.DAT
//   MWORK/      USERS.DAT USERS.SUP USERS.IDX [ALIAS.IDX] MCONF.DAT FAREA.DAT
//               M0001.PTR M0001.IDX M0001.TXT ...  ATTACH.TXT
//   DISPLAY/    LOGON1 GOODBYE BBSNEWS BULLET<k> DRBULL<k>, each .BBS and .ANS
//   FILES/      AREA<k>.LST, the file lists (78-byte records)
//   NODE<n>/    a node directory: HARBOR.SYS (the drop file), DOOR32.SYS
//               when asked for, EZSEND and EZRECV (the external protocol)
//     NWORK/    DOORS.TMP BULLETIN.MNU DOORBULL.MNU EXTPROT.MNU CALLERS.LOG
//   SATCHEL/    the door's start directory, the same for every node (so all
//               share one DUPES.CRC): SATCH<n>.CFG and DOOR<n>.SH, the script
//               the BBS runs for node n; the door makes WORK<n> here (without
//               shared_start_dir the one node's directory is its start
//               directory and holds these)
//   LOCAL/      where a local caller's packets are copied
//
// The same seed and sizes give the same bytes on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace satchel::mkbbs {

struct BbsOptions {
  std::string out;      // host directory to create (must be empty or missing)
  int users = 12;       // 1 .. 32767 (record numbers are 16-bit)
  int conferences = 6;  // 0 .. 9999
  int messages = 25;    // per conference, 0 .. 2,000,000
  int length = 400;     // average message text in bytes, 1 .. 16000
  int file_areas = 4;   // 0 .. 99
  int node = 1;         // the first node, 1 .. 999
  int nodes = 1;        // nodes node .. node + nodes - 1
  std::uint64_t seed = 1;
  bool aliases = true;  // aliases enabled system-wide (ALIAS.IDX written)
  std::string packet_id = "HARBOR";
  // The last message of the last conference has no text at all (a stored
  // length of 0), is not deleted and, where the conference allows public
  // messages, is public and to All.
  bool empty_last = false;
  // 0 or more: the node also gets a DOOR32.SYS for a telnet caller whose
  // connection the door inherits as this descriptor, and SATCH<node>.CFG
  // names DOOR32 as the drop file's kind. -1: only HARBOR.SYS.
  int door32_handle = -1;
  // The drop file puts the caller on COM1 (a remote caller) rather than at
  // the console; the door script gives COM1 as the door's standard input and
  // output (SATCHEL_COM1=fd:0), as a telnet or ssh daemon runs it.
  bool remote = false;
  // The program the door scripts run.
  std::string satchel_program = "satchel";
  // Every node's door starts in SATCHEL/, which holds each SATCH<n>.CFG and
  // DOOR<n>.SH (what the mkbbs command makes, and what several nodes need:
  // one DUPES.CRC for all). False: the one node's own directory is its start
  // directory and holds them, the smallest tree a test needs.
  bool shared_start_dir = false;
};

struct NodeSummary {
  int node = 0;
  std::string node_dir;     // absolute host paths
  std::string config_file;  // SATCH<node>.CFG in the start directory
  std::string door_script;  // DOOR<node>.SH in the start directory
};

struct BbsSummary {
  std::string main_dir;     // absolute host paths
  std::string start_dir;    // where every node's door starts
  std::string node_dir;     // the first node's
  std::string config_file;  // the first node's SATCH<node>.CFG
  std::vector<NodeSummary> nodes;
  std::string caller;  // the caller named in the drop file
  int caller_recno = 0;
  std::int64_t messages = 0;
  std::int64_t compressed = 0;  // of those, stored LZSS-compressed
  std::int64_t text_bytes = 0;  // stored text, prefixes included
};

// Throws std::runtime_error with a plain message when an option is out of
// range or a file cannot be written.
BbsSummary build_bbs(const BbsOptions &options);

// Adds node `options.node` to the BBS this tool made in `options.out`, its
// caller on the line the options name: the node directory and the node's
// files in the start directory, for the caller of the BBS's lowest node.
// Throws when the node exists already or the tree is not one of ours.
BbsSummary add_node(const BbsOptions &options);

// Fixed shapes: "tiny" (tests), "demo" (the README's demo) and "bench" (a
// million messages). False for an unknown name.
bool apply_preset(const std::string &name, BbsOptions &options);

}  // namespace satchel::mkbbs
