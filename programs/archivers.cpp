#include "programs/archivers.h"

#include <string>

#include "platform/dos_file.h"
#include "programs/run_program.h"

namespace satchel::programs {
namespace {

struct ArchiverLine {
  const char *program;
  const char *command;  // the archiver's command word(s); null for none
};

struct Archiver {
  ArchiverLine compress;
  ArchiverLine expand;
};

constexpr Archiver kArchivers[] = {
    {{"pkzip", nullptr}, {"pkunzip", "-o"}},  // ZIP: pkzip takes the archive name directly
    {{"lha", "a /m"}, {"lha", "e"}},          // LHA
    {{"arj", "a"}, {"arj", "e"}},             // ARJ
    {{"pak", "a /c"}, {"pak", "e"}},          // ARC, made by pak
    {{"pak", "a"}, {"pak", "e"}},             // PAK
};

const Archiver &archiver_of(int number) { return kArchivers[number >= 1 && number <= 4 ? number : 0]; }

// The archiver's exit code.
int run_archiver(doorkit::DoorKit &kit, SpawnKit &spawn, const ArchiverLine &line, const std::string &files) {
  std::vector<const char *> args{line.program};
  if (line.command != nullptr) {
    args.push_back(line.command);
  }
  args.push_back(files.c_str());
  args.push_back(nullptr);
  return run_program(kit, spawn, kRunWindow, line.program, args);
}

// The front ends refuse a packet over the unpacking limits with exit codes
// of their own; the caller sees the usual failure, the sysop why.
void log_refusal(platform::Machine &machine, int code, const std::string &archive) {
  if (code == kRefusedSize) {
    machine.sysop_log.warning(
        "REP " + archive +
        " refused: it unpacks to more than SATCHEL_UNPACK_MEGABYTES allows (default 64 MB)");
  } else if (code == kRefusedMembers) {
    machine.sysop_log.warning(
        "REP " + archive +
        " refused: it holds more members than SATCHEL_UNPACK_MEMBERS allows (default 10000)");
  }
}

}  // namespace

int archive_compress(doorkit::DoorKit &kit, SpawnKit &spawn, const char *packet_id, int archiver) {
  return run_archiver(kit, spawn, archiver_of(archiver).compress, std::string(packet_id) + ".QWK *.*") == 0
             ? 1
             : 0;
}

int archive_expand(doorkit::DoorKit &kit, SpawnKit &spawn, const char *packet_id, int archiver) {
  const int code =
      run_archiver(kit, spawn, archiver_of(archiver).expand, std::string(packet_id) + ".REP *.*");
  log_refusal(kit.machine(), code, std::string(packet_id) + ".REP");
  // What the archiver unpacked ends as plain files under bare names, even
  // from an archiver that keeps modes or odd names.
  if (const auto here = platform::HostDir::open(kit.machine(), "."); here) {
    here->settle_arrivals();
  }
  return code == 0 ? 1 : 0;
}

}  // namespace satchel::programs
