// The BBS's drop files: eight kinds, one reader each, every one taking the
// values it knows into the caller's DoorInfo and leaving the rest at their
// start values.
#include "doorkit/dropfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorkit/text.h"
#include "platform/decimal.h"
#include "platform/dos_file.h"
#include "platform/sysop_log.h"

namespace satchel::doorkit {
namespace {

// COMn: the number after the line's first three characters.
std::int16_t port_of(const char *line) {
  // A line of three characters or more is parsed from its fourth character on, so "COM2" hands "2"
  // to the conversion; what the first three characters are is not checked. The length test keeps
  // the pointer inside the string, and a shorter line gives port 0, which counts as a local
  // caller.
  return std::strlen(line) < 3 ? std::int16_t{0} : dos_atoi16(line + 3);
}

// A time limit in minutes, from a number of `unit` seconds: as much as the
// field holds when the file names more, never a value wrapped into another.
std::int16_t minutes_of(const char *line, std::int64_t unit = 60) {
  // Held first to a range far past any 16-bit result, so that the product
  // cannot overflow for a number as large as the reader saturates at.
  constexpr std::int64_t kHeld = std::int64_t{1} << 40;
  const std::int64_t value =
      std::clamp(platform::parse_decimal(line, platform::kDecimalSaturate), -kHeld, kHeld);
  return platform::clamp16(value * unit / 60);
}

std::int16_t flag(const char *line, const char *keyword) { return std::strcmp(line, keyword) == 0 ? 1 : 0; }

// A blank-padded field of a binary record, byte by byte (a NUL inside adds
// nothing), then trimmed.
void take_field(char *dst, std::size_t cap, const std::uint8_t *field, std::size_t width) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < width && n + 1 < cap; ++i) {
    if (field[i] != 0) {
      dst[n++] = static_cast<char>(field[i]);
    }
  }
  dst[n] = '\0';
  DropFiles::trim_blanks(dst);
}

}  // namespace

void DropFiles::trim_blanks(char *text) {
  std::size_t start = 0;
  while (text[start] == ' ') {
    ++start;
  }
  std::size_t len = std::strlen(text + start);
  std::memmove(text, text + start, len + 1);
  while (len > 1 && text[len - 1] == ' ') {
    text[--len] = '\0';
  }
}

const char *DropFiles::note(DropValue &value, const char *what, int line, const char *text) {
  value = DropValue{what, "line " + std::to_string(line), text};
  return text;
}

std::string DropFiles::host_path() const { return platform::host_path(m_, path_); }

char *DropFiles::drop_line() {
  if (!file_ || file_->eof() || file_->gets(line_buf_, sizeof line_buf_) == nullptr) {
    char message[512];
    std::snprintf(message, sizeof message, "\xFE Error reading file: %s!\n\a\a", host_path().c_str());
    fatal(message);
  }
  const std::size_t len = std::strlen(line_buf_);
  if (len > 0 && line_buf_[len - 1] == '\n') {
    line_buf_[len - 1] = '\0';
  } else {
    // A line longer than the buffer is cut: the rest of it is no line of
    // its own, so it is passed over up to the line's end.
    for (int c = file_->getc(); c != EOF && c != '\n'; c = file_->getc()) {
    }
  }
  return line_buf_;
}

void DropFiles::close_drop() {
  if (file_) {
    file_->close();
    file_.reset();
  }
}

void DropFiles::open_drop_text(const DoorInfo &info, const char *name) {
  path_ = std::string(info.dropfile_dir) + name;
  drop_path_ = path_;
  char message[512];
  // Messages name the host file that was tried, not the DOS spelling of it.
  const std::string host = host_path();
  if (!platform::dos_exists(m_, path_)) {
    std::snprintf(message, sizeof message, "\xFE ERROR: %s not found!\a\a\n", host.c_str());
    m_.exits.set_final_reason(platform::SysopLog::reason("open", host, ENOENT));
    fatal(message);
  }
  platform::DosError error = platform::DosError::none;
  file_ = platform::DosFile::open(m_, path_, "r", platform::kDenyNone, &error);
  if (!file_) {
    std::snprintf(message, sizeof message, "\xFE ERROR opening file: %s!\a\a\n", host.c_str());
    m_.exits.set_final_reason(platform::last_host_failure());
    fatal(message);
  }
}

