// The program's entry and its normal ends: start-up in its fixed order (the
// allocation handler, the command interpreter, the door kit, the banner, the
// configuration, the host data, the work directory and swap file, the
// protocol menu, the caller, the buffers), Quit and Goodbye, the sysop's DOS
// shell, and emptying the work directory.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "app/application.h"
#include "doorkit/colours.h"
#include "platform/decimal.h"
#include "platform/dos_file.h"
#include "platform/dos_text.h"
#include "platform/shared_fs.h"
#include "platform/sysop_log.h"
#include "programs/run_program.h"

namespace satchel::app {

namespace {

// The application the language's failing-allocation handler reports for.
Application *g_out_of_memory_app = nullptr;

void out_of_memory_handler() {
  if (g_out_of_memory_app != nullptr) {
    g_out_of_memory_app->out_of_memory();
  }
  std::abort();
}

}  // namespace

bool packet_id_allowed(std::string_view id) {
  return !id.empty() && id.size() <= kPacketIdMax && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::int64_t decimal_value(const char *text) {
  return platform::parse_decimal(text, platform::kDecimalSaturate);
}

Application::Application(platform::Machine &machine, doorkit::DoorKit &kit, programs::SpawnKit &spawn)
    : files_(machine), protocols_(kit, spawn, files_), m_(machine), kit_(kit), spawn_(spawn) {
  extprot_load = [this] { protocols_.extprot_load(); };
  protocols_.menu.menu_item = [this](char key, const char *name) { menu_item(key, name); };
  protocols_.menu.new_line = [this] { new_line(); };
  protocols_.menu.show_time = [this] { show_time(); };
  protocols_.menu.read_command = [this]() -> const char * { return read_command(); };
  // The caller's default protocol as his record holds it now.
  protocols_.default_protocol = [this] {
    session_.caller_record = store_->user_read(session_.caller_recno);
    return static_cast<int>(session_.caller_record.protocol);
  };
}

Application::~Application() {
  if (g_out_of_memory_app == this) {
    g_out_of_memory_app = nullptr;
    std::set_new_handler(nullptr);
  }
}

void Application::console_stop(const std::string &message) { m_.console_stop(message); }

void Application::install_out_of_memory() {
  g_out_of_memory_app = this;
  std::set_new_handler(out_of_memory_handler);
}

void Application::out_of_memory() {
  kit_.door_printf("Unable to allocate enough memory!\n");
  kit_.door_printf("Press any key...\n");
  kit_.door_getkey();
  m_.exits.exit_program(1);
}

// The session's buffer of `bytes` bytes taken from `allocate` in one piece;
// false, the buffer as it was, when there is no room.
template <typename T>
bool Application::take(session::Buffer<T> &buffer, std::size_t bytes) {
  try {
    buffer = session::Buffer<T>(bytes / sizeof(T), T{}, session::SourcedAllocator<T>(&allocate));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Memory taken through the failing-allocation handler: a failure shows the
// caller the message and ends the program.
template <typename T>
void Application::handler_alloc(session::Buffer<T> &buffer, std::size_t bytes) {
  if (!take(buffer, bytes)) {
    out_of_memory();
  }
}

// Memory whose failure start-up tests itself. Nothing to allocate (a host
// without conferences) counts as a failure, as it always has.
template <typename T>
void Application::tested_alloc(session::Buffer<T> &buffer, std::size_t bytes) {
  if (bytes == 0 || !take(buffer, bytes)) {
    console_stop("Unable to allocate enough memory!!!!!\n\n");
  }
}

void Application::main(int argc, const char *const *argv) {
  start_up(argc, argv);
  main_menu();
}

void Application::start_up(int argc, const char *const *argv) {
  install_out_of_memory();

  // The command interpreter for the sysop's DOS shell.
  if (auto value = m_.env.get("COMSPEC")) {
    comspec_ = *value;
  } else {
    comspec_ = "COMMAND.COM";
  }

  kit_.set_shell_hook([this] { run_shell(); });
  kit_.set_title(kTitle);

  kit_.door_init(argc, argv);
  m_.sysop_log.set_node(static_cast<int>(kit_.info().node));
  // The serial cards are set to the IRQ the sysop names on the command line.
  m_.wire_serial_irq(kit_.info().irq);

  kit_.door_clear_screen();
  kit_.door_set_color(doorkit::kLightCyan, doorkit::kBlack);
  kit_.door_puts("Satchel 8.1\n");
  kit_.door_puts("A QWK Mail Door for the Harbor (R) Bulletin Board System\n");
  kit_.door_puts("Free software, built for POSIX hosts\n\n");

  claim_node();
  read_config();
  warn_of_other_config(argv[1]);
  check_node_files();
  check_shared_fs();
  files_.node_dir = session_.node_dir;
  store_ = std::make_unique<store::DataStore>(files_, session_.main_dir);
  store_->store_load();

  platform::dos_strupr(session_.packet_id.data());

  make_work_dir();

  char swap[32];
  std::snprintf(swap, sizeof swap, "..\\SATCH%d.SWP", static_cast<int>(kit_.info().node));
  platform::dos_remove(m_, swap);
  spawn_.spawn_setup(swap, 255);

  clear_work_dir();
  remove_front_end_leftovers();
  store_->sysdat_read();

  protocols_.main_dir = session_.main_dir;
  protocols_.node_dir = session_.node_dir;
  if (extprot_load) {
    extprot_load();
  }

  session_.caller_recno = store_->find_caller(kit_.info().user_name);
  session_.caller_record = store_->user_read(session_.caller_recno);
  session_.packet_kind = store_->door_users().packet_kind(session_.caller_recno);
  log_call_start();

  const auto count = static_cast<std::size_t>(store_->conference_count());
  allocate_large_buffers();
  tested_alloc(session_.pending_last_read, 4 * count);
  tested_alloc(session_.call_first_reply, 4 * count);
  tested_alloc(session_.call_last_reply, 4 * count);
  tested_alloc(session_.block_buf, kBlockBufSize);
  tested_alloc(session_.dupes_table, kDupesSize);
  tested_alloc(session_.dupes_sorted, kDupesSize);

  for (std::size_t c = 0; c < count; ++c) {
    session_.call_first_reply[c] = -1;
    session_.call_last_reply[c] = -1;
  }
}

void Application::allocate_large_buffers() {
  handler_alloc(session_.text_buf, kTextBufSize);
  handler_alloc(session_.aux_buf, kAuxBufSize);
  handler_alloc(session_.codec_work, kCodecWorkSize);
}

void Application::read_config() {
  char name[32];
  std::snprintf(name, sizeof name, "SATCH%d.CFG", static_cast<int>(kit_.info().node));
  auto file = files_.shared_fopen(name, "rt", store::kDenyNone);
  if (!file) {
    console_stop("\nUnable to find " + std::string(name) + "\n\n");
  }

  // Each line is read with room for one character more than a line may
  // hold and its line feed: a longer line is refused, not cut (a cut path
  // names another directory, and the rest would be read as the next line).
  char line[kConfigLine];
  char main_dir[kConfigLine] = {};
  char node_dir[kConfigLine] = {};
  char packet_id[kConfigLine] = {};
  char local_dir[kConfigLine] = {};
  int number = 0;
  const auto stop = [&](const std::string &message) {
    file.reset();
    console_stop("\nLine " + std::to_string(number) + " of " + name + message + "\n\n");
  };
  const auto read_line = [&](char *into) {
    ++number;
    if (files_.locked_fgets(into, static_cast<int>(kConfigLine), *file) == nullptr) {
      return false;
    }
    const std::size_t length = std::strlen(into);
    if (length - (length > 0 && into[length - 1] == '\n' ? 1 : 0) > kConfigText - 1) {
      stop(" is too long: the longest allowed is " + std::to_string(kConfigText - 1) + " characters");
    }
    return true;
  };
  const auto next_line = [&](char *into, const char *missing) {
    if (!read_line(into)) {
      file.reset();
      console_stop(std::string(missing) + name + "\n\n");
    }
  };
  while (number < 5) {
    // The door kit's own lines; a short file is reported by the first line
    // of ours that is missing.
    if (!read_line(line)) {
      number = 5;
    }
  }
  next_line(main_dir, "\nNo Harbor Main Directory in ");
  next_line(node_dir, "\nNo Node Directory in ");
  next_line(packet_id, "\nNo Satchel ID in ");
  packet_id[kPacketIdMax] = '\0';
  next_line(local_dir, "\nNo Local Directory in ");
  // The limits are held as 32-bit numbers, like the counts they bound; a
  // number beyond that is refused rather than wrapped into another limit.
  const auto limit = [&](const char *missing) {
    next_line(line, missing);
    const std::int64_t value = decimal_value(line);
    if (value > INT32_MAX || value < INT32_MIN) {
      stop(" is out of range: the largest number allowed is " + std::to_string(INT32_MAX));
    }
    return static_cast<std::int32_t>(value);
  };
  session_.max_per_conf = limit("\nNo Number of Messages per Conference in ");
  session_.max_per_packet = limit("\nNo Number of Messages per QWK Packet in ");

  for (char *text : {main_dir, node_dir, packet_id, local_dir}) {
    store::trim_right(text, '\n');
    store::trim_right(text, ' ');
    store::trim_left(text, ' ');
  }
  if (!packet_id_allowed(packet_id)) {
    number = 8;
    stop(" is not a packet ID: it must be 1 to " + std::to_string(kPacketIdMax) + " letters, digits, - or _");
  }
  file->close();
  file.reset();
  session_.main_dir = main_dir;
  session_.node_dir = node_dir;
  session_.packet_id = packet_id;
  session_.local_dir = local_dir;
}

void Application::warn_of_other_config(const char *config) {
  char name[32];
  std::snprintf(name, sizeof name, "SATCH%d.CFG", static_cast<int>(kit_.info().node));
  // The door kit read the command line's file by its upper-cased name.
  std::string upper(config);
  platform::dos_strupr(upper.data());
  const std::string named = platform::absolute_host_path(platform::host_path(m_, upper));
  const std::string node_file = platform::absolute_host_path(platform::host_path(m_, name));
  std::error_code ec;
  if (std::filesystem::equivalent(named, node_file, ec) || ec) {
    return;
  }
  m_.sysop_log.warning("the command line names " + named + ", but lines 6-11 come from " + node_file +
                       ", the file of node " + std::to_string(kit_.info().node) + " of the drop file");
}

void Application::claim_node() {
  // Two doors on one node would empty each other's work directory: the
  // second stops before it touches anything.
  std::error_code ec;
  const std::string start = std::filesystem::current_path(ec).string();
  const int node = kit_.info().node;
  const std::string lock = (ec ? std::string(".") : start) + "/WORK" + std::to_string(node) + ".LCK";
  std::string reason;
  switch (node_lock_.claim(lock, &reason)) {
    case platform::NodeLock::Result::held: return;
    case platform::NodeLock::Result::failed:
      // Without the claim the door still serves the caller; the sysop learns
      // that a second door on this node would not be stopped.
      m_.sysop_log.warning("node " + std::to_string(node) + " not claimed: " + reason);
      return;
    case platform::NodeLock::Result::in_use: break;
  }
  m_.sysop_log.error("node " + std::to_string(node) + " is in use by another door (" + reason + ")");
  char message[64];
  std::snprintf(message, sizeof message, "\nNode %d is in use!!!!!\n\n", node);
  kit_.door_set_color(doorkit::kLightRed, doorkit::kBlack);
  kit_.door_puts(message);
  m_.exits.set_final_message(message);
  m_.exits.exit_program(1);
}

void Application::log_call_start() {
  const doorkit::DoorInfo &info = kit_.info();
  std::string line = "local";
  if (info.baud != 0) {
    const std::string com = "SATCHEL_COM" + std::to_string(info.com_port);
    const auto setting = m_.env.get(com);
    line = "COM" + std::to_string(info.com_port) + " (" +
           (setting ? *setting : "tty:/dev/ttyS" + std::to_string(info.com_port - 1)) + ") at " +
           std::to_string(info.baud) + " bps";
  }
  m_.sysop_log.info("call start: caller " + platform::SysopLog::one_line(info.user_name) + ", line " + line);
}

void Application::log_call_end(std::int32_t packets, std::int32_t replies) {
  m_.sysop_log.info("call end: caller " + platform::SysopLog::one_line(kit_.info().user_name) + ", " +
                    std::to_string(packets) + " packets downloaded, " + std::to_string(replies) +
                    " replies posted");
}

void Application::check_node_files() {
  // DOORS.TMP is written by the BBS; the door reads and writes it only when
  // the caller leaves with Goodbye, so without this check a node set up
  // without one would fail at the end of a call, after the caller's work.
  const std::string nwork = session_.node_dir + "\\NWORK";
  const struct {
    std::string path;
    bool directory;
  } needed[] = {{session_.node_dir, true}, {nwork, true}, {nwork + "\\DOORS.TMP", false}};
  for (const auto &item : needed) {
    const std::string host = platform::host_path(m_, item.path);
    struct stat st {};
    int err = 0;
    if (::stat(host.c_str(), &st) != 0) {
      err = errno;
    } else if (S_ISDIR(st.st_mode) != item.directory) {
      err = item.directory ? ENOTDIR : EISDIR;
    }
    if (err != 0) {
      m_.sysop_log.error("the node's files: " + platform::SysopLog::reason("stat", host, err));
      console_stop("\nUnable to find " + host + "\n\n");
    }
  }
}

void Application::check_shared_fs() {
  // Nodes on several machines share the main and start directories; over a
  // file system whose caches are not coherent under locks they would post
  // over each other's messages, so the door does not start there (the
  // final message goes to the sysop log too).
  for (const std::string &dir : {platform::host_path(m_, session_.main_dir), std::string(".")}) {
    const std::string unsafe = platform::incoherent_mount(dir);
    if (!unsafe.empty()) {
      console_stop("\n" + unsafe + "\n\n");
    }
  }
}

void Application::make_work_dir() {
  std::error_code ec;
  const std::string start = std::filesystem::current_path(ec).string();
  if (ec) {
    m_.exits.set_final_reason("getcwd: " + ec.message());
    console_stop("Unable to create WORK directory!!!!!\n\n");
  }
  session_.work_dir = start + "\\WORK" + std::to_string(kit_.info().node);
  const std::string &work_dir = session_.work_dir;
  if (platform::dos_chdir(m_, work_dir) != 0) {
    if (platform::dos_mkdir(m_, work_dir) != 0 || platform::dos_chdir(m_, work_dir) != 0) {
      const int err = errno;
      m_.exits.set_final_reason(platform::SysopLog::reason("mkdir", platform::host_path(m_, work_dir), err));
      console_stop("Unable to create WORK directory!!!!!\n\n");
    }
  }
  // From here on a caller's files can lie in the work directory: no child
  // program is ever looked for there.
  std::error_code here_ec;
  const std::string here = std::filesystem::current_path(here_ec).string();
  m_.caller_dirs.push_back(here_ec ? std::string(".") : here);
  // Whatever ends the door, a caller's unpacked packet does not stay on the
  // disk every node shares (a packet built for a download does, as ever).
  m_.exits.add([this] {
    if (platform::dos_chdir(m_, session_.work_dir) != 0) {
      return;
    }
    if (upload_running) {
      clear_work_dir();
    }
    remove_front_end_leftovers();
  });
}

void Application::clear_work_dir() {
  // Every plain file of the current directory goes, each by the entry that
  // was found: a caller's file named ..\X or C:\X is that file here, and its
  // name is never read as a path again. Directories stay.
  const auto dir = platform::HostDir::open(m_, ".");
  if (!dir) {
    return;
  }
  for (const platform::DosFindEntry &entry : dir->find("*.*", 0)) {
    dir->remove(entry.name);
  }
}

void Application::remove_front_end_leftovers() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if ((name.rfind(".satchel-unpack.", 0) == 0 || name.rfind(".satchel-pack.", 0) == 0) &&
        it->is_directory(ec) && !it->is_symlink(ec)) {
      std::error_code gone;
      std::filesystem::remove_all(it->path(), gone);  // links inside are removed, never followed
    }
  }
}

void Application::leave_door(int goodbye) {
  if (session_.packet_downloaded != 0) {
    // The next packet starts after the caller's own last reply. Only the
    // pointers of those conferences are set; everything else in the record
    // stays as other nodes left it.
    const std::int32_t *last_reply = session_.call_last_reply.data();
    session_.caller_supplement =
        store_->usersup_update(session_.caller_recno, [last_reply](store::UserSupplement &sup) {
          for (std::size_t c = 0; c < sup.conferences.size(); ++c) {
            if (last_reply[c] != -1) {
              sup.conferences[c].last_read = last_reply[c];
            }
          }
        });
  }
  if (goodbye != 0) {
    const std::string dir = session_.node_dir + "\\NWORK";
    store::DoorReturnRecord doors{};
    store_->doors_read(dir, doors);
    doors.logoff = 1;
    store_->doors_write(dir, doors);
  }
  m_.exits.exit_program(0);
}

void Application::run_shell() {
  programs::run_program(kit_, spawn_, programs::kRunWindow, comspec_.c_str(), {comspec_.c_str()});
}

}  // namespace satchel::app
