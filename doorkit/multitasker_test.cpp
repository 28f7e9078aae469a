/*
 * Checks multitasker detection and slice release against scripted interrupt answers. Each test
 * builds a KitRig, sets what the simulated machine replies, runs mt_detect, and then compares the
 * kind found or the counters and clock that mt_release moved. Detection has to come before
 * release, because the release is picked by the kind that detection stored.
 */
#include <gtest/gtest.h>

#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using platform::MultitaskerAnswers;
using testing::KitRig;

// The baseline fails every probe: FFh refuses DESQview, 00h denies Windows, and major version 6 is
// below the 20 that OS/2 needs.
MultitaskerAnswers plain_dos() {
  MultitaskerAnswers a;
  a.desqview_al = 0xFF;
  a.windows_al = 0x00;
  a.dos_major = 6;
  a.dos_minor = 22;
  return a;
}

TEST(MtDetect, ProbesInOrder) {
  struct Case {
    const char *what;
    MultitaskerAnswers answers;
    MtKind kind;
  };
  // Each case changes a fresh copy of the baseline, so just the fields it names differ from plain
  // DOS.
  auto with = [](auto change) {
    MultitaskerAnswers a = plain_dos();
    change(a);
    return a;
  };
  const Case cases[] = {
      {"DOS 6", plain_dos(), MT_NONE},
      {"DESQview", with([](auto &a) { a.desqview_al = 0x02; }), MT_DESQVIEW},
      {"DESQview and Windows", with([](auto &a) {
         // Both probes would succeed here, so the expected kind depends on DESQview being asked
         // first.
         a.desqview_al = 0x02;
         a.windows_al = 0x03;
       }),
       MT_DESQVIEW},
      {"Windows 3", with([](auto &a) { a.windows_al = 0x03; }), MT_WINDOWS},
      {"Windows FFh", with([](auto &a) { a.windows_al = 0xFF; }), MT_WINDOWS},
      {"Windows/386 2.x 01h", with([](auto &a) { a.windows_al = 0x01; }), MT_NONE},
      {"Windows/386 2.x 02h", with([](auto &a) { a.windows_al = 0x02; }), MT_NONE},
      {"no Windows 80h", with([](auto &a) { a.windows_al = 0x80; }), MT_NONE},
      {"OS/2 20.00", with([](auto &a) {
         a.dos_major = 20;
         a.dos_minor = 0;
       }),
       MT_OS2_20},
      {"OS/2 20.10", with([](auto &a) {
         // Minor 10 is the lowest that counts as 2.1.
         a.dos_major = 20;
         a.dos_minor = 10;
       }),
       MT_OS2_21},
      {"OS/2 20.30", with([](auto &a) {
         a.dos_major = 20;
         a.dos_minor = 30;
       }),
       MT_OS2_21},
      {"OS/2 1.x box 10.10", with([](auto &a) {
         a.dos_major = 10;
         a.dos_minor = 10;
       }),
       MT_NONE},
  };
  for (const Case &c : cases) {
    // The detected kind is kept inside the kit, so a new rig stops one case from leaking into the
    // next.
    KitRig rig;
    rig.m->multitasker->set_answers(c.answers);
    EXPECT_EQ(rig.kit.multitasker().mt_detect(), c.kind) << c.what;
    EXPECT_EQ(rig.kit.multitasker().mt_kind(), c.kind) << c.what;
  }
}

TEST(MtRelease, EachKindGivesItsSliceItsOwnWay) {
  KitRig none;
  none.m->multitasker->set_answers(plain_dos());
  none.kit.multitasker().mt_detect();
  // Read after detection, so only the release could move the clock.
  const std::int64_t before = none.m->clock->monotonic_ms();
  none.kit.multitasker().mt_release();
  EXPECT_EQ(none.m->multitasker->ticks_given(), 0);
  EXPECT_EQ(none.m->clock->monotonic_ms(), before);

  KitRig dv;
  MultitaskerAnswers a = plain_dos();
  a.desqview_al = 0x02;
  dv.m->multitasker->set_answers(a);
  dv.kit.multitasker().mt_detect();
  dv.kit.multitasker().mt_release();
  EXPECT_EQ(dv.m->multitasker->desqview_critical_enters(), 1);
  EXPECT_EQ(dv.m->multitasker->desqview_pauses(), 1);
  EXPECT_EQ(dv.m->multitasker->desqview_critical_leaves(), 1);
  // Three calls go out, but only the pause costs a tick.
  EXPECT_EQ(dv.m->multitasker->ticks_given(), 1);

  // One minor version on each side of the split at 10: 0 uses the Windows release, 30 the OS/2
  // idle call.
  for (const std::uint8_t minor : {std::uint8_t{0}, std::uint8_t{30}}) {
    KitRig os2;
    a = plain_dos();
    a.dos_major = 20;
    a.dos_minor = minor;
    os2.m->multitasker->set_answers(a);
    os2.kit.multitasker().mt_detect();
    os2.kit.multitasker().mt_release();
    EXPECT_EQ(os2.m->multitasker->windows_releases(), minor < 10 ? 1 : 0);
    EXPECT_EQ(os2.m->multitasker->os2_idles(), minor < 10 ? 0 : 1);
  }

  KitRig win;  // the host's own answer
  EXPECT_EQ(win.kit.multitasker().mt_detect(), MT_WINDOWS);
  const std::int64_t t0 = win.m->clock->monotonic_ms();
  win.kit.multitasker().mt_release();
  EXPECT_EQ(win.m->multitasker->windows_releases(), 1);
  EXPECT_EQ(win.m->clock->monotonic_ms() - t0, 55);  // one tick given away
}

}  // namespace
}  // namespace satchel::doorkit