void DropFiles::open_drop_record(const DoorInfo &info, const char *name, void *record, std::size_t size) {
  path_ = std::string(info.dropfile_dir) + name;
  char message[512];
  // Messages name the host file that was tried, not the DOS spelling of it.
  const std::string host = host_path();
  if (!platform::dos_exists(m_, path_)) {
    std::snprintf(message, sizeof message, "\xFE ERROR: %s not found!\a\a\n", host.c_str());
    m_.exits.set_final_reason(platform::SysopLog::reason("open", host, ENOENT));
    fatal(message);
  }
  platform::DosError error = platform::DosError::none;
  file_ = platform::DosFile::open(m_, path_, "rb", platform::kDenyNone, &error);
  if (!file_) {
    std::snprintf(message, sizeof message, "\xFE ERROR opening file: %s!\a\a\n", host.c_str());
    m_.exits.set_final_reason(platform::last_host_failure());
    fatal(message);
  }
  if (file_->read(record, size, 1) != 1) {
    std::snprintf(message, sizeof message, "\xFE Error reading file: %s!\n\a\a", host_path().c_str());
    fatal(message);
  }
  close_drop();
}

void DropFiles::read_door_sys(DoorInfo &d) {
  open_drop_text(d, "DOOR.SYS");
  d.com_port = port_of(note(drop_port_, "port", 1, drop_line()));                // 1
  const std::int32_t rate = dos_atol(note(drop_rate_, "rate", 2, drop_line()));  // 2
  d.baud = d.com_port != 0 ? rate : 0;
  drop_line();                       // 3
  d.node = dos_atoi16(drop_line());  // 4
  for (int i = 5; i <= 9; ++i) {
    drop_line();
  }
  copy_text(d.user_name, drop_line());   // 10
  copy_text(d.city, drop_line());        // 11
  copy_text(d.phone, drop_line());       // 12
  drop_line();                           // 13
  drop_line();                           // 14
  d.security = dos_atoi16(drop_line());  // 15
  for (int i = 16; i <= 18; ++i) {
    drop_line();
  }
  d.time_limit = minutes_of(drop_line());  // 19
  d.ansi = flag(drop_line(), "GR");        // 20
  for (int i = 21; i <= 35; ++i) {
    drop_line();
  }
  copy_text(d.alias, drop_line());  // 36
  close_drop();
}

void DropFiles::read_dorinfo(DoorInfo &d) {
  open_drop_text(d, "DORINFO1.DEF");
  for (int i = 1; i <= 3; ++i) {
    drop_line();
  }
  d.com_port = port_of(note(drop_port_, "port", 4, drop_line()));  // 4
  d.baud = dos_atol(note(drop_rate_, "rate", 5, drop_line()));     // 5
  drop_line();                                                     // 6
  char name[kTextMax * 2 + 2];
  copy_text(name, sizeof name, drop_line(), kTextMax);  // 7
  std::strcat(name, " ");
  const std::size_t used = std::strlen(name);
  copy_text(name + used, sizeof name - used, drop_line(), kTextMax);  // 8
  copy_text(d.user_name, name);
  copy_text(d.city, drop_line());          // 9
  d.ansi = flag(drop_line(), "1");         // 10
  d.security = dos_atoi16(drop_line());    // 11
  d.time_limit = minutes_of(drop_line());  // 12
  copy_text(d.alias, d.user_name);
  close_drop();
}

void DropFiles::read_callinfo(DoorInfo &d) {
  open_drop_text(d, "CALLINFO.BBS");
  copy_text(d.user_name, drop_line());                                // 1
  switch (dos_atol(note(drop_rate_, "rate code", 2, drop_line()))) {  // 2
    case 0: d.baud = 2400; break;
    case 1: d.baud = 300; break;
    case 2: d.baud = 1200; break;
    case 3: d.baud = 9600; break;
    case 4: d.baud = 19200; break;
    case 5: d.baud = 0; break;
    default: break;  // an unknown code leaves the rate as it was
  }
  drop_rate_.max = 5;
  copy_text(d.city, drop_line());          // 3
  d.security = dos_atoi16(drop_line());    // 4
  d.time_limit = minutes_of(drop_line());  // 5
  d.ansi = flag(drop_line(), "COLOR");     // 6
  for (int i = 7; i <= 16; ++i) {
    drop_line();
  }
  copy_text(d.phone, drop_line());  // 17
  for (int i = 18; i <= 28; ++i) {
    drop_line();
  }
  d.com_port = port_of(note(drop_port_, "port", 29, drop_line()));  // 29
  for (int i = 30; i <= 32; ++i) {
    drop_line();
  }
  if (flag(drop_line(), "MNP/ARQ Connection") != 0) {  // 33
    d.reliable = 1;
  }
  drop_line();                       // 34
  d.node = dos_atoi16(drop_line());  // 35
  copy_text(d.alias, d.user_name);
  close_drop();
}

