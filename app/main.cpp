// The door's entry: the machine beneath the door with its real devices, the
// direct-video screen, the door kit, the spawn kit, and the application,
// which runs until the caller leaves or the door kit ends the program.
// Packet building and reply upload are wired to D and U once start-up has
// filled the session and loaded the store they work with.
#include "app/application.h"
#include "app/command_line.h"
#include "app/wire_qwk.h"
#include "app/wire_rep.h"
#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "programs/spawn_kit.h"
#include "screen/screen.h"

int main(int argc, char **argv) {
  using namespace satchel;
  // Asked at a shell, before any device of the machine is touched.
  if (const auto code = app::answer_help_or_version(argc, argv)) {
    return *code;
  }
  auto machine = platform::Machine::real();
  screen::Screen screen(*machine);
  doorkit::DoorKit kit(*machine, screen);
  programs::SpawnKit spawn(*machine);
  // The kit's own DOS shell (used only when no shell hook is set) runs the
  // command interpreter through the spawn kit.
  kit.set_spawn_hook([&spawn](int flag, const char *program, const char *const *args) {
    return spawn.spawn_run(flag, program, args);
  });
  app::Application application(*machine, kit, spawn);

  application.start_up(argc, argv);
  const auto qwk = app::wire_qwk(application);
  const auto rep = app::wire_rep(application);
  // Every end of the call, normal or not, says what it brought.
  machine->exits.add([&application] {
    application.log_call_end(application.session().packets_sent, application.session().replies_posted);
  });
  application.main_menu();
}
