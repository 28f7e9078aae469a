#include "platform/multitasker.h"

namespace satchel::platform {

void Multitasker::give_tick() {
  ++ticks_given_;
  if (wait_one_tick) {
    wait_one_tick();
  }
}

void Multitasker::int21(Regs &r) {
  if (r.ax == 0x2B01 && r.cx == 0x4445 && r.dx == 0x5351) {
    // Set Date with an impossible date: plain DOS refuses it with AL = FFh;
    // DESQview answers with its version in AL/AH instead.
    r.set_al(answers_.desqview_al);
    if (answers_.desqview_al != 0xFF) {
      r.set_ah(0x02);
    }
    return;
  }
  if (r.ah() == 0x30) {
    r.set_al(answers_.dos_major);
    r.set_ah(answers_.dos_minor);
    r.bx = 0;
    r.cx = 0;
  }
}

void Multitasker::int2f(Regs &r) {
  if (r.ax == 0x1600) {
    r.set_al(answers_.windows_al);
    r.set_ah(answers_.windows_ah);
    return;
  }
  if (r.ax == 0x1680) {
    ++windows_releases_;
    give_tick();
    r.set_al(0x00);  // the slice was released
  }
}

void Multitasker::int15(Regs &r) {
  switch (r.ax) {
    case 0x101A: ++critical_enters_; break;
    case 0x1000:
      ++desqview_pauses_;
      give_tick();
      break;
    case 0x1025: ++critical_leaves_; break;
    default: break;
  }
}

void Multitasker::os2_idle() {
  ++os2_idles_;
  give_tick();
}

}  // namespace satchel::platform
