// The sysop's chat and DOS shell, scripted from both sides: the sysop's
// keys on the scripted keyboard, the caller's bytes on a loop line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "doorkit/serial.h"
#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

constexpr int kEscKey = 27;

class ChatTest : public ::testing::Test {
 protected:
  ChatTest() {
    rig.start_now();
    kit.multitasker().mt_detect();  // key waits give their time slice away
    testing::edit_info(kit, [&](DoorInfo &d) {
      d.baud = 2400;
      d.com_port = 1;
    });
    kit.com_line().com_open(1);
    kit.com_line().com_set_params(2400, 8, 0, 1);
  }
  platform::LoopLine &caller() { return m.loop_line(1); }
  platform::ScriptedKeys &keys() { return *m.scripted_keys; }
  // The caller's bytes arrive once the clock has passed at_ms.
  void caller_types_at(std::int64_t at_ms, std::string bytes) {
    at(at_ms, [this, bytes] { caller().type(bytes); });
  }
  void at(std::int64_t at_ms, std::function<void()> action) {
    auto done = std::make_shared<bool>(false);
    auto base = m.idle;
    m.idle = [this, base, at_ms, action, done] {
      base();
      if (!*done && m.clock->monotonic_ms() >= at_ms) {
        *done = true;
        action();
      }
    };
  }
  void sysop_types_at(std::int64_t at_ms, const std::string &text) {
    for (const char c : text) {
      keys().push_at(at_ms, static_cast<unsigned char>(c));
    }
  }
  // The caller's screen before the chat: a menu in colour, the cursor
  // after the prompt.
  void draw_menu() {
    kit.door_set_color(10, 0);
    kit.door_puts("Main menu\n");
    kit.door_set_color(15, 0);
    kit.door_puts("Choice? ");
    caller().take_output();
  }
  std::string rows(int first, int last) const {
    std::string s;
    for (int r = first; r <= last; ++r) {
      s += rig.row(r) + "\n";
    }
    return s;
  }
  // The sysop presses F10 first; keys scripted after it follow in order.
  void press_f10() { keys().push(kKeyF10); }
  // Runs the chat inside a key wait; `last_key` ends the wait once the chat
  // is over.
  int chat_then(int last_key, std::int64_t last_at) {
    keys().push_at(last_at, last_key);
    return kit.door_getkey();
  }

  testing::KitRig rig;
  platform::Machine &m = *rig.m;
  DoorKit &kit = rig.kit;
};

TEST_F(ChatTest, SplitScreenChatFromBothSidesEndsWithThePreviousScreenRepainted) {
  draw_menu();
  press_f10();
  const std::string before = rows(1, 23);
  const std::uint8_t menu_attr = rig.attr(1, 1);
  std::string during_sysop;
  std::string during_caller;
  std::string during_bar;
  sysop_types_at(100, "Hi there");
  caller_types_at(500, "hello sysop\rsecond");
  sysop_types_at(1000, "\rBye");
  at(1500, [&] {
    during_sysop = rig.row(1) + "|" + rig.row(2);
    during_caller = rig.row(12) + "|" + rig.row(13);
    during_bar = rig.row(11);
  });
  keys().push_at(2000, kEscKey);
  EXPECT_EQ(chat_then('q', 2500), 'q');

  EXPECT_EQ(during_sysop.substr(0, 8), "Hi there");
  EXPECT_EQ(during_sysop.substr(81, 3), "Bye");
  EXPECT_EQ(during_caller.substr(0, 11), "hello sysop");
  EXPECT_EQ(during_caller.substr(81, 6), "second");
  EXPECT_EQ(during_bar.substr(0, 32), std::string(32, '\xCD'));
  EXPECT_EQ(during_bar.substr(32, 13), "[ Chat Mode ]");
  EXPECT_EQ(during_bar.substr(45), std::string(35, '\xCD'));

  // Both sides' text reached the caller in their colours, at their places.
  const std::string out = caller().take_output();
  const std::size_t hi = out.find("\x1b[0;1;37;40m\x1b[1;1HHi there");
  const std::size_t hello = out.find("\x1b[0;1;36;40m\x1b[12;1Hhello sysop");
  // The sysop's side comes back where it left off, then the new line.
  const std::size_t bye = out.find("\x1b[0;1;37;40m\x1b[1;9H\x1b[2;1HBye");
  ASSERT_NE(hi, std::string::npos) << out;
  ASSERT_NE(hello, std::string::npos) << out;
  ASSERT_NE(bye, std::string::npos) << out;
  EXPECT_LT(hi, hello);
  EXPECT_LT(hello, bye);

  // The end: the screen cleared, the old one painted back with its colours
  // and the cursor back after the prompt.
  const std::size_t clear = out.rfind("\x1b[2J");
  ASSERT_NE(clear, std::string::npos);
  const std::string repaint = out.substr(clear);
  EXPECT_EQ(repaint.find("\x1b[2J\x1b[0;1;32;40mMain menu"), 0U) << repaint.substr(0, 40);
  EXPECT_NE(repaint.find("\x1b[0;1;37;40mChoice? "), std::string::npos);
  EXPECT_TRUE(repaint.ends_with("\x1b[0;1;37;40m \b\x1b[2;9H"));
  EXPECT_EQ(rows(1, 23), before);
  EXPECT_EQ(rig.attr(1, 1), menu_attr);
  EXPECT_EQ(rig.cursor_row(), 2);
  EXPECT_EQ(rig.cursor_col(), 9);
  EXPECT_EQ(kit.chat().chat_active(), 0);
}

