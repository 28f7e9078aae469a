// What the machine answers when a program asks whether it runs under a
// multitasker, and what happens when it gives its time slice back. The host
// is a multitasker: the real machine answers the Windows enhanced-mode probe,
// and every release waits for keyboard or line input for at most one clock
// tick, so a door waiting for a key costs next to no CPU. Tests script the
// answers of each probe and count the releases.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/regs.h"

namespace satchel::platform {

// The answers of the three probe calls.
struct MultitaskerAnswers {
  // INT 21h AX=2B01h CX=4445h DX=5351h: AL comes back FFh without DESQview.
  std::uint8_t desqview_al = 0xFF;
  // INT 2Fh AX=1600h: AL 00h/80h (no Windows), 01h/02h (Windows/386 2.x,
  // reported as no), else the major version of Windows in enhanced mode.
  std::uint8_t windows_al = 0x03;
  std::uint8_t windows_ah = 0x0A;
  // INT 21h AH=30h: DOS major (AL) and minor (AH) version; an OS/2 DOS box
  // reports 20 (2.x) with minor 0, 10, 30...
  std::uint8_t dos_major = 6;
  std::uint8_t dos_minor = 22;
};

class Multitasker {
 public:
  explicit Multitasker(MultitaskerAnswers answers = {}) : answers_(answers) {}

  void set_answers(const MultitaskerAnswers &answers) { answers_ = answers; }
  [[nodiscard]] const MultitaskerAnswers &answers() const { return answers_; }

  // Waits for input for at most one tick (the machine installs its wait).
  std::function<void()> wait_one_tick;

  // The services a probe or a release calls. Each answers in the registers
  // as the real service does; the ones that give time away wait one tick.
  void int21(Regs &r);  // AX=2B01h (DESQview query), AH=30h (DOS version)
  void int2f(Regs &r);  // AX=1600h (Windows check), AX=1680h (release slice)
  void int15(Regs &r);  // AX=101Ah, 1000h (pause), 1025h: DESQview's calls
  // The OS/2 idle sequence (DX=0, AX=1, STI, HLT, 35h CAh).
  void os2_idle();

  // What was called, for tests.
  [[nodiscard]] int desqview_pauses() const { return desqview_pauses_; }
  [[nodiscard]] int desqview_critical_enters() const { return critical_enters_; }
  [[nodiscard]] int desqview_critical_leaves() const { return critical_leaves_; }
  [[nodiscard]] int windows_releases() const { return windows_releases_; }
  [[nodiscard]] int os2_idles() const { return os2_idles_; }
  [[nodiscard]] int ticks_given() const { return ticks_given_; }

 private:
  void give_tick();

  MultitaskerAnswers answers_;
  int desqview_pauses_ = 0;
  int critical_enters_ = 0;
  int critical_leaves_ = 0;
  int windows_releases_ = 0;
  int os2_idles_ = 0;
  int ticks_given_ = 0;
};

}  // namespace satchel::platform
