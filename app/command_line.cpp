/*
 * Compares the first argument with the help and version words, writes the matching fixed text to
 * standard output and turns the outcome of that write into an exit code. Without a match there is
 * no result, and main goes on to start the door with the same arguments.
 */
#include "app/command_line.h"

#include <cstdio>
#include <string_view>

#include "satchel_version.h"

namespace satchel::app {

namespace {

constexpr const char *kUsage =
    "usage: satchel SATCH<node>.CFG [LOCAL|irq]\n"
    "       satchel --help | --version\n"
    "\n"
    "The QWK offline-mail door for the Harbor BBS. Every node starts it in the\n"
    "same start directory, which holds each node's SATCH<node>.CFG and work\n"
    "directory WORK<node> and the duplicate table DUPES.CRC all nodes share.\n"
    "SATCH<node>.CFG names the drop file's kind and directory, the BBS's main\n"
    "directory and the node directory, whose NWORK must hold DOORS.TMP. LOCAL\n"
    "logs the sysop on at the console; an irq sets the serial card's IRQ.\n"
    "\n"
    "The caller's line is the COM port of the drop file, found through\n"
    "SATCHEL_COM<n>: fd:0 for a door on standard input and output (telnet or\n"
    "ssh), telnet:N for a telnet connection on descriptor N, tty:/dev/ttyUSB0\n"
    "for a serial device (unset: /dev/ttyS<n-1>). DOS drives in the BBS's paths\n"
    "are host directories named by SATCHEL_DRIVE_<X>; SATCHEL_CONSOLE,\n"
    "SATCHEL_HELPERS, SATCHEL_LOG and SATCHEL_UNPACK_CPU_SECONDS are described\n"
    "in satchel(1).\n"
    "\n"
    "Exit code 0 at every normal end (the caller hanging up included), 1 at a\n"
    "fatal stop, whose reason goes to the sysop log and, unless the caller's line\n"
    "is the door's own standard input and output, to standard error.\n";

// fputs may only fill the buffer. The flush makes a failed write, such as one to a full disk, show
// here while the exit code can still become 1.
bool print(const char *text) { return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0; }

}  // namespace

std::optional<int> answer_help_or_version(int argc, const char *const *argv) {
  // With no argument argv[1] is null, and a string_view must not be built from a null pointer.
  if (argc < 2) {
    return std::nullopt;
  }
  const std::string_view word = argv[1];
  // Only the first argument counts, in exact case: `satchel SATCH1.CFG --help` starts the door.
  if (word == "--help" || word == "-h") {
    return print(kUsage) ? 0 : 1;
  }
  if (word == "--version" || word == "-V") {
    return print("satchel " SATCHEL_VERSION "\n") ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace satchel::app