TEST_F(ChatTest, SplitWrapMovesTheLastWordOrOnlyTheNewCharacter) {
  struct Case {
    std::string line;
    int c;
    std::string carry;
    std::string cut;     // the line after the cut
    std::string output;  // what went to the caller
  };
  const std::string word79(79, 'x');
  const std::string hello = std::string(67, 'a') + " HELLO WORLD";
  const Case cases[] = {
      {word79, 'y', "y", word79, "\n\r"},
      {hello, 'X', "WORLDX", std::string(67, 'a') + " HELLO",
       [] {
         std::string s;
         for (int i = 0; i < 6; ++i) s += "\b \b";
         return s;
       }()},
      {hello, ' ', "", hello, ""},
  };
  for (const Case &c : cases) {
    char line[81];
    std::strcpy(line, c.line.c_str());
    char carry[82];
    caller().take_output();
    kit.chat().chat_split_wrap(line, carry, c.c);
    EXPECT_EQ(std::string(carry), c.carry);
    EXPECT_EQ(std::string(line), c.cut);
    EXPECT_EQ(caller().take_output(), c.output);
  }
}

TEST_F(ChatTest, TypingAcrossColumnEightyWrapsTheLastWord) {
  draw_menu();
  press_f10();
  sysop_types_at(100, std::string(79, 'a') + "b");
  sysop_types_at(200, "\r" + std::string(67, 'c') + " HELLO WORLDX");
  std::string row1, row2, row3, row4;
  at(1000, [&] {
    row1 = rig.row(1);
    row2 = rig.row(2);
    row3 = rig.row(3);
    row4 = rig.row(4);
  });
  keys().push_at(1500, kEscKey);
  chat_then('q', 2000);
  EXPECT_EQ(row1, std::string(79, 'a') + " ");
  EXPECT_EQ(row2.substr(0, 2), "b ");
  EXPECT_EQ(row3, std::string(67, 'c') + " HELLO" + std::string(7, ' '));
  EXPECT_EQ(row4.substr(0, 7), "WORLDX ");
}

TEST_F(ChatTest, TheEleventhSysopLineKeepsTheLastFourAtTheTop) {
  draw_menu();
  press_f10();
  std::string script;
  for (int n = 1; n <= 11; ++n) {
    script += "L" + std::to_string(n) + "\r";
  }
  sysop_types_at(100, script.substr(0, script.size() - 1));  // no CR after L11
  std::string half;
  at(1000, [&] { half = rows(1, 10); });
  keys().push_at(1500, kEscKey);
  chat_then('q', 2000);
  const auto row_of = [&](int r) { return half.substr(static_cast<std::size_t>((r - 1) * 81), 80); };
  EXPECT_EQ(row_of(1).substr(0, 3), "L7 ");
  EXPECT_EQ(row_of(4).substr(0, 4), "L10 ");
  EXPECT_EQ(row_of(5).substr(0, 4), "L11 ");
  EXPECT_EQ(row_of(6), std::string(80, ' '));
  EXPECT_EQ(row_of(10), std::string(80, ' '));
}

TEST_F(ChatTest, F10DuringAChatDoesNothingAndExtendedKeysAreNotText) {
  draw_menu();
  press_f10();
  int active_seen = 0;
  at(150, [&] { active_seen = kit.chat().chat_active(); });
  sysop_types_at(100, "a");
  keys().push_at(200, kKeyF10);
  keys().push_at(250, 256 + 0x48);  // up arrow
  sysop_types_at(300, "b");
  std::string row1;
  at(1000, [&] { row1 = rig.row(1); });
  keys().push_at(1500, kEscKey);
  chat_then('q', 2000);
  EXPECT_EQ(active_seen, 1);
  EXPECT_EQ(row1.substr(0, 3), "ab ");
  EXPECT_EQ(kit.chat().chat_active(), 0);
}

