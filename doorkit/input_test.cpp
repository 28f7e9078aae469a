/*
 * Checks the door's input loop, its time limits and its line editor by running them on a virtual
 * clock that idle passes move forward. A test sets up keys, caller bytes, carrier or the time
 * limit first, because door_getkey returns only with a key or by ending the program. It then
 * compares the exit code, the bytes sent to the caller, the screen rows and the clock reading with
 * what the limits predict.
 */
#include <gtest/gtest.h>

#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using testing::KitRig;

constexpr std::int64_t kSecond = 1000;

// Starts the time count on construction, so key times given to push_at and readings of now_ms can
// be compared with time on.
struct InputRig : KitRig {
  InputRig() {
    start_now();
    kit.multitasker().mt_detect();  // the test host answers as a multitasker: idle passes tick the clock
  }
  std::int64_t now_ms() { return m->clock->monotonic_ms(); }
  bool screen_shows(const std::string &needle) {
    for (int r = 1; r <= 25; ++r) {
      if (row(r).find(needle) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

TEST(DoorGetkey, ThreeStrikesOfInactivityEndTheDoor) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  const std::int64_t start = rig.now_ms();
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  const std::int64_t waited = rig.now_ms() - start;
  // A strike needs more than 60 whole seconds, so strikes fall at 61, 122 and 183 s; the
  // one-second pause after the message brings the exit to about 184 s.
  EXPECT_GE(waited, 183 * kSecond);
  EXPECT_LT(waited, 186 * kSecond);
  EXPECT_EQ(line.sent, "\x1b[0;1;33;40m\n\rKeyboard input time has expired!\n\r");
  EXPECT_TRUE(rig.screen_shows("Keyboard input time has expired!"));
  EXPECT_EQ(rig.m->exits.final_message(), "");
  // The only sleep is the pause after the last words; the wait itself passes through mt_release.
  EXPECT_EQ(static_cast<platform::VirtualClock &>(*rig.m->clock).slept_ms(), 1000);
}

TEST(DoorGetkey, ALocalCallerTimesOutToo) {
  InputRig rig;
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_TRUE(rig.screen_shows("Keyboard input time has expired!"));
  int yellow = 0;
  // Rows 24 and 25 hold the status line, so the search stops at 23. Attribute 0x0E is yellow on
  // black.
  for (int r = 1; r <= 23; ++r) {
    yellow += rig.row(r).find("Keyboard") != std::string::npos && rig.attr(r, 1) == 0x0E;
  }
  EXPECT_EQ(yellow, 1);
}

TEST(DoorGetkey, StatusLineRefreshesAtEachStrike) {
  InputRig rig;
  rig.m->scripted_keys->push_at(130 * kSecond, 'x');
  EXPECT_EQ(rig.kit.door_getkey(), 'x');
  EXPECT_EQ(rig.text(24, 66, 14), "Time On  :   2");  // redrawn at 61 s and 122 s
  EXPECT_EQ(rig.text(25, 66, 14), "Time Left:  58");
}

// Strikes are counted afresh in each door_getkey call. A gap of 175 s collects two of them, at 61
// and 122 s, and ends before the third at 183 s.
TEST(DoorGetkey, AKeyEveryThreeMinutesNeverTimesOut) {
  InputRig rig;
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.time_limit = 100; });
  for (int i = 1; i <= 6; ++i) {
    rig.m->scripted_keys->push_at(i * 175 * kSecond, 'a' + i);
    EXPECT_EQ(rig.kit.door_getkey(), 'a' + i);
  }
  EXPECT_GE(rig.now_ms(), 1050 * kSecond);
}

TEST(DoorGetkey, TimeUsedUpEndsTheDoorAtTheFirstWait) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.time_limit = 0; });
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_EQ(line.sent, "\x1b[0;1;33;40m\n\rSorry, your time has expired!\n\r");
  EXPECT_LT(rig.now_ms(), kSecond + 100);  // at once (plus the one-second pause)
}

// The limit is tested only inside the waiting loop, and input that is already there skips that
// loop.
TEST(DoorGetkey, TimeUsedUpStillReturnsInputAlreadyWaiting) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.time_limit = 0; });
  rig.m->scripted_keys->push('y');
  line.incoming.push_back('z');
  EXPECT_EQ(rig.kit.door_getkey(), 'y');  // the local key first
  EXPECT_EQ(rig.kit.door_getkey(), 'z');
  EXPECT_EQ(line.sent, "");
}

