// DOS console input: a line typed at the local keyboard and echoed on the
// console, as a program reading standard input from the console gets it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/machine.h"

namespace satchel::platform {

// Reads one line of at most max_chars characters: printable keys are echoed
// and kept (beyond the limit they are refused with a beep), Backspace takes
// the last one back, Enter ends the line (echoed as a new line, not kept); other
// control keys and extended keys are ignored. Waits for keys as long as it
// takes.
std::string console_read_line(Machine &machine, std::size_t max_chars);

}  // namespace satchel::platform
