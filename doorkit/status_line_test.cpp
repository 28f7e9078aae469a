/*
 * Checks the status line by reading cells back from the screen, and the sysop's keys by queueing
 * key codes and calling door_local_key. A key that is served gives 0, and its effect is then
 * looked for in the rows, the caller's time limit, the exit code or a call counter. Each key must
 * be queued before the call that fetches it. Time comes from the rig's clock, which a test moves
 * on by hand, so the minutes shown are exact.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using testing::KitRig;

// The name, level and title set here are what the layout test expects in the rows. The baud rate
// and time limit keep the rig's own values, which show as (LOCAL) and 60 minutes.
struct StatusRig : KitRig {
  StatusRig() {
    start_now();
    kit.multitasker().mt_detect();
    testing::edit_info(kit, [&](DoorInfo &d) {
      std::strcpy(d.user_name, "MARY ANN SMITH");
      d.security = 20;
    });
    kit.set_title("Satchel 8.1");
  }
};

TEST(StatusLine, NormalLayoutCells) {
  StatusRig rig;
  // A position away from the status rows, so that the checks at the end can tell a restored cursor
  // from one left after the last write.
  rig.screen.scr_gotorc(7, 9);
  rig.kit.status().door_status_line();
  // The row strings count from 0 and the screen from 1, so column 35 is index 34.
  const std::string r24 = rig.row(24);
  const std::string r25 = rig.row(25);
  EXPECT_EQ(r24.substr(1, 14), "MARY ANN SMITH");
  EXPECT_EQ(r24.substr(34, 11), "Satchel 8.1");  // 40 - 11 / 2 = column 35
  EXPECT_EQ(r24.substr(65, 14), "Time On  :   0");
  EXPECT_EQ(r25.substr(1, 18), "Security Level: 20");
  EXPECT_EQ(r25.substr(32, 15), "[HOME] For Help");
  EXPECT_EQ(r25.substr(51, 7), "(LOCAL)");  // 55 - 7 / 2 = column 52
  EXPECT_EQ(r25.substr(65, 14), "Time Left:  60");
  // All 80 cells are checked, not just those with text, because the fill must colour the gaps too.
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(rig.attr(24, col), 0x70);
    EXPECT_EQ(rig.attr(25, col), 0x70);
  }
  EXPECT_EQ(r24[0], ' ');
  EXPECT_EQ(r25[79], ' ');
  // The cursor is back where it was, and shown.
  EXPECT_EQ(rig.cursor_row(), 7);
  EXPECT_EQ(rig.cursor_col(), 9);
  EXPECT_EQ(rig.screen.scr_cursor_visible(), 1);
}

TEST(StatusLine, ConnectRateCentredOnColumnFiftyFive) {
  struct Case {
    std::int32_t baud;
    const char *text;
    int column;
  };
  // Half the length is rounded down: "(19200)" has 7 characters and starts at 55 - 3 = 52,
  // "(2400)" has 6 and also starts at 52, "(300)" at 55 - 2 = 53 and "(115200)" at 55 - 4 = 51.
  for (const Case &c : {Case{19200, "(19200)", 52}, Case{2400, "(2400)", 52}, Case{300, "(300)", 53},
                        Case{115200, "(115200)", 51}}) {
    StatusRig rig;
    testing::edit_info(rig.kit, [&](DoorInfo &d) { d.baud = c.baud; });
    rig.kit.status().door_status_line();
    EXPECT_EQ(rig.text(25, c.column, static_cast<int>(std::strlen(c.text))), c.text);
  }
}

TEST(StatusLine, HomeShowsTheKeySummaryAndBackWithFreshMinutes) {
  StatusRig rig;
  rig.kit.status().door_status_line();
  rig.m->scripted_keys->push(kKeyHome);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  EXPECT_EQ(rig.kit.status().help_shown(), 1);
  EXPECT_EQ(rig.text(24, 2, 19), "[F6] Take 5 Minutes");
  EXPECT_EQ(rig.text(24, 30, 21), "[ALT]+[D] Drop To DOS");
  EXPECT_EQ(rig.text(24, 65, 14), "[F9] Quit Door");
  EXPECT_EQ(rig.text(25, 2, 19), "[F7] Give 5 Minutes");
  EXPECT_EQ(rig.text(25, 30, 15), "[F10] Chat Mode");
  EXPECT_EQ(rig.row(24).find("MARY"), std::string::npos);

  // Two minutes pass while the key summary is up. The second Home redraws from the clock, giving 2
  // minutes on and 60 - 2 = 58 left.
  rig.clock().advance_ms(2 * 60 * 1000);
  rig.m->scripted_keys->push(kKeyHome);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  EXPECT_EQ(rig.kit.status().help_shown(), 0);
  EXPECT_EQ(rig.text(24, 66, 14), "Time On  :   2");
  EXPECT_EQ(rig.text(25, 66, 14), "Time Left:  58");
}

// Two F6 presses take 8 to 3 and then to -2, since the limit does not stop at zero. The F7 half
// uses a fresh rig, as the first has run out of time and ended: 60 + 5 = 65.
TEST(SysopKeys, TakeAndGiveFiveMinutes) {
  StatusRig rig;
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.time_limit = 8; });
  rig.m->scripted_keys->push(kKeyF6);
  rig.m->scripted_keys->push(kKeyF6);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  EXPECT_EQ(rig.kit.info().time_limit, -2);
  EXPECT_EQ(rig.text(25, 66, 14), "Time Left:  -2");
  // The next wait ends the door.
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.door_getkey(); }), 0);
  EXPECT_NE(rig.row(2).find("Sorry, your time has expired!"), std::string::npos);

  StatusRig give;
  give.m->scripted_keys->push(kKeyF7);
  EXPECT_EQ(give.kit.status().door_local_key(), 0);
  EXPECT_EQ(give.kit.info().time_limit, 65);
  EXPECT_EQ(give.text(25, 66, 14), "Time Left:  65");
}

TEST(SysopKeys, F9QuitsAtOnce) {
  StatusRig rig;
  rig.m->scripted_keys->push(kKeyF9);
  EXPECT_EQ(rig.exit_code_of([&] { rig.kit.status().door_local_key(); }), 0);
  // F9 leaves nothing on the console.
  EXPECT_EQ(rig.m->console_log, "");
}

TEST(SysopKeys, ShellAndChatKeysCallTheirFunctions) {
  StatusRig rig;
  int shells = 0;
  int chats = 0;
  // The kit installs its shell and chat; without them the keys are still
  // taken.
  EXPECT_TRUE(rig.kit.status().dos_shell_key());
  EXPECT_TRUE(rig.kit.status().chat_key());
  // With no function set, both keys must still give 0 and not reach the caller as key codes.
  rig.kit.status().set_dos_shell_key(nullptr);
  rig.kit.status().set_chat_key(nullptr);
  rig.m->scripted_keys->push(kKeyAltD);
  rig.m->scripted_keys->push(kKeyF10);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  rig.kit.status().set_dos_shell_key([&] { ++shells; });
  rig.kit.status().set_chat_key([&] { ++chats; });
  rig.m->scripted_keys->push(kKeyAltD);
  rig.m->scripted_keys->push(kKeyF10);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  EXPECT_EQ(rig.kit.status().door_local_key(), 0);
  // F10 during a chat does nothing: once the kit's chat waits for a key,
  // the sysop presses F10, then Esc ends the chat.
  bool pressed = false;
  // The old idle function is copied before it is replaced, so the new one can still run it first.
  const auto idle = rig.m->idle;
  rig.m->idle = [&, idle] {
    if (idle) {
      idle();
    }
    // The idle function may run many times during the chat; the flag lets the two keys in only
    // once.
    if (!pressed) {
      pressed = true;
      rig.m->scripted_keys->push(kKeyF10);
      // F10 is fetched here, before Esc is queued, so the chat is left with Esc alone. The chat
      // counter stays at 1, from the press before the chat.
      EXPECT_EQ(rig.kit.status().door_local_key(), 0);
      rig.m->scripted_keys->push(27);
    }
  };
  rig.kit.chat().door_chat();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(shells, 1);
  EXPECT_EQ(chats, 1);
}

TEST(SysopKeys, OtherKeysPassThrough) {
  StatusRig rig;
  // The first four are plain characters below 256. The others are extended codes without a case of
  // their own, among them 322, between F7 and F9, and 328, just above Home.
  for (const int key : std::initializer_list<int>{'a', 'Z', 13, 27, 315, 322, 328, 256 + 0x85}) {
    rig.m->scripted_keys->push(key);
    EXPECT_EQ(rig.kit.status().door_local_key(), key);
  }
}

}  // namespace
}  // namespace satchel::doorkit
