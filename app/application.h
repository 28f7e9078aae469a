// The door's application core: start-up and the per-node configuration,
// the call's session that every part of the door shares (directories,
// packet ID and limits, the caller, the large buffers and the
// per-conference arrays: session/session.h), the main menu and the menu
// routines every screen uses, the conference queue, the caller's settings,
// and the two ways the program ends normally (Quit and Goodbye).
//
// Every change the caller makes to his queue or settings is written at
// once through the store's update operations: the fields he changed are set
// on the record as it is in the file, under its lock from the read to the
// write, because the BBS and the other nodes change the same records
// meanwhile.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "doorkit/colours.h"
#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "platform/node_lock.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "session/session.h"
#include "store/data_store.h"
#include "store/file_access.h"

namespace satchel::app {

inline constexpr const char *kTitle = "Satchel 8.1";

// Configuration text fields: at most 80 characters and the NUL.
inline constexpr std::size_t kConfigText = 81;
// A configuration line as read: its 80 characters, one more to tell a
// longer line, the line feed and the NUL.
inline constexpr std::size_t kConfigLine = kConfigText + 2;
// The packet ID keeps its first 8 characters.
inline constexpr std::size_t kPacketIdMax = 8;
// The command line: 255 characters and the NUL.
inline constexpr std::size_t kCommandLine = 256;
inline constexpr std::size_t kCommandMax = kCommandLine - 1;

inline constexpr std::size_t kTextBufSize = session::kLargeBufferSize;
inline constexpr std::size_t kAuxBufSize = session::kLargeBufferSize;
inline constexpr std::size_t kCodecWorkSize = session::kLargeBufferSize;
inline constexpr std::size_t kBlockBufSize = session::kBlockBufferSize;
inline constexpr std::size_t kDupesSize = session::kDupesSize;

// The archiver names by the user record's number.
inline constexpr const char *archiver_names[] = {"ZIP", "LHA", "ARJ", "ARC", "PAK"};
inline constexpr int kArchiverCount = 5;
// Shown for an archiver number the table has no name for.
inline constexpr const char *kUnknownArchiver = "Unknown";

// The decimal value of a text as the run-time library converts it: leading
// white space skipped, an optional sign, digits up to the first non-digit;
// no digits give 0. Values too large to matter stop growing (they saturate
// far beyond any 32-bit number) instead of wrapping.
std::int64_t decimal_value(const char *text);
// Whether a packet ID may name the packets: a DOS base name of 1 to 8
// letters, digits, '-' and '_'. Anything else (a path such as ../../X, a
// blank, a wildcard, a character the shell or an archiver reads) could
// name a file outside the work directory or break the archiver's command.
bool packet_id_allowed(std::string_view id);

class Application {
 public:
  Application(platform::Machine &machine, doorkit::DoorKit &kit, programs::SpawnKit &spawn);
  ~Application();
  Application(const Application &) = delete;
  Application &operator=(const Application &) = delete;

  // ---- start-up and end ----

  // The whole program: start-up, then the main menu until the caller
  // leaves; never returns.
  [[noreturn]] void main(int argc, const char *const *argv);
  // Start-up up to the main menu (everything main does before it).
  void start_up(int argc, const char *const *argv);
  // Makes out_of_memory the handler the language's allocation calls when it
  // fails; the program then shows the two lines, waits for a key and ends.
  void install_out_of_memory();
  [[noreturn]] void out_of_memory();
  // SATCH<node>.CFG into the configuration; every failure ends the program.
  void read_config();
  // The sysop's log warns when the file the command line names is not the
  // node's SATCH<node>.CFG: the door kit's lines come from the one, lines
  // 6-11 from the other.
  void warn_of_other_config(const char *config);
  // What the node of SATCH<node>.CFG needs before a caller is served: the
  // node directory, its NWORK and the DOORS.TMP there. The first one
  // missing ends the program with its name.
  void check_node_files();
  void check_shared_fs();
  // Deletes every plain file of the current directory (the work directory).
  void clear_work_dir();
  // Removes what an archiver front end killed half-way left in the work
  // directory: its private temporary directories (.satchel-unpack.*,
  // .satchel-pack.*) and all they hold.
  void remove_front_end_leftovers();
  // Quit (goodbye 0) or Goodbye (1): pointers of replies posted after a
  // delivered packet committed, the log-off word set for Goodbye, exit 0.
  [[noreturn]] void leave_door(int goodbye);
  // The sysop's DOS shell: the command interpreter in a window.
  void run_shell();
  // The sysop's log of the call's end: the caller and what he took and sent.
  void log_call_end(std::int32_t packets, std::int32_t replies);

