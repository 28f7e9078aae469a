// Transfer protocols: the door never moves a file over the line itself. The
// caller picks a protocol (or has a default one in the user record) and a
// program does the transfer: the BBS's protocol driver hxprot for the five
// standard protocols, or one of the sysop's own protocol commands listed in
// the node's EXTPROT.MNU.
//
//   hxprot tail:          <port> <rate> Y <letter><U|D> <file> [<irq>]
//                         (U when the door sends, D when it receives)
//   external protocol:    <node_dir>\<command> <port> <rate> <file>
//                         (<file> is EBATCH.DAT for a batch send), run as
//                         the program with those words as its arguments,
//                         never through the command interpreter, so a blank
//                         or a shell character in the node directory's host
//                         path is only part of the path
//
// After every receive, what the transfer program left in the work directory
// is settled: plain files under bare names (platform::HostDir).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "doorkit/doorkit.h"
#include "programs/spawn_kit.h"
#include "store/file_access.h"

namespace satchel::programs {

// EXTPROT.MNU holds at most this many protocols.
inline constexpr int kMaxExtProtocols = 15;
// A line of EXTPROT.MNU is read up to this many characters.
inline constexpr int kExtProtLine = 127;

struct ExtProtocol {
  char key = 0;
  char name[41] = {};
  char send[13] = {};  // file name of a program or batch file in node_dir
  char receive[13] = {};
  std::int16_t batch = 0;          // sends go through EBATCH.DAT
  std::int16_t reliable_only = 0;  // offered only on an error-correcting connection
};

// The application's menu routines. They live above this layer, so the
// application hands them in at start-up.
struct MenuRoutines {
  std::function<void(char key, const char *name)> menu_item;
  std::function<void()> new_line;
  std::function<void()> show_time;
  // The caller's answer, trimmed and in upper case.
  std::function<const char *()> read_command;
};

class Protocols {
 public:
  Protocols(doorkit::DoorKit &kit, SpawnKit &spawn, store::FileAccess &files);

  // From the application's configuration, set before extprot_load.
  std::string main_dir;
  std::string node_dir;
  MenuRoutines menu;
  // The caller's default protocol key from the user record; 0 = none.
  std::function<int()> default_protocol;

  // Empties the table and reads EXTPROT.MNU from the node's NWORK directory.
  // A missing file leaves only the built-in protocols.
  void extprot_load();
  // sending: 1 when the door sends `file` to the caller, 0 when it receives
  // it; `file` is relative to the work directory. 1 when the transfer
  // program ended with exit code 0; 0 when it failed, could not be started,
  // EBATCH.DAT could not be written, or the caller quit the menu.
  int protocol_transfer(int sending, const char *file);
  // Runs hxprot with its tail, found by the program search (the current
  // directory unless it is the work directory, the door's helper
  // directories, PATH), else from the BBS main directory. Its exit code; -1 when it cannot be started
  // from either place.
  int hxprot_run(char letter, int sending, const char *file);

  ExtProtocol ext_protocols[kMaxExtProtocols] = {};
  int ext_protocol_count = 0;

 private:
  [[nodiscard]] bool reliable() const { return kit_.info().reliable != 0; }
  [[nodiscard]] long line_rate() const;
  // The first external protocol with the key; null when there is none.
  const ExtProtocol *external(int key) const;
  // Whether an external protocol with the key is offered on this connection.
  bool external_offered(int key) const;
  // The protocol key the caller picks from the menu; 0 when he quits.
  char menu_choice();
  int run_external(const ExtProtocol &p, int sending, const char *file);

  doorkit::DoorKit &kit_;
  SpawnKit &spawn_;
  store::FileAccess &files_;
};

// Whether an EXTPROT.MNU command can only name a file in the node directory:
// a bare name, without separators, "..", blanks or characters a command
// line would read as its own syntax.
bool plain_command_name(const char *command);

}  // namespace satchel::programs
