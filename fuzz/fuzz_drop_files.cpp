// Arbitrary bytes as the BBS's drop file, for every kind the door kit knows:
// the first byte picks the kind from the kit's own table (and whether the
// door config file names it in lower case), the rest is the drop file, or
// the kind's files in the order the reader opens them, separated by
// kFileSeparator. The door starts through door_init, which reads the door
// config file and dispatches on its keyword, opens the line and draws the
// status line.
//
// Whatever the files hold, start-up either ends with exit code 1 and a
// message that begins with the block character, or completes with every
// text of the DoorInfo terminated inside its field, the first name the name up
// to its first blank, the drop-file directory as configured, and the line
// left closed for a port outside 1-4. The exit clean-up then runs.
//
// The files a kind reads are learned once from the kit itself
// (fuzz/drop_kinds.h).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "fuzz/drop_kinds.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace {

using namespace satchel;
using fuzz::write_file;

constexpr std::string_view kFileSeparator = "\xFF\xFE\xFD\xFC";
constexpr const char *kDropDir = "DROP";

std::vector<fuzz::DropKind> kinds;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A drop file that hands the door a connection may name descriptor 0:
  // let that be nothing rather than the terminal the fuzzer runs from.
  if (const int null_fd = ::open("/dev/null", O_RDWR); null_fd > 0) {
    ::dup2(null_fd, 0);
    ::close(null_fd);
  }
  std::filesystem::current_path(fuzz::scratch_dir("drop"));
  kinds = fuzz::learn_drop_kinds(kDropDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || kinds.empty()) {
    return 0;
  }
  const fuzz::DropKind &kind = kinds[data[0] % kinds.size()];
  std::string keyword = kind.keyword;
  if ((data[0] & 0x80) != 0) {
    for (char &c : keyword) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  write_file("DOOR.CFG", keyword + "\r\n" + kDropDir + "\r\nthird\r\nfourth\r\n0\r\n");

  const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
  std::size_t at = 0;
  for (const std::string &name : kind.files) {
    const std::size_t end = std::min(rest.find(kFileSeparator, at), rest.size());
    write_file(std::string(kDropDir) + "/" + name, rest.substr(at, end - at));
    at = std::min(end + kFileSeparator.size(), rest.size());
  }

  // One machine for the run (building one is costly); each start-up has a
  // screen and a kit of its own, and every end takes the handlers it ran.
  // A machine that took over an inherited connection keeps it as COM1's
  // line (and says so in its environment), so the next start-up gets a
  // fresh one.
  static auto m = platform::Machine::virtual_machine();
  if (m->env.get("SATCHEL_COM1")) {
    m = platform::Machine::virtual_machine();
  }
  m->console_log.clear();
  screen::Screen screen(*m);
  doorkit::DoorKit kit(*m, screen);
  const char *const argv[] = {"satchel", "door.cfg", nullptr};
  const auto code = platform::exit_code_of([&] { kit.door_init(2, argv); });
  if (code) {
    if (*code != 1 || m->console_log.rfind("\xFE ", 0) != 0) {
      std::abort();
    }
    return 0;
  }

  const doorkit::DoorInfo &d = kit.info();
  for (const char *text :
       {d.user_name, d.first_name, d.title, d.city, d.phone, d.cfg_text3, d.cfg_text4, d.alias}) {
    if (strnlen(text, doorkit::kTextMax + 1) > doorkit::kTextMax) {
      std::abort();
    }
  }
  const std::string_view name(d.user_name);
  if (name.substr(0, name.find(' ')) != d.first_name) {
    std::abort();
  }
  if (std::string_view(d.dropfile_dir) != "DROP\\") {
    std::abort();
  }
  if ((d.com_port < 1 || d.com_port > 4) && kit.com_line().line()->is_open()) {
    std::abort();
  }
  if (platform::exit_code_of([&] { m->exits.exit_program(0); }) != 0) {
    std::abort();
  }
  return 0;
}
