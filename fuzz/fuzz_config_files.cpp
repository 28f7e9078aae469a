// Arbitrary bytes as SATCH1.CFG, the node's configuration file, which is
// also the door config file the command line names: the door kit reads its
// first five lines at start-up (keyword, drop-file directory, two free
// lines, locked rate), the application lines 6-11. The directory DROP holds
// a drop file of every kind the kit knows, so a keyword the fuzzer finds
// reaches its reader.
//
// Whatever the file holds, the kit's start-up ends with exit code 1 and a
// message that begins with the block character, or completes with its
// texts terminated inside their fields and the drop-file directory upper
// case and ending in a backslash. The application's reading ends with exit
// code 1 or leaves four texts of at most 80 characters (the packet ID at
// most 8), without line feeds, trimmed of blanks at both ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/application.h"
#include "doorkit/doorkit.h"
#include "fuzz/drop_kinds.h"
#include "platform/machine.h"
#include "programs/spawn_kit.h"
#include "screen/screen.h"

using namespace satchel;

namespace {

bool trimmed(const char *text, std::size_t size) {
  const std::size_t n = strnlen(text, size);
  if (n >= size) {
    return false;
  }
  const std::string_view s(text, n);
  return s.find('\n') == std::string_view::npos && (s.empty() || (s.front() != ' ' && s.back() != ' '));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::filesystem::current_path(fuzz::scratch_dir("config"));
  (void)fuzz::learn_drop_kinds("DROP");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::write_file("SATCH1.CFG", std::string_view(reinterpret_cast<const char *>(data), size));

  static const auto m = platform::Machine::virtual_machine();
  m->console_log.clear();
  screen::Screen screen(*m);
  doorkit::DoorKit kit(*m, screen);
  programs::SpawnKit spawn(*m);

  const char *const argv[] = {"satchel", "satch1.cfg", nullptr};
  if (const auto code = platform::exit_code_of([&] { kit.door_init(2, argv); })) {
    if (*code != 1 || m->console_log.rfind("\xFE ", 0) != 0) {
      std::abort();
    }
  } else {
    const doorkit::DoorInfo &d = kit.info();
    for (const char *text : {d.user_name, d.first_name, d.city, d.phone, d.cfg_text3, d.cfg_text4, d.alias}) {
      if (strnlen(text, doorkit::kTextMax + 1) > doorkit::kTextMax) {
        std::abort();
      }
    }
    const std::size_t dir = strnlen(d.dropfile_dir, sizeof d.dropfile_dir);
    if (dir == 0 || dir >= sizeof d.dropfile_dir || d.dropfile_dir[dir - 1] != '\\') {
      std::abort();
    }
    for (std::size_t i = 0; i < dir; ++i) {
      if (d.dropfile_dir[i] >= 'a' && d.dropfile_dir[i] <= 'z') {
        std::abort();
      }
    }
    if (platform::exit_code_of([&] { m->exits.exit_program(0); }) != 0) {
      std::abort();
    }
  }

  // The application's lines, on a kit that found node 1.
  doorkit::DoorKit app_kit(*m, screen);
  app::Application app(*m, app_kit, spawn);
  if (const auto code = platform::exit_code_of([&] { app.read_config(); })) {
    if (*code != 1) {
      std::abort();
    }
    return 0;
  }
  const session::Session &read = app.session();
  for (const std::string *text : {&read.main_dir, &read.node_dir, &read.packet_id, &read.local_dir}) {
    if (!trimmed(text->c_str(), app::kConfigText)) {
      std::abort();
    }
  }
  if (read.packet_id.size() > app::kPacketIdMax || !app::packet_id_allowed(read.packet_id)) {
    std::abort();
  }
  return 0;
}
