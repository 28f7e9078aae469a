// Door start-up: the door config file, the local logon or the drop file,
// the line, the exit clean-up, the cleared screen and the status line.
#include <cstdio>
#include <cstring>

#include "doorkit/colours.h"
#include "doorkit/doorkit.h"
#include "doorkit/serial.h"
#include "doorkit/text.h"
#include "platform/cp437.h"
#include "platform/dos_console.h"

namespace satchel::doorkit {

DoorKit::DoorKit(platform::Machine &machine, screen::Screen &screen) : m_(machine), screen_(screen) {
  set_line(std::make_unique<SerialPort>(machine));
  dos_shell_key = [this] { door_dos_shell(); };
  chat_key = [this] { door_chat(); };
}

DoorKit::~DoorKit() = default;

void DoorKit::console_printf(const char *format, ...) {
  char buffer[512];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  m_.console(buffer);
}

void DoorKit::fatal(const std::string &message) {
  m_.console(message);
  // The sysop's terminal is given back before the end; the reason also goes
  // to standard error, in the host's characters.
  m_.exits.set_final_message(platform::cp437_to_host_text(message));
  m_.exits.exit_program(1);
}

void DoorKit::door_start_clock() {
  const platform::DosDateTime now = m_.clock->now();
  door_info.start_time.hour = static_cast<std::int16_t>(now.hour);
  door_info.start_time.minute = static_cast<std::int16_t>(now.minute);
  door_info.start_time.second = static_cast<std::int16_t>(now.second);
  start_ms_ = m_.clock->monotonic_ms();
}

void DoorKit::door_init(int argc, const char *const *argv) {
  argc_ = argc;
  argv_ = argv;
  mt_detect();
  screen_.scr_init();
  door_read_config();

  copy_text(door_info.first_name, door_info.user_name);
  if (char *blank = std::strchr(door_info.first_name, ' '); blank != nullptr) {
    *blank = '\0';
  }

  if (argc_ > 2) {
    const std::int32_t irq = dos_atol(argv_[2]);
    if (irq < 0 || irq > 15) {
      fatal("\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n");
    }
    door_info.irq = static_cast<std::int16_t>(irq);
  }

  com_open(door_info.com_port);
  com_set_params(door_info.locked_baud != 0 ? door_info.locked_baud : door_info.baud, 8, 0, 1);
  m_.exits.add([this] { door_exit_handler(); });

  door_start_clock();

  screen_.scr_fill(1, 1, 25, 80, ' ', 7);
  screen_.scr_gotorc(1, 1);
  door_status_line();
}

void DoorKit::door_read_config() {
  if (argc_ < 2) {
    fatal("\xFE ERROR: Config file name not specified on command line!\a\a\n");
  }
  path_ = upper(argv_[1]);
  platform::DosError error = platform::DosError::none;
  file_ = platform::DosFile::open(m_, path_, "r", platform::kDenyNone, &error);
  if (!file_) {
    char message[512];
    const std::string host = platform::host_path(m_, path_);
    std::snprintf(message, sizeof message, "\xFE ERROR: Unable to open file: %s!\a\a\n", host.c_str());
    m_.exits.set_final_reason(platform::last_host_failure());
    fatal(message);
  }
  char keyword[256];
  copy_text(keyword, sizeof keyword, drop_line(), sizeof keyword - 1);
  copy_text(door_info.dropfile_dir, sizeof door_info.dropfile_dir, drop_line(), kTextMax);
  copy_text(door_info.cfg_text3, drop_line());
  copy_text(door_info.cfg_text4, drop_line());
  door_info.locked_baud = dos_atol(drop_line());
  close_drop();

  if (argc_ > 2 && upper(argv_[2]) == "LOCAL") {
    // The local logon asks the sysop for a name at the keyboard; a door
    // without one (headless, or not started from a terminal) would wait
    // for ever.
    if (m_.keyboard->source() == nullptr) {
      fatal(
          "\xFE ERROR: LOCAL needs the sysop's keyboard, and there is none (SATCHEL_CONSOLE=none, "
          "or the door was not started from a terminal)!\a\a\n");
    }
    m_.console("\xFE Local Logon\n");
    do {
      m_.console("\xFE Please enter your name: ");
      const std::string name = platform::console_read_line(m_, kTextMax);
      copy_text(door_info.user_name, name.c_str());
    } while (door_info.user_name[0] == '\0');
    copy_text(door_info.alias, door_info.user_name);
    return;
  }

  // The buffer keeps room for the backslash after 80 characters.
  const std::size_t dir_len = std::strlen(door_info.dropfile_dir);
  if (dir_len == 0 || door_info.dropfile_dir[dir_len - 1] != '\\') {
    door_info.dropfile_dir[dir_len] = '\\';
    door_info.dropfile_dir[dir_len + 1] = '\0';
  }
  upper_in_place(door_info.dropfile_dir);
  upper_in_place(keyword);

  for (const BbsTypeReader &reader : bbs_types()) {
    if (std::strcmp(keyword, reader.keyword) == 0) {
      (this->*reader.read)();
      check_drop_line();
      return;
    }
  }
  char message[512];
  std::snprintf(message, sizeof message, "\xFE Invalid BBS type %s!\a\a\n", keyword);
  fatal(message);
}

std::span<const DoorKit::BbsTypeReader> DoorKit::bbs_types() {
  static constexpr BbsTypeReader kReaders[] = {
      {"GAP", &DoorKit::read_door_sys}, {"PCB", &DoorKit::read_pcboard},
      {"SF", &DoorKit::read_sfdoors},   {"RBBS", &DoorKit::read_dorinfo},
      {"WC", &DoorKit::read_callinfo},  {"HARBOR", &DoorKit::read_harbor_sys},
      {"WWIV", &DoorKit::read_chain},   {"DOOR32", &DoorKit::read_door32},
  };
  return kReaders;
}

void DoorKit::door_exit_handler() {
  door_set_color(kLightGray, kBlack);
  // A second for the caller to read the last words; a caller who has hung
  // up reads nothing, and the node is free at once.
  if (!remote() || com_carrier() != 0) {
    m_.clock->delay_ms(1000);
  }
  com_close();
  screen_.scr_fill(1, 1, 25, 80, ' ', 7);
  screen_.scr_gotorc(1, 1);
}

}  // namespace satchel::doorkit