TEST(DoorGetkey, TheTimeLimitEndsALongWait) {
  InputRig rig;
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.time_limit = 2; });
  // Time on reaches 2 minutes at 120 s, which leaves 0 and ends the door; with the one-second
  // pause the clock stands near 121 s.
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_TRUE(rig.screen_shows("Sorry, your time has expired!"));
  EXPECT_GE(rig.now_ms(), 120 * kSecond);
  EXPECT_LT(rig.now_ms(), 122 * kSecond);  // before the second strike would come
}

TEST(DoorGetkey, CarrierLossEndsTheDoorSilently) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  // The check ahead of the waiting loop catches this one. It exits directly instead of through
  // timed_out, so no message is sent.
  line.carrier_for_checks = 0;
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_EQ(line.sent, "");

  InputRig later;
  testing::RecordingLine &line2 = later.go_remote();
  line2.carrier_for_checks = 100;  // drops in the middle of the wait
  EXPECT_EQ(later.exit_code_of([&] { later.kit.door_getkey(); }), 0);
  EXPECT_EQ(line2.sent, "");
  EXPECT_GT(later.now_ms(), 0);
}

TEST(DoorGetkey, ALocalCallerNeverAsksForCarrier) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  // A baud of 0 makes the caller local while the recording line stays in place to count carrier
  // checks.
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.baud = 0; });
  line.carrier_for_checks = 0;
  rig.m->scripted_keys->push_at(10 * kSecond, 'k');
  EXPECT_EQ(rig.kit.door_getkey(), 'k');
  EXPECT_EQ(line.carrier_checks, 0);
}

TEST(DoorGetkey, CallerBytesArriveAsTheyAre) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  // A 0 from the caller is returned as a byte; only a 0 from door_local_key means a sysop key was
  // served. 0xFE must not turn negative.
  line.incoming = {0xFE, 13, 0};
  EXPECT_EQ(rig.kit.door_getkey(), 0xFE);
  EXPECT_EQ(rig.kit.door_getkey(), 13);
  EXPECT_EQ(rig.kit.door_getkey(), 0);
}

TEST(DoorGetkey, SysopKeysAreServedAndTheWaitStartsAgain) {
  InputRig rig;
  rig.m->scripted_keys->push_at(30 * kSecond, kKeyF7);
  // Without the restart the third strike would come at 183 s; counted from F7 at 30 s it would
  // come at 213 s, after this key.
  rig.m->scripted_keys->push_at(200 * kSecond, 'a');  // more than 3 min after the start
  EXPECT_EQ(rig.kit.door_getkey(), 'a');              // but the F7 started a fresh count
  EXPECT_EQ(rig.kit.info().time_limit, 65);
}

TEST(DoorGetkey, PlainAndUnknownExtendedKeysReachTheApplication) {
  InputRig rig;
  rig.m->scripted_keys->push('q');
  rig.m->scripted_keys->push(315);  // F1
  rig.m->scripted_keys->push(328);  // Up
  EXPECT_EQ(rig.kit.door_getkey(), 'q');
  EXPECT_EQ(rig.kit.door_getkey(), 315);
  EXPECT_EQ(rig.kit.door_getkey(), 328);
}

TEST(DoorTimeOn, WrapsAtMidnight) {
  InputRig rig;
  // From 09:00:00 to 23:59:30.
  rig.clock().advance_ms((14 * 3600 + 59 * 60 + 30) * kSecond);
  // Restarting the count drops the 14:59:30 just advanced, so time on is 65 / 60 = 1 minute.
  rig.start_now();
  rig.clock().advance_ms(65 * kSecond);  // 00:00:35 the next day
  EXPECT_EQ(rig.m->clock->now().hour, 0);
  EXPECT_EQ(rig.kit.door_time_on(), 1);
  EXPECT_EQ(rig.kit.door_time_left(), 59);
}

