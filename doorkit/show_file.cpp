// Text files shown a page at a time with a "more" prompt after every 22
// lines; the breakable variant also stops on a blank or S.
#include <cstdio>

#include "doorkit/colours.h"
#include "doorkit/doorkit.h"

namespace satchel::doorkit {
namespace {

constexpr int kPageLines = 22;

// ASCII a-z move down by 32, so 'n' (110) gives 'N' (78); other codes, such as 13, pass unchanged.
int upper_key(int key) { return key >= 'a' && key <= 'z' ? key - 32 : key; }

}  // namespace

void DoorKit::show_file(const char *path, bool breakable) {
  const char *prompt =
      breakable ? "<S>top, <N>onstop or <ENTER> for more? " : "<N>onstop or <ENTER> for more? ";
  // The blanks match the prompt's length, 39 or 31, and must change with it, or part of the prompt
  // stays on the screen.
  const char *erase =
      breakable ? "\r                                       \r" : "\r                               \r";
  platform::DosError error = platform::DosError::none;
  auto file = platform::DosFile::open(m_, path, "r", platform::kDenyNone, &error);
  if (!file) {
    return;
  }
  int lines = 0;
  bool nonstop = false;
  for (int c = file->getc(); c != EOF; c = file->getc()) {
    door_putc(c);
    // door_kbhit is asked first so that the text does not wait for a key. A key read here that is
    // not a blank is dropped, S included.
    if (breakable && door_kbhit() != 0 && door_getkey() == ' ') {
      door_putc('\n');
      out_.door_set_color(kLightGray, kBlack);
      file->close();
      return;
    }
    // Once nonstop is set the count no longer runs. The 22nd line feed prompts even if the file
    // ends there.
    if (c != '\n' || nonstop || ++lines < kPageLines) {
      continue;
    }
    lines = 0;
    door_puts(prompt);
    for (;;) {
      const int key = upper_key(door_getkey());
      if (breakable && key == 'S') {
        door_puts(erase);
        file->close();
        return;
      }
      if (key == 13) {
        break;
      }
      if (key == 'N') {
        nonstop = true;
        break;
      }
    }
    door_puts(erase);
  }
  file->close();
}

}  // namespace satchel::doorkit
