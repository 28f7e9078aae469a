// The door's entry. For now it reaches as far as the door kit's start-up
// and the banner: the local logon or the drop file, the caller's line, the
// cleared screen and the status line; then it waits for keys, and the kit's
// limits, the caller's carrier and the sysop's keys end it.
#include <cstring>

#include "doorkit/doorkit.h"
#include "extern/spawn_kit.h"
#include "platform/machine.h"
#include "screen/screen.h"

int main(int argc, char **argv) {
  using namespace satchel;
  auto machine = platform::Machine::real();
  screen::Screen screen(*machine);
  doorkit::DoorKit kit(*machine, screen);
  ext::SpawnKit spawn(*machine);
  // The sysop's DOS shell runs the command interpreter through the kit.
  kit.spawn_hook = [&spawn](int flag, const char *program, const char *const *args) {
    return spawn.spawn_run(flag, program, args);
  };
  std::strcpy(kit.door_info.title, "Satchel 8.1");
  kit.door_init(argc, argv);
  // The serial card is set to the IRQ the sysop names on the command line.
  machine->wire_serial_irq(kit.door_info.irq);

  kit.door_clear_screen();
  kit.door_set_color(11, 0);
  kit.door_puts("Satchel 8.1\n");
  kit.door_puts("A QWK Mail Door for the Harbor (R) Bulletin Board System\n");
  kit.door_puts("Free software, built for POSIX hosts\n\n");
  for (;;) {
    kit.door_getkey();
  }
}
