// Arbitrary bytes as the node's EXTPROT.MNU, after a first byte that gives
// the connection's error correction.
// Whatever the menu holds, at most 15 protocols are taken, none with the key
// N, each with its texts terminated inside their fields and commands that
// can only name a file in the node directory. The protocol menu is then
// shown (the caller quits it): it offers every key once at most, Q last,
// and nothing is run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/doorkit.h"
#include "fuzz/drop_kinds.h"
#include "platform/machine.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "screen/screen.h"
#include "store/file_access.h"

using namespace satchel;

namespace {

struct Node {
  Node() {
    std::filesystem::create_directories(dir + "/NWORK");
    screen.scr_init();
    protocols.node_dir = dir;
    protocols.main_dir = dir;
    protocols.menu.menu_item = [this](char key, const char *name) {
      if (strnlen(name, 41) > 40) {
        std::abort();
      }
      shown.push_back(key);
    };
    protocols.menu.new_line = [] {};
    protocols.menu.show_time = [] {};
    protocols.menu.read_command = [this]() -> const char * {
      ++menus;
      return "Q";
    };
    protocols.default_protocol = [] { return 0; };
  }

  std::string dir = fuzz::scratch_dir("extprot");
  std::unique_ptr<platform::Machine> m = platform::Machine::virtual_machine();
  screen::Screen screen{*m};
  doorkit::DoorKit kit{*m, screen};
  programs::SpawnKit spawn{*m};
  store::FileAccess files{*m};
  programs::Protocols protocols{kit, spawn, files};
  std::vector<char> shown;
  int menus = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Node node;
  if (size < 1) {
    return 0;
  }
  doorkit::DoorInfo info = node.kit.info();
  info.reliable = data[0] & 1;
  node.kit.set_info(info);
  fuzz::write_file(node.dir + "/NWORK/EXTPROT.MNU",
                   std::string_view(reinterpret_cast<const char *>(data + 1), size - 1));

  node.protocols.extprot_load();
  const int count = node.protocols.ext_protocol_count;
  if (count < 0 || count > programs::kMaxExtProtocols) {
    std::abort();
  }
  for (int i = 0; i < count; ++i) {
    const programs::ExtProtocol &p = node.protocols.ext_protocols[i];
    if (p.key == 'N' || p.key == 'n' || strnlen(p.name, sizeof p.name) >= sizeof p.name ||
        strnlen(p.send, sizeof p.send) >= sizeof p.send ||
        strnlen(p.receive, sizeof p.receive) >= sizeof p.receive || !programs::plain_command_name(p.send) ||
        !programs::plain_command_name(p.receive) || (p.batch != 0 && p.batch != 1) ||
        (p.reliable_only != 0 && p.reliable_only != 1)) {
      std::abort();
    }
  }

  // The caller has no default protocol and quits the menu: nothing runs.
  node.shown.clear();
  node.menus = 0;
  if (node.protocols.protocol_transfer(1, "HARBOR.QWK") != 0 || node.menus != 1) {
    std::abort();
  }
  if (node.shown.empty() || node.shown.back() != 'Q') {
    std::abort();
  }
  // A built-in protocol shows only when no external one has its key.
  for (const char builtin : std::string_view("XKYGZ")) {
    const bool external = std::any_of(node.protocols.ext_protocols, node.protocols.ext_protocols + count,
                                      [&](const programs::ExtProtocol &p) { return p.key == builtin; });
    if (!external && std::count(node.shown.begin(), node.shown.end(), builtin) > 1) {
      std::abort();
    }
  }
  return 0;
}