  // ---- menus ----

  [[noreturn]] void main_menu();
  // "<K> Label                value"
  void menu_item(char key, const char *label, const char *value = nullptr);
  void show_time();
  // A line typed by the caller with the editing rules; trimmed and upper
  // case. Returns command_line.
  char *read_command();
  void new_line();
  // The prompt every menu ends with: the time line and "Command? " in white.
  void command_prompt();
  // The prompt, then the caller's command (as read_command) and a line feed.
  // Returns command_line.
  char *menu_command();

  void queue_screen();
  void settings_menu();
  void archiver_menu();

  // The three 40000-byte text buffers (again after the new-files listing
  // borrowed their memory).
  void allocate_large_buffers();
  // A reply upload is under way: what it unpacked is in the work directory,
  // and whatever ends the door clears it.
  void set_upload_running(bool running) { upload_running = running; }

  // ---- what it is made of ----

  // The call's state: configuration, caller, buffers, per-conference
  // arrays; shared by reference with the packet builder and reply upload.
  session::Session &session() { return session_; }
  // The host's files; the store exists once start_up has read the
  // configuration.
  store::FileAccess &files() { return files_; }
  store::DataStore &store() { return *store_; }
  [[nodiscard]] const store::DataStore &store() const { return *store_; }
  // Transfer protocols: the built-in ones and the node's EXTPROT.MNU.
  programs::Protocols &protocols() { return protocols_; }
  // The command interpreter of the sysop's DOS shell (COMSPEC).
  [[nodiscard]] const std::string &comspec() const { return comspec_; }
  doorkit::DoorKit &kit() { return kit_; }
  programs::SpawnKit &spawn() { return spawn_; }
  platform::Machine &machine() { return m_; }

  // ---- hooks: set by the wiring, replaced by tests ----

  // Reads the node's external-protocol menu at start-up: the protocols'
  // own extprot_load; tests put their own menu in.
  std::function<void()> extprot_load;
  // Main menu D: builds and delivers a packet (app/wire_qwk.cpp).
  std::function<void()> qwk_build_packet;
  // Main menu U: receives and imports a reply packet; 1 when it was
  // imported (app/wire_rep.cpp).
  std::function<int(int pre_received)> rep_receive;
  // How start-up's buffers and arrays take their memory: malloc; tests make
  // one allocation fail to see it shown.
  session::MemorySource allocate = [](std::size_t n) { return std::malloc(n); };

 private:
  [[noreturn]] void console_stop(const std::string &message);
  template <typename T>
  bool take(session::Buffer<T> &buffer, std::size_t bytes);
  template <typename T>
  void handler_alloc(session::Buffer<T> &buffer, std::size_t bytes);
  template <typename T>
  void tested_alloc(session::Buffer<T> &buffer, std::size_t bytes);
  void make_work_dir();
  void claim_node();
  void log_call_start();
  void set_color(int fg) { kit_.door_set_color(fg, doorkit::kBlack); }
  bool conference_open(const store::ConferenceRecord &conf, std::int32_t c) const;
  void list_page(std::int32_t page_start, std::int32_t n);
  void conference_screen(std::int32_t c, const store::ConferenceRecord &conf);
  void toggle(store::I16 store::UserRecord::*field);
  void turn_packet_kind();

  session::Session session_;
  std::string comspec_;
  bool upload_running = false;
  char command_line[kCommandLine] = {};
  store::FileAccess files_;
  std::unique_ptr<store::DataStore> store_;
  programs::Protocols protocols_;

  platform::Machine &m_;
  doorkit::DoorKit &kit_;
  programs::SpawnKit &spawn_;
  platform::NodeLock node_lock_;
};

}  // namespace satchel::app