TEST_F(ChatTest, LineModeForATerminalThatDoesNotAnswerTheProbe) {
  testing::edit_info(kit, [&](DoorInfo &d) { d.ansi = 0; });
  draw_menu();
  press_f10();
  sysop_types_at(4000, "hi");
  caller_types_at(4500, "yo\r");
  keys().push_at(5000, kEscKey);
  EXPECT_EQ(chat_then('q', 6000), 'q');
  const std::string out = caller().take_output();
  EXPECT_EQ(out.find("\x1b[6n"), 0U) << "the probe went first";
  const std::string entered = "\n\rChat mode entered..........\n\r";
  const std::size_t at_entered = out.find(entered);
  ASSERT_NE(at_entered, std::string::npos) << out;
  const std::string talk = "hiyo\n\r\n\r\n\rChat mode ended..........\n\r";
  EXPECT_EQ(out.substr(at_entered + entered.size(), talk.size()), talk);
  EXPECT_EQ(out.find("\x1b[", 4), std::string::npos) << "no colour for a plain terminal";
  // The repaint runs up to the cell where the cursor was (row 2 column 9)
  // and ends with "\b \b".
  const std::string tail = out.substr(out.rfind('\x0C'));
  EXPECT_EQ(tail.substr(0, 11), "\x0CMain menu ");
  EXPECT_EQ(tail.substr(tail.size() - 12), "Choice?  \b \b");
  EXPECT_EQ(tail.size(), 1 + 80 + 9 + 3U);
  EXPECT_EQ(kit.chat().chat_active(), 0);
}

// The end of a chat gives both screens the colour they had: whether the
// caller's setting says ANSI or only the terminal's answer to the probe
// does, the local colour, the repainted cells and the last colour code sent
// to the caller are the remembered ones, and the caller's setting is kept.
TEST_F(ChatTest, TheChatEndsInTheRememberedColourHoweverAnsiWasFound) {
  struct Case {
    int ansi;
    bool answers;
    bool split;  // the split screen ran (else the line mode)
  };
  const Case cases[] = {{0, false, false}, {0, true, true}, {1, false, true}, {1, true, true}};
  for (const Case &c : cases) {
    testing::KitRig r;
    r.start_now();
    DoorKit &k = r.kit;
    k.multitasker().mt_detect();
    testing::edit_info(k, [&](DoorInfo &d) {
      d.baud = 2400;
      d.com_port = 1;
    });
    k.com_line().com_open(1);
    k.com_line().com_set_params(2400, 8, 0, 1);
    platform::LoopLine &line = r.m->loop_line(1);
    // The screen before the chat, drawn in colour; the colour left on is
    // 14 on 1 (yellow on blue).
    testing::edit_info(k, [&](DoorInfo &d) { d.ansi = 1; });
    k.door_set_color(10, 0);
    k.door_puts("Main menu\n");
    k.door_set_color(14, 1);
    k.door_puts("Choice? ");
    testing::edit_info(k, [&](DoorInfo &d) { d.ansi = static_cast<std::int16_t>(c.ansi); });
    line.take_output();
    std::string before;
    std::string before_attrs;
    // The repaint covers rows 1-23, row 23 up to column 78.
    for (int row = 1; row <= 23; ++row) {
      for (int col = 1; col <= (row == 23 ? 78 : 80); ++col) {
        before += static_cast<char>(r.ch(row, col));
        before_attrs += static_cast<char>(r.attr(row, col));
      }
    }
    auto seen = std::make_shared<std::string>();
    line.on_byte = [&line, seen, answers = c.answers](std::uint8_t b) {
      *seen += static_cast<char>(b);
      if (answers && seen->ends_with("\x1b[6n")) {
        line.type("\x1b[1;1R");
      }
    };
    // The caller types last, so the chat's own colour at the end is his
    // (11 on 0), not the remembered one.
    r.m->scripted_keys->push(kKeyF10);
    r.m->scripted_keys->push_at(4000, 'h');
    auto base = r.m->idle;
    bool typed = false;
    r.m->idle = [&] {
      base();
      if (!typed && r.m->clock->monotonic_ms() >= 4500) {
        typed = true;
        line.type("yo");
      }
    };
    r.m->scripted_keys->push_at(5000, kEscKey);
    r.m->scripted_keys->push_at(6000, 'q');
    EXPECT_EQ(k.door_getkey(), 'q');
    const std::string out = line.take_output();
    const std::string what = "ansi " + std::to_string(c.ansi) + (c.answers ? ", answering" : ", silent");

    EXPECT_EQ(out.find("\x1b[11;33H[") != std::string::npos, c.split) << what;
    EXPECT_EQ(k.info().ansi, c.ansi) << what;
    EXPECT_EQ(k.door_get_fg(), 14) << what;
    EXPECT_EQ(k.door_get_bg(), 1) << what;
    std::string after;
    std::string after_attrs;
    for (int row = 1; row <= 23; ++row) {
      for (int col = 1; col <= (row == 23 ? 78 : 80); ++col) {
        after += static_cast<char>(r.ch(row, col));
        after_attrs += static_cast<char>(r.attr(row, col));
      }
    }
    if (c.split) {
      EXPECT_EQ(after, before) << what;
      EXPECT_EQ(after_attrs, before_attrs) << what;
      // The last colour code the caller got: 14 on 1.
      const std::size_t last = out.rfind("\x1b[0;");
      ASSERT_NE(last, std::string::npos) << what;
      EXPECT_EQ(out.substr(last, out.find('m', last) + 1 - last), "\x1b[0;1;33;44m") << what;
    } else {
      // Line mode on a terminal without ANSI: no colour code at all after
      // the probe, and the local colour was never touched.
      EXPECT_EQ(out.find("\x1b[", 4), std::string::npos) << what;
    }
  }
}