void DropFiles::read_sfdoors(DoorInfo &d) {
  open_drop_text(d, "SFDOORS.DAT");
  drop_line();                                                        // 1
  copy_text(d.user_name, drop_line());                                // 2
  drop_line();                                                        // 3
  drop_line();                                                        // 4
  d.baud = dos_atol(note(drop_rate_, "rate", 5, drop_line()));        // 5
  d.com_port = dos_atoi16(note(drop_port_, "port", 6, drop_line()));  // 6
  d.time_limit = minutes_of(drop_line());                             // 7
  drop_line();                                                        // 8
  drop_line();                                                        // 9
  d.ansi = flag(drop_line(), "TRUE");                                 // 10
  d.security = dos_atoi16(drop_line());                               // 11
  for (int i = 12; i <= 20; ++i) {
    drop_line();
  }
  if (flag(drop_line(), "TRUE") != 0) {  // 21
    d.reliable = 1;
  }
  drop_line();                       // 22
  drop_line();                       // 23
  d.node = dos_atoi16(drop_line());  // 24
  copy_text(d.alias, d.user_name);
  close_drop();
}

void DropFiles::read_chain(DoorInfo &d) {
  open_drop_text(d, "CHAIN.TXT");
  drop_line();                          // 1
  copy_text(d.alias, drop_line());      // 2
  copy_text(d.user_name, drop_line());  // 3
  for (int i = 4; i <= 10; ++i) {
    drop_line();
  }
  d.security = dos_atoi16(drop_line());       // 11
  drop_line();                                // 12
  drop_line();                                // 13
  d.ansi = flag(drop_line(), "1");            // 14
  drop_line();                                // 15
  d.time_limit = minutes_of(drop_line(), 1);  // 16: seconds
  for (int i = 17; i <= 19; ++i) {
    drop_line();
  }
  d.baud = dos_atol(note(drop_rate_, "rate", 20, drop_line()));        // 20
  d.com_port = dos_atoi16(note(drop_port_, "port", 21, drop_line()));  // 21
  close_drop();
}

void DropFiles::read_harbor_sys(DoorInfo &d) {
  open_drop_text(d, "HARBOR.SYS");
  drop_line();                                                         // 1
  copy_text(d.user_name, drop_line());                                 // 2
  drop_line();                                                         // 3
  d.security = dos_atoi16(drop_line());                                // 4
  drop_line();                                                         // 5
  d.ansi = flag(drop_line(), "Y");                                     // 6
  d.time_limit = minutes_of(drop_line());                              // 7
  copy_text(d.phone, drop_line());                                     // 8
  drop_line();                                                         // 9
  drop_line();                                                         // 10
  d.node = dos_atoi16(drop_line());                                    // 11
  d.com_port = dos_atoi16(note(drop_port_, "port", 12, drop_line()));  // 12
  d.baud = dos_atol(note(drop_rate_, "rate", 13, drop_line()));        // 13
  drop_line();                                                         // 14
  drop_line();                                                         // 15
  if (flag(drop_line(), "Y") != 0) {                                   // 16
    d.reliable = 1;
  }
  drop_line();                      // 17
  drop_line();                      // 18
  copy_text(d.alias, drop_line());  // 19
  close_drop();
}

void DropFiles::read_door32(DoorInfo &d) {
  open_drop_text(d, "DOOR32.SYS");
  char kind[sizeof line_buf_];
  copy_text(kind, sizeof kind, note(drop_port_, "connection type", 1, drop_line()), sizeof kind - 1);  // 1
  trim_blanks(kind);
  char handle[sizeof line_buf_];
  copy_text(handle, sizeof handle, drop_line(), sizeof handle - 1);  // 2
  trim_blanks(handle);
  const std::int32_t rate = dos_atol(drop_line());       // 3
  drop_line();                                           // 4: the BBS's name
  drop_line();                                           // 5: its own user record
  copy_text(d.user_name, drop_line());                   // 6
  copy_text(d.alias, drop_line());                       // 7
  d.security = dos_atoi16(drop_line());                  // 8
  d.time_limit = minutes_of(drop_line());                // 9
  const std::int32_t emulation = dos_atol(drop_line());  // 10
  d.ansi = emulation >= 1 && emulation <= 4 ? 1 : 0;
  d.node = dos_atoi16(drop_line());  // 11
  close_drop();

  // The connection: 0 the sysop at the console, 1 a serial device, 2 a
  // telnet socket.
  const bool local = std::strcmp(kind, "0") == 0;
  const bool serial = std::strcmp(kind, "1") == 0;
  const bool telnet = std::strcmp(kind, "2") == 0;
  if (!local && !serial && !telnet) {
    fatal("\xFE ERROR: Invalid connection type " + std::string(kind) + " in " + host_path() + "!\a\a\n");
  }
  if (local) {
    d.com_port = 0;
    d.baud = 0;
    return;
  }
  d.com_port = 1;
  d.baud = rate > 0 ? rate : kDoor32DefaultRate;
  if (d.locked_baud == 0 && rate > 0) {
    d.locked_baud = rate;  // a rate locked in the door config file stands
  }
  // The sysop's own setting of COM1 comes first; the handle is not used then.
  if (m_.env.get("SATCHEL_COM1")) {
    return;
  }
  // The handle is a number from outside: it must name a descriptor this
  // process inherited that can carry a caller.
  std::string error;
  const auto setting = platform::parse_line_setting(std::string(telnet ? "telnet:" : "fd:") + handle, &error);
  if (!setting) {
    error = "not a descriptor number";
  }
  if (!setting || !m_.attach_line(1, *setting, &error)) {
    fatal("\xFE ERROR: Invalid connection handle " + std::string(handle) + " in " + host_path() + " (" +
          error + ")!\a\a\n");
  }
}

