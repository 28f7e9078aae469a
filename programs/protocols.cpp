#include "programs/protocols.h"

#include <cstring>
#include <string_view>

#include "doorkit/colours.h"
#include "platform/dos_file.h"
#include "platform/dos_text.h"
#include "programs/run_program.h"

namespace satchel::programs {
namespace {

struct BuiltIn {
  char key;
  const char *name;
  char letter;  // hxprot's protocol letter
};

// In the order the menu shows them.
constexpr BuiltIn kBuiltIns[] = {
    {'X', "Xmodem", 'X'},   {'K', "Xmodem-1K", '1'}, {'Y', "Ymodem", 'Y'},
    {'G', "Ymodem-G", 'G'}, {'Z', "Zmodem", 'Z'},
};

const BuiltIn *built_in(int key) {
  for (const BuiltIn &b : kBuiltIns) {
    if (b.key == key) {
      return &b;
    }
  }
  return nullptr;
}

void copy_field(char *to, std::size_t size, const char *from) {
  std::strncpy(to, from, size - 1);
  to[size - 1] = '\0';
}

bool flag_on(const char *field) { return field[0] == 'Y' || field[0] == 'y'; }

}  // namespace

bool plain_command_name(const char *command) {
  const std::string_view name(command);
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("._-~!@#%^{}").find(c) != std::string_view::npos;
    if (!ok) {
      return false;
    }
  }
  return true;
}

Protocols::Protocols(doorkit::DoorKit &kit, SpawnKit &spawn, store::FileAccess &files)
    : kit_(kit), spawn_(spawn), files_(files) {}

long Protocols::line_rate() const {
  const doorkit::DoorInfo &info = kit_.info();
  return info.locked_baud != 0 ? info.locked_baud : info.baud;
}

const ExtProtocol *Protocols::external(int key) const {
  for (int i = 0; i < ext_protocol_count; ++i) {
    if (ext_protocols[i].key == key) {
      return &ext_protocols[i];
    }
  }
  return nullptr;
}

bool Protocols::external_offered(int key) const {
  for (int i = 0; i < ext_protocol_count; ++i) {
    if (ext_protocols[i].key == key && (ext_protocols[i].reliable_only == 0 || reliable())) {
      return true;
    }
  }
  return false;
}

void Protocols::extprot_load() {
  ext_protocol_count = 0;
  auto file = files_.shared_fopen(node_dir + "\\NWORK\\EXTPROT.MNU", "rt", store::kDenyNone);
  if (!file) {
    return;
  }
  char line[kExtProtLine + 1];
  while (ext_protocol_count < kMaxExtProtocols && files_.locked_fgets(line, sizeof line, *file) != nullptr) {
    if (char *lf = std::strchr(line, '\n'); lf != nullptr) {
      *lf = '\0';
    }
    // Commas separate the fields; a run of them is one separator.
    char *fields[6] = {};
    int count = 0;
    char *p = line;
    while (count < 6) {
      while (*p == ',') {
        ++p;
      }
      if (*p == '\0') {
        break;
      }
      fields[count++] = p;
      while (*p != '\0' && *p != ',') {
        ++p;
      }
      if (*p == ',') {
        *p++ = '\0';
      }
    }
    if (count < 6) {
      continue;
    }
    for (char *&f : fields) {
      f = store::trim(f, ' ');
    }
    ExtProtocol &entry = ext_protocols[ext_protocol_count];
    entry = ExtProtocol{};
    entry.key = platform::dos_toupper(fields[0][0]);
    copy_field(entry.name, sizeof entry.name, fields[1]);
    copy_field(entry.send, sizeof entry.send, fields[2]);
    copy_field(entry.receive, sizeof entry.receive, fields[3]);
    entry.batch = flag_on(fields[4]) ? 1 : 0;
    entry.reliable_only = flag_on(fields[5]) ? 1 : 0;
    if (entry.key == 'N') {
      continue;
    }
    // The commands are programs in the node directory: anything but a bare
    // file name could run something else (a program outside the node
    // directory).
    if (!plain_command_name(entry.send) || !plain_command_name(entry.receive)) {
      continue;
    }
    ++ext_protocol_count;
  }
  file->close();
}