TEST_F(ChatTest, CarrierLossInLineModeEndsTheDoor) {
  testing::edit_info(kit, [&](DoorInfo &d) { d.ansi = 0; });
  at(4000, [this] { caller().set_carrier(false); });
  keys().push(kKeyF10);
  EXPECT_EQ(rig.exit_code_of([&] { kit.door_getkey(); }), 0);
}

TEST_F(ChatTest, CarrierLossInTheSplitScreenChatEndsTheDoor) {
  // The caller hangs up four seconds into a split-screen chat; the sysop
  // would end the chat only a minute later. The door must end at the loss,
  // from inside the chat, not when the sysop's Esc returns to the key wait.
  testing::edit_info(kit, [&](DoorInfo &d) { d.ansi = 1; });  // the split screen
  draw_menu();
  at(4000, [this] { caller().set_carrier(false); });
  keys().push(kKeyF10);
  sysop_types_at(100, "Hello?");
  keys().push_at(60000, kEscKey);
  keys().push_at(61000, 'q');
  EXPECT_EQ(rig.exit_code_of([&] { kit.door_getkey(); }), 0);
  EXPECT_LT(m.clock->monotonic_ms(), 60000) << "the chat went on with nobody on the line";
  EXPECT_EQ(kit.chat().chat_active(), 1) << "the door ended inside the chat";
  EXPECT_NE(caller().take_output().find(" Chat Mode "), std::string::npos) << "the split screen was up";
}

TEST_F(ChatTest, DosShellRunsTheShellAndRepaintsTheCallersScreen) {
  draw_menu();
  const std::string before = rows(1, 23);
  const std::filesystem::path cwd = std::filesystem::current_path();
  bool blank_while_shell = false;
  std::string program;
  kit.set_spawn_hook([&](int flag, const char *prog, const char *const *argv) {
    program = std::string(prog) + "|" + argv[0] + "|" + (argv[1] == nullptr ? "end" : argv[1]);
    blank_while_shell = rig.row(3) == std::string(80, ' ') && rig.attr(25, 1) == 7 && flag == 0;
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    return 0;
  });
  keys().push(kKeyAltD);
  keys().push('q');
  EXPECT_EQ(kit.door_getkey(), 'q');
  EXPECT_EQ(program, "COMMAND.COM|COMMAND.COM|end");
  EXPECT_TRUE(blank_while_shell);
  EXPECT_NE(m.console_log.find("Type EXIT to return to the door.....\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::current_path(), cwd);

  const std::string out = caller().take_output();
  EXPECT_EQ(out.find("\x1b[0;1;33;40m\n\rYour sysop has dropped to DOS.....\n\r"), 0U) << out;
  EXPECT_EQ(out.find("Type EXIT"), std::string::npos) << "the local console only";
  const std::string repaint = out.substr(out.rfind("\x1b[2J"));
  EXPECT_EQ(repaint.find("\x1b[2J\x1b[0;1;32;40mMain menu"), 0U);
  EXPECT_TRUE(repaint.ends_with("\x1b[0;1;37;40m \b\x1b[2;9H"));
  EXPECT_EQ(rows(1, 23), before);
  EXPECT_EQ(rig.cursor_row(), 2);
  EXPECT_EQ(rig.cursor_col(), 9);
}

TEST_F(ChatTest, TheApplicationsShellRoutineComesFirst) {
  int hooks = 0;
  int spawns = 0;
  kit.set_shell_hook([&] { ++hooks; });
  kit.set_spawn_hook([&](int, const char *, const char *const *) { return ++spawns; });
  EXPECT_EQ(kit.chat().door_dos_shell(), 0);
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(spawns, 0);
}

}  // namespace
}  // namespace satchel::doorkit
