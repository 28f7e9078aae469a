// Archivers: QWK and REP packets are made and unpacked by the caller's
// choice of five DOS archivers, run as child programs in a saved window. The
// door never reads or writes an archive itself; the archiver's exit code is
// the whole verdict.
//
//   number  compress                 expand
//   0 ZIP   pkzip <id>.QWK *.*       pkunzip -o <id>.REP *.*
//   1 LHA   lha a /m <id>.QWK *.*    lha e <id>.REP *.*
//   2 ARJ   arj a <id>.QWK *.*       arj e <id>.REP *.*
//   3 ARC   pak a /c <id>.QWK *.*    pak e <id>.REP *.*
//   4 PAK   pak a <id>.QWK *.*       pak e <id>.REP *.*
//
// Any other number is taken as ZIP. The programs are found by the program
// search: the door's helper directories (where the front ends of these
// names are installed), then PATH; never in the work directory.
#pragma once

#include "doorkit/doorkit.h"
#include "programs/spawn_kit.h"

namespace satchel::programs {

// Packs every file of the work directory into "<packet_id>.QWK". 1 when the
// archiver ended with exit code 0, else 0.
int archive_compress(doorkit::DoorKit &kit, SpawnKit &spawn, const char *packet_id, int archiver);
// Exit codes of the archiver front ends for a packet they refuse to unpack:
// it unpacks to more than SATCHEL_UNPACK_MEGABYTES, or holds more members
// than SATCHEL_UNPACK_MEMBERS.
inline constexpr int kRefusedSize = 3;
inline constexpr int kRefusedMembers = 4;

// Unpacks "<packet_id>.REP" into the work directory. 1 when the archiver
// ended with exit code 0, else 0; a refusal for the limits above is written
// to the sysop log.
int archive_expand(doorkit::DoorKit &kit, SpawnKit &spawn, const char *packet_id, int archiver);

}  // namespace satchel::programs
