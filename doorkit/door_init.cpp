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

DoorKit::DoorKit(platform::Machine &machine, screen::Screen &screen)
    : m_(machine),
      screen_(screen),
      mt_(machine),
      line_(machine, info_),
      status_(machine, screen, info_, in_, chat_),
      out_(machine, screen, info_, line_, status_),
      in_(machine, screen, info_, line_, out_, status_, mt_),
      chat_(machine, screen, info_, line_, out_, in_),
      drop_(machine) {
  line_.set_send_wait([this](std::int64_t stuck_ms) { return in_.door_send_wait(stuck_ms); });
  line_.set_line(std::make_unique<SerialPort>(machine));
  status_.set_dos_shell_key([this] { chat_.door_dos_shell(); });
  status_.set_chat_key([this] { chat_.door_chat(); });
}

DoorKit::~DoorKit() { m_.tell_caller = nullptr; }

void DoorKit::set_title(const char *title) { copy_text(info_.title, title); }

void end_door(platform::Machine &machine, const std::string &message) {
  machine.console(message);
  // The sysop's terminal is given back before the end; the reason also goes
  // to standard error, in the host's characters.
  machine.exits.set_final_message(platform::cp437_to_host_text(message));
  machine.exits.exit_program(1);
}

void DoorKit::door_init(int argc, const char *const *argv) {
  mt_.mt_detect();
  screen_.scr_init();
  drop_.read_config(argc, argv, info_);

  copy_text(info_.first_name, info_.user_name);
  if (char *blank = std::strchr(info_.first_name, ' '); blank != nullptr) {
    *blank = '\0';
  }

  if (argc > 2) {
    const std::int32_t irq = dos_atol(argv[2]);
    if (irq < 0 || irq > 15) {
      end_door(m_, "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n");
    }
    info_.irq = static_cast<std::int16_t>(irq);
  }

  line_.com_open(info_.com_port);
  line_.com_set_params(info_.locked_baud != 0 ? info_.locked_baud : info_.baud, 8, 0, 1);
  m_.exits.add([this] { door_exit_handler(); });
  // The caller of a door that stops for the sysop's reasons learns that
  // much, rather than seeing his line drop after the banner.
  m_.tell_caller = [this] {
    if (line_.remote()) {
      line_.com_send("\r\nThe door cannot run now; the sysop has been told.\r\n");
    }
  };

  in_.door_start_clock();

  screen_.scr_fill(1, 1, 25, 80, ' ', 7);
  screen_.scr_gotorc(1, 1);
  status_.door_status_line();
}

char *DropFiles::config_line(int number) {
  char *line = drop_line();
  if (std::strlen(line) > kTextMax) {
    // Cut, a directory would name another one: the line is refused.
    char message[512];
    std::snprintf(message, sizeof message,
                  "\xFE ERROR: Line %d of %s is too long: the longest allowed is %d characters!\a\a\n",
                  number, platform::host_path(m_, path_).c_str(), static_cast<int>(kTextMax));
    fatal(message);
  }
  return line;
}

void DropFiles::read_config(int argc, const char *const *argv, DoorInfo &info) {
  if (argc < 2) {
    fatal("\xFE ERROR: Config file name not specified on command line!\a\a\n");
  }
  path_ = upper(argv[1]);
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
  copy_text(keyword, sizeof keyword, config_line(1), sizeof keyword - 1);
  copy_text(info.dropfile_dir, sizeof info.dropfile_dir, config_line(2), kTextMax);
  copy_text(info.cfg_text3, config_line(3));
  copy_text(info.cfg_text4, config_line(4));
  info.locked_baud = dos_atol(config_line(5));
  close_drop();

  if (argc > 2 && upper(argv[2]) == "LOCAL") {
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
      copy_text(info.user_name, name.c_str());
    } while (info.user_name[0] == '\0');
    copy_text(info.alias, info.user_name);
    return;
  }

  // The buffer keeps room for the backslash after 80 characters.
  const std::size_t dir_len = std::strlen(info.dropfile_dir);
  if (dir_len == 0 || info.dropfile_dir[dir_len - 1] != '\\') {
    info.dropfile_dir[dir_len] = '\\';
    info.dropfile_dir[dir_len + 1] = '\0';
  }
  upper_in_place(info.dropfile_dir);
  upper_in_place(keyword);

  for (const BbsTypeReader &reader : bbs_types()) {
    if (std::strcmp(keyword, reader.keyword) == 0) {
      (this->*reader.read)(info);
      check_drop_line(info);
      return;
    }
  }
  char message[512];
  std::snprintf(message, sizeof message, "\xFE Invalid BBS type %s!\a\a\n", keyword);
  fatal(message);
}

std::span<const DropFiles::BbsTypeReader> DropFiles::bbs_types() {
  static constexpr BbsTypeReader kReaders[] = {
      {"GAP", &DropFiles::read_door_sys}, {"PCB", &DropFiles::read_pcboard},
      {"SF", &DropFiles::read_sfdoors},   {"RBBS", &DropFiles::read_dorinfo},
      {"WC", &DropFiles::read_callinfo},  {"HARBOR", &DropFiles::read_harbor_sys},
      {"WWIV", &DropFiles::read_chain},   {"DOOR32", &DropFiles::read_door32},
  };
  return kReaders;
}

void DoorKit::door_exit_handler() {
  out_.door_set_color(kLightGray, kBlack);
  // A second for the caller to read the last words; a caller who has hung
  // up reads nothing, and the node is free at once.
  if (!line_.remote() || line_.com_carrier() != 0) {
    m_.clock->delay_ms(1000);
  }
  line_.com_close();
  screen_.scr_fill(1, 1, 25, 80, ' ', 7);
  screen_.scr_gotorc(1, 1);
}

}  // namespace satchel::doorkit