char Protocols::menu_choice() {
  for (;;) {
    menu.new_line();
    kit_.door_set_color(doorkit::kWhite, doorkit::kBlack);
    kit_.door_puts("Please select a Protocol:\n\n");
    for (const BuiltIn &b : kBuiltIns) {
      if (external(b.key) != nullptr || (b.key == 'G' && !reliable())) {
        continue;
      }
      menu.menu_item(b.key, b.name);
    }
    for (int i = 0; i < ext_protocol_count; ++i) {
      const ExtProtocol &p = ext_protocols[i];
      if (p.reliable_only == 0 || reliable()) {
        menu.menu_item(p.key, p.name);
      }
    }
    menu.menu_item('Q', "Quit To Main Menu");
    menu.new_line();
    menu.show_time();
    kit_.door_set_color(doorkit::kWhite, doorkit::kBlack);
    kit_.door_puts("Command? ");
    const char *answer = menu.read_command();
    menu.new_line();

    const char c = answer != nullptr ? answer[0] : '\0';
    if (c == 'Q') {
      return 0;
    }
    if (c == 'X' || c == 'K' || c == 'Y' || c == 'Z') {
      return c;
    }
    // G is the built-in Ymodem-G only on an error-correcting connection; an
    // external protocol with key G that the menu showed is chosen like any
    // other.
    if (c == 'G' && reliable()) {
      return c;
    }
    if (c != '\0' && external_offered(c)) {
      return c;
    }
  }
}

int Protocols::protocol_transfer(int sending, const char *file) {
  const int d = default_protocol ? default_protocol() : 0;
  char chosen = 0;
  // Three tests in the order of the rule (a built-in protocol, G on a
  // reliable line, an external one on offer), two of them with one outcome.
  if (d == 'X' || d == 'K' || d == 'Y' || d == 'Z') {  // NOLINT(bugprone-branch-clone)
    chosen = static_cast<char>(d);
  } else if (d == 'G' && reliable()) {
    chosen = 'G';
  } else if (d != 0 && external_offered(d)) {
    chosen = static_cast<char>(d);
  }
  if (chosen == 0) {
    chosen = menu_choice();
    if (chosen == 0) {
      return 0;
    }
  }

  kit_.door_set_color(doorkit::kLightRed, doorkit::kBlack);
  kit_.door_puts("Press Ctrl-X several times to abort transfer!\n");
  kit_.door_set_color(doorkit::kWhite, doorkit::kBlack);

  int result = 0;
  if (const ExtProtocol *p = external(chosen); p != nullptr) {
    result = run_external(*p, sending, file);
  } else if (const BuiltIn *b = built_in(chosen); b != nullptr) {
    result = hxprot_run(b->letter, sending, file) == 0 ? 1 : 0;
  }
  if (sending == 0) {
    // Whatever the transfer program left in the work directory ends as
    // plain files under bare names (see HostDir::settle_arrivals).
    if (const auto here = platform::HostDir::open(kit_.machine(), "."); here) {
      here->settle_arrivals();
    }
  }
  return result;
}

int Protocols::run_external(const ExtProtocol &p, int sending, const char *file) {
  const doorkit::DoorInfo &info = kit_.info();
  std::string target = file;
  if (sending != 0 && p.batch != 0) {
    auto list = files_.shared_fopen("EBATCH.DAT", "wt", store::kDenyWrite);
    if (!list) {
      return 0;
    }
    // A list that did not reach the disk whole would send the wrong thing.
    const std::string entry = std::string(file) + "\n";
    const bool written = files_.locked_fputs(entry.c_str(), *list) >= 0;
    if (list->close() != 0 || !written) {
      return 0;
    }
    target = "EBATCH.DAT";
  }
  // The program in the node directory runs with its words as arguments,
  // never through the command interpreter: a blank or a shell character in
  // the node directory's host path (or a drive mapping) stays part of the
  // path.
  const std::string program = node_dir + "\\" + (sending != 0 ? p.send : p.receive);
  const std::string port = std::to_string(info.com_port);
  const std::string rate = std::to_string(line_rate());
  const int r = run_program(kit_, spawn_, kRunClear, program.c_str(),
                            {program.c_str(), port.c_str(), rate.c_str(), target.c_str(), nullptr},
                            platform::ChildIo::line);
  return r == 0 ? 1 : 0;
}

int Protocols::hxprot_run(char letter, int sending, const char *file) {
  const doorkit::DoorInfo &info = kit_.info();
  std::string tail = std::to_string(info.com_port) + " " + std::to_string(line_rate()) + " Y " + letter +
                     (sending != 0 ? 'U' : 'D') + " " + file;
  if (info.irq != 0) {
    tail += " " + std::to_string(info.irq);
  }
  int r = run_program(kit_, spawn_, kRunPlain, "hxprot", {"hxprot", tail.c_str(), nullptr},
                      platform::ChildIo::line);
  if (r == -1) {
    const std::string path = main_dir + "\\HXPROT";
    r = run_program(kit_, spawn_, kRunPlain, path.c_str(), {path.c_str(), tail.c_str(), nullptr},
                    platform::ChildIo::line);
  }
  return r;
}

}  // namespace satchel::programs
