/*
 * Brackets one spawn_run call with matching steps, so whatever the port and screen lose before the
 * child is dealt with after it, even when the result is -1.
 */
#include "programs/run_program.h"

namespace satchel::programs {

int run_program(doorkit::DoorKit &kit, SpawnKit &spawn, int mode, const char *program,
                const std::vector<const char *> &args, platform::ChildIo io) {
  std::vector<const char *> argv;
  for (const char *a : args) {
    // The cap counts argument 0 but not the closing null, so argv holds at most 20 entries.
    if (a == nullptr || argv.size() == kMaxArguments) {
      break;
    }
    argv.push_back(a);
  }
  argv.push_back(nullptr);

  const doorkit::DoorInfo &info = kit.info();
  screen::Screen &scr = kit.screen();
  if (info.com_port != 0) {
    kit.com_line().com_close();  // unhooked; DTR stays raised so the call holds
  }

  std::unique_ptr<screen::ScrWindow> window;
  if (mode == kRunWindow) {
    window = scr.scr_win_open(1, 1, 25, 80, 7, 2);
    scr.scr_cursor_on();
  } else if (mode == kRunClear) {
    scr.scr_fill(1, 1, 23, 80, ' ', 7);
    scr.scr_gotorc(1, 1);
  }

  const int result = spawn.spawn_run(0, program, argv.data(), io);

  if (mode == kRunWindow) {
    scr.scr_win_close(std::move(window));
  } else if (mode == kRunClear) {
    scr.scr_fill(1, 1, 25, 80, ' ', 7);
    scr.scr_gotorc(1, 1);
  }
  if (info.com_port != 0) {
    kit.com_line().com_open(info.com_port);
    // A locked rate wins: locked_baud 38400 with baud 2400 reopens at 38400, and locked_baud 0
    // falls back to 2400.
    kit.com_line().com_set_params(info.locked_baud != 0 ? info.locked_baud : info.baud, 8, 0, 1);
  }
  return result;
}

}  // namespace satchel::programs