// The host's time of day set back or forward an hour while the caller
// thinks (daylight saving ending or starting, a time correction): the wait
// ends with the caller's key, and time on and time left follow only the
// time that passed.
TEST(DoorGetkey, ClockStepsDuringAWaitChangeNeitherTimeOnNorTimeLeft) {
  // The steps cover an hour each way, a minute back, and 23 hours on, which takes 09:00 to 08:00
  // the next day.
  for (const std::int64_t step : {-3600 * kSecond, 3600 * kSecond, -60 * kSecond, 23 * 3600 * kSecond}) {
    InputRig rig;
    testing::RecordingLine &line = rig.go_remote();
    auto inner = rig.m->idle;
    bool stepped = false;
    rig.m->idle = [&] {
      // The earlier idle hook still runs on each pass, since it is what moves the clock; the step
      // is then made once, 20 s in.
      inner();
      if (!stepped && rig.now_ms() >= 20 * kSecond) {
        stepped = true;
        rig.clock().step_time_of_day_ms(step);
      }
    };
    rig.m->scripted_keys->push_at(130 * kSecond, 'x');
    int key = 0;
    // Catching the exit reports which step ended the door and lets the remaining steps run.
    try {
      key = rig.kit.door_getkey();
    } catch (const platform::ProgramExit &e) {
      ADD_FAILURE() << "the door ended with " << e.code << " after a step of " << step;
    }
    EXPECT_EQ(key, 'x') << step;
    EXPECT_TRUE(stepped);
    EXPECT_EQ(rig.kit.door_time_on(), 2) << step;
    EXPECT_EQ(rig.kit.door_time_left(), 58) << step;
    EXPECT_EQ(rig.text(24, 66, 14), "Time On  :   2") << step;
    EXPECT_EQ(rig.text(25, 66, 14), "Time Left:  58") << step;
    EXPECT_EQ(line.sent.find("expired"), std::string::npos) << step;
  }
}

// Midnight comes 30 s into the wait, before the first strike at 61 s.
TEST(DoorGetkey, InactivityCountsAcrossMidnight) {
  InputRig rig;
  rig.clock().advance_ms((14 * 3600 + 59 * 60 + 30) * kSecond);
  rig.start_now();
  const std::int64_t start = rig.now_ms();
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_TRUE(rig.screen_shows("Keyboard input time has expired!"));
  EXPECT_LT(rig.now_ms() - start, 186 * kSecond);
}

// 3 - 5 gives -2 with no floor at zero, which is why the limit checks ask for less than 1 and not
// for exactly 0.
TEST(DoorTimeLeft, CanGoNegative) {
  InputRig rig;
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.time_limit = 3; });
  rig.clock().advance_ms(5 * 60 * kSecond);
  EXPECT_EQ(rig.kit.door_time_on(), 5);
  EXPECT_EQ(rig.kit.door_time_left(), -2);
}

TEST(DoorKbhit, LocalOrRemoteWithoutTakingAnything) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  EXPECT_EQ(rig.kit.door_kbhit(), 0);
  line.incoming.push_back('r');
  EXPECT_EQ(rig.kit.door_kbhit(), 1);
  EXPECT_EQ(line.incoming.size(), 1u);
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.baud = 0; });  // a local caller's line is not looked at
  EXPECT_EQ(rig.kit.door_kbhit(), 0);
  rig.m->scripted_keys->push('l');
  EXPECT_EQ(rig.kit.door_kbhit(), 1);
  EXPECT_EQ(rig.kit.door_getkey(), 'l');
}

TEST(DoorGets, EditsEchoesAndStopsAtTheSize) {
  InputRig rig;
  testing::RecordingLine &line = rig.go_remote();
  // Four characters fit beside the NUL: E is dropped without an echo, the backspace removes D, and
  // F takes its place.
  rig.m->scripted_keys->type(std::string("\bABCDE\bF\r"));
  char buffer[5];
  EXPECT_STREQ(rig.kit.input().door_gets(buffer, 5), "ABCF");
  // Backspace on an empty line sends nothing; the fifth character is ignored.
  EXPECT_EQ(line.sent, "ABCD\b \bF\n\r");

  rig.m->scripted_keys->type("xy\r");
  char one[1] = {'z'};
  // With size 1 both letters are ignored, but the call still reads keys until the carriage return.
  EXPECT_STREQ(rig.kit.input().door_gets(one, 1), "");  // room for the NUL only
}

}  // namespace
}  // namespace satchel::doorkit
