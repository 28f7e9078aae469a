// Multitasker detection and time-slice release: the probes and releases are
// two tables indexed by MtKind, slot 0 doing nothing.
#include "doorkit/multitasker.h"

namespace satchel::doorkit {
namespace {

using platform::Machine;
using platform::Regs;

bool probe_none(Machine &) { return false; }

// Asks DOS to set an impossible date: plain DOS refuses with AL = FFh, so another answer means
// DESQview is there.
bool probe_desqview(Machine &m) {
  Regs r;
  r.ax = 0x2B01;
  r.cx = 0x4445;  // 'DE'
  r.dx = 0x5351;  // 'SQ'
  m.multitasker->int21(r);
  return r.al() != 0xFF;
}

bool probe_windows(Machine &m) {
  Regs r;
  r.ax = 0x1600;
  m.multitasker->int2f(r);
  const std::uint8_t al = r.al();
  // 00h and 80h mean no Windows, 01h and 02h are Windows/386 2.x; 03h and FFh, for example, pass.
  return al != 0x00 && al != 0x80 && al != 0x01 && al != 0x02;
}

Regs dos_version(Machine &m) {
  Regs r;
  r.ax = 0x3000;
  m.multitasker->int21(r);
  return r;
}

bool probe_os2_20(Machine &m) {
  const Regs r = dos_version(m);
  // Version 20.00 matches here, 20.10 and 20.30 in the next probe.
  return r.al() >= 20 && r.ah() < 10;
}

bool probe_os2_21(Machine &m) {
  const Regs r = dos_version(m);
  return r.al() >= 20 && r.ah() >= 10;
}

void release_none(Machine &) {}

void release_desqview(Machine &m) {
  // The pause sits between an enter and a leave call, so the order matters. Each call gets fresh
  // registers.
  for (const std::uint16_t ax : {std::uint16_t{0x101A}, std::uint16_t{0x1000}, std::uint16_t{0x1025}}) {
    Regs r;
    r.ax = ax;
    m.multitasker->int15(r);
  }
}

void release_windows(Machine &m) {
  Regs r;
  r.ax = 0x1680;
  m.multitasker->int2f(r);
}

void release_os2_21(Machine &m) { m.multitasker->os2_idle(); }

using Probe = bool (*)(Machine &);
using Release = void (*)(Machine &);
// Both tables must keep the order of MtKind, since its values index them. OS/2 2.0 shares the
// Windows release.
constexpr Probe kProbes[] = {probe_none, probe_desqview, probe_windows, probe_os2_20, probe_os2_21};
constexpr Release kReleases[] = {release_none, release_desqview, release_windows, release_windows,
                                 release_os2_21};

}  // namespace

MtKind Multitasker::mt_detect() {
  // Order decides when several answer: DESQview wins over Windows.
  for (int kind = MT_DESQVIEW; kind <= MT_OS2_21; ++kind) {
    if (kProbes[kind](m_)) {
      kind_ = static_cast<MtKind>(kind);
      return kind_;
    }
  }
  return MT_NONE;
}

void Multitasker::mt_release() { kReleases[kind_](m_); }

}  // namespace satchel::doorkit
