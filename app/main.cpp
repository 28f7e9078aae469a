// The door's entry. For now it reaches as far as the door kit's start-up:
// the local logon or the drop file, the cleared screen and the status line;
// then it waits for keys, and the kit's limits and the sysop's keys end it.
#include <cstring>

#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "screen/screen.h"

int main(int argc, char **argv) {
  using namespace satchel;
  auto machine = platform::Machine::real();
  screen::Screen screen(*machine);
  doorkit::DoorKit kit(*machine, screen);
  std::strcpy(kit.door_info.title, "Satchel 8.1");
  kit.door_init(argc, argv);
  for (;;) {
    kit.door_getkey();
  }
}
