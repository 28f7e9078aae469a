// The door config file and the BBS's drop files: eight kinds, one reader
// each, every one taking the values it knows into a DoorInfo and leaving the
// rest at their start values; then the checks that the port and rate the
// file gave can serve the caller.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "doorkit/door_info.h"
#include "platform/dos_file.h"
#include "platform/machine.h"

namespace satchel::doorkit {

// Shows `message` on the sysop's screen and ends the door with code 1.
[[noreturn]] void end_door(platform::Machine &machine, const std::string &message);

class DropFiles {
 public:
  explicit DropFiles(platform::Machine &machine) : m_(machine) {}

  // Reads the door config file named on the command line into `info`, then
  // the local logon (LOCAL after it) or the drop file of the kind the
  // config file names, and checks its port and rate. Errors end the door.
  void read_config(int argc, const char *const *argv, DoorInfo &info);

  // The drop-file kinds, by the keyword on line 1 of the door config file,
  // in the order read_config compares them. Each reads from
  // info.dropfile_dir.
  struct BbsTypeReader {
    const char *keyword;
    void (DropFiles::*read)(DoorInfo &info);
  };
  static std::span<const BbsTypeReader> bbs_types();
  void read_door_sys(DoorInfo &info);
  void read_dorinfo(DoorInfo &info);
  void read_callinfo(DoorInfo &info);
  void read_sfdoors(DoorInfo &info);
  void read_pcboard(DoorInfo &info);
  void read_chain(DoorInfo &info);
  void read_harbor_sys(DoorInfo &info);
  // DOOR32.SYS: the caller and the connection itself, a descriptor the door
  // inherited, which becomes COM1's line unless SATCHEL_COM1 names one.
  void read_door32(DoorInfo &info);
  // The rate a remote DOOR32.SYS caller gets when the file gives none (a
  // telnet connection has no rate of its own).
  static constexpr std::int32_t kDoor32DefaultRate = 115200;
  // Leading blanks off, then trailing blanks while longer than one character.
  static void trim_blanks(char *text);

 private:
  // Where the drop file gave the caller's port and rate, kept for the
  // messages that refuse a value the door cannot use.
  struct DropValue {
    std::string what;   // "port", "rate", ...
    std::string where;  // "line 2", "offset 18"
    std::string text;   // as the file has it
    std::int32_t max = INT32_MAX;
  };
  [[noreturn]] void fatal(const std::string &message) { end_door(m_, message); }
  // The next line of the open text file, its line feed removed, cut to the
  // buffer (the rest of a longer line is passed over); the end of the file
  // ends the program with the read error.
  char *drop_line();
  // Line `number` of the door config file: a line longer than a text field
  // stops the door.
  char *config_line(int number);
  void open_drop_text(const DoorInfo &info, const char *name);
  void close_drop();
  void open_drop_record(const DoorInfo &info, const char *name, void *record, std::size_t size);
  // Remembers a line's text as the drop file's `what`; returns the text.
  const char *note(DropValue &value, const char *what, int line, const char *text);
  // Stops the door when the drop file's port or rate cannot be used, or
  // when it describes a local caller and there is no keyboard to serve him.
  void check_drop_line(const DoorInfo &info);
  // The file being read as the host names it, for messages: its DOS
  // spelling (upper-cased, with backslashes) names no file on the host.
  [[nodiscard]] std::string host_path() const;

  platform::Machine &m_;
  // The file being read and its name.
  std::string path_;
  std::unique_ptr<platform::DosFile> file_;
  char line_buf_[256] = {};
  // The drop file named in the messages about its port and rate.
  std::string drop_path_;
  DropValue drop_port_;
  DropValue drop_rate_;
};

}  // namespace satchel::doorkit