void DropFiles::read_pcboard(DoorInfo &d) {
  std::uint8_t pcb[128];
  open_drop_record(d, "PCBOARD.SYS", pcb, sizeof pcb);
  drop_path_ = path_;
  std::uint8_t users[400];
  open_drop_record(d, "USERS", users, sizeof users);

  d.com_port = static_cast<std::int16_t>(pcb[125] - '0');
  drop_port_ = DropValue{"port", "offset 125", std::string(1, static_cast<char>(pcb[125]))};
  char rate[8];
  take_field(rate, sizeof rate, pcb + 18, 5);
  drop_rate_ = DropValue{"rate", "offset 18", rate};
  d.baud = dos_atol(rate);
  take_field(d.user_name, sizeof d.user_name, pcb + 84, 25);
  take_field(d.city, sizeof d.city, users + 25, 24);
  d.ansi = pcb[11] == 'Y' ? 1 : 0;
  d.security = users[107];
  d.time_limit = static_cast<std::int16_t>(pcb[109] | pcb[110] << 8);
  take_field(d.phone, sizeof d.phone, users + 61, 13);
  // The node byte is read as a signed byte on purpose.
  d.node = static_cast<std::int8_t>(pcb[111]);  // NOLINT(bugprone-signed-char-misuse)
  copy_text(d.alias, d.user_name);
}

namespace {

// A rate the door can program: digits after blanks and an optional sign,
// and not below 0 (0 is a local caller's).
bool readable_rate(const std::string &text) {
  const char *p = text.c_str();
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  if (*p == '+' || *p == '-') {
    ++p;
  }
  // Only the first digit is tested here, and the sign is judged by the converted value: "-300" has
  // digits but falls below 0, while "fast" fails at its first letter.
  return *p >= '0' && *p <= '9' && dos_atol(text.c_str()) >= 0;
}

}  // namespace

void DropFiles::check_drop_line(const DoorInfo &d) {
  char message[1024];
  // A port number the kit has no port for would leave a remote caller on a
  // line nobody serves.
  if (d.com_port < 0 || d.com_port > 4) {
    std::snprintf(message, sizeof message, "\xFE ERROR: Unusable %s %s on %s of %s!\a\a\n",
                  drop_port_.what.c_str(), drop_port_.text.c_str(), drop_port_.where.c_str(),
                  platform::host_path(m_, drop_path_).c_str());
    fatal(message);
  }
  if (d.com_port != 0 && !drop_rate_.where.empty()) {
    // The caller is on a port: his rate must be a number the door knows.
    if (!readable_rate(drop_rate_.text) || dos_atol(drop_rate_.text.c_str()) > drop_rate_.max) {
      std::snprintf(message, sizeof message, "\xFE ERROR: Unusable %s %s on %s of %s!\a\a\n",
                    drop_rate_.what.c_str(), drop_rate_.text.c_str(), drop_rate_.where.c_str(),
                    platform::host_path(m_, drop_path_).c_str());
      fatal(message);
    }
  }
  // A local caller is served at the sysop's screen and keyboard; without a
  // keyboard nobody could ever answer the door.
  if ((d.baud == 0 || d.com_port == 0) && m_.keyboard->source() == nullptr) {
    std::string values = drop_port_.what + " " + drop_port_.text + " on " + drop_port_.where;
    if (!drop_rate_.where.empty()) {
      values += ", " + drop_rate_.what + " " + drop_rate_.text + " on " + drop_rate_.where;
    }
    std::snprintf(message, sizeof message,
                  "\xFE ERROR: %s describes a local caller (%s), and there is no sysop's keyboard to serve "
                  "him (SATCHEL_CONSOLE=none, the caller's line on the door's own standard input, or the "
                  "door not started from a terminal)!\a\a\n",
                  platform::host_path(m_, drop_path_).c_str(), values.c_str());
    fatal(message);
  }
}

}  // namespace satchel::doorkit
