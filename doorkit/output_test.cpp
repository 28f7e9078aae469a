/*
 * Checks the colour conversions, what the caller's line receives and what the local interpreter
 * draws. A KitRig supplies a kit with a simulated screen, and go_remote gives it an open line that
 * records the bytes sent, so a test can compare both sides of one call. The AnsiLocal tests feed
 * the interpreter directly and look at cells, attributes and the cursor. They place the cursor
 * first, because the results depend on where it starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using testing::KitRig;

TEST(AttrToAnsi, SequencesForAttributes) {
  struct Case {
    int attr;
    const char *sequence;
  };
  // 8Ch shows each part at once: the top bit gives 5, the bright bit gives 1, and PC colour 4 is
  // ANSI red, so 31.
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"}, {0x0E, "\x1b[0;1;33;40m"},   {0x0B, "\x1b[0;1;36;40m"},
      {0x71, "\x1b[0;34;47m"}, {0x8C, "\x1b[0;5;1;31;40m"}, {0x1E, "\x1b[0;1;33;44m"},
      {0x00, "\x1b[0;30;40m"}, {0x4F, "\x1b[0;1;37;41m"},
  };
  for (const Case &c : cases) {
    char buffer[16];
    EXPECT_STREQ(attr_to_ansi(c.attr, buffer), c.sequence) << c.attr;
  }
}

TEST(AnsiApplySgr, EachCode) {
  struct Case {
    int attr, code, result;
  };
  // The last row holds codes that must leave the attribute alone; 38 and 48 sit just past the two
  // colour ranges.
  const Case cases[] = {
      {0x1E, 0, 0x07},  {0x07, 1, 0x0F},  {0x07, 5, 0x87},  {0x8F, 31, 0x8C},
      {0x0F, 34, 0x09}, {0x8E, 44, 0x9E}, {0x1E, 40, 0x0E}, {0x07, 47, 0x77},
      {0x07, 7, 0x07},  {0x07, 38, 0x07}, {0x07, 48, 0x07}, {0x07, 99, 0x07},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Output::ansi_apply_sgr(c.attr, c.code), c.result) << c.attr << " " << c.code;
  }
}

TEST(AnsiParseInt, DigitsUpToTheFirstOther) {
  int v = -1;
  const char *text = "12;5H";
  EXPECT_EQ(Output::ansi_parse_int(text, &v), text + 2);
  EXPECT_EQ(v, 12);
  // Parsing starts on the ';', so the pointer stays put and v is overwritten with 0 instead of
  // keeping 12.
  EXPECT_EQ(Output::ansi_parse_int(text + 2, &v), text + 2);
  EXPECT_EQ(v, 0);
}

TEST(DoorPutc, RemoteGetsLineFeedAsLfCrAndTheScreenShowsBoth) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  rig.screen.scr_gotorc(1, 1);
  rig.kit.door_puts("A\nB");
  EXPECT_EQ(line.sent, "A\n\rB");
  EXPECT_EQ(rig.ch(1, 1), 'A');
  // Column 1 proves that the local line feed returned the carriage too; otherwise B would stand in
  // column 2.
  EXPECT_EQ(rig.ch(2, 1), 'B');
}

TEST(DoorPutc, ALocalCallerSendsNothing) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  // The port stays open and only the rate becomes 0, so this tests the baud half of remote().
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.baud = 0; });
  rig.kit.door_puts("hello\n");
  rig.kit.door_set_color(14, 0);
  rig.kit.door_clear_screen();
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(rig.text(24, 1, 1), " ");  // the status line was still redrawn
  EXPECT_EQ(rig.attr(24, 1), 0x70);
}

TEST(DoorPutc, ARateWithoutAnOpenPortStaysOffTheLine) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  // The opposite half: the rate is still set, but the port is closed.
  rig.kit.com_line().com_close();
  rig.kit.door_puts("x");
  EXPECT_FALSE(rig.kit.com_line().remote());
  EXPECT_EQ(line.sent, "");
}

TEST(DoorSetColor, SendsAndAppliesTheSameSequence) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  rig.kit.door_set_color(14, 0);
  EXPECT_EQ(line.sent, "\x1b[0;1;33;40m");
  // These values come from the local interpreter reading the sequence, not straight from the
  // arguments.
  EXPECT_EQ(rig.kit.door_get_fg(), 14);
  EXPECT_EQ(rig.kit.door_get_bg(), 0);
  rig.kit.door_set_color(1, 7);
  EXPECT_EQ(rig.kit.door_get_fg(), 1);
  EXPECT_EQ(rig.kit.door_get_bg(), 7);
}

TEST(DoorSetColor, WithoutAnsiNothingChangesAnywhere) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  testing::edit_info(rig.kit, [&](DoorInfo &d) { d.ansi = 0; });
  rig.kit.door_set_color(14, 0);
  rig.kit.output().door_gotoxy(5, 5);
  EXPECT_EQ(line.sent, "");
  // The foreground is still the starting 7, so the refused colour did not reach the local screen
  // either.
  EXPECT_EQ(rig.kit.door_get_fg(), 7);
  rig.kit.door_clear_screen();
  // A lone form feed also shows that the earlier colour and cursor calls sent nothing.
  EXPECT_EQ(line.sent, "\x0c");
}

TEST(DoorClearScreen, WithAnsiClearsTheTextAreaAndRedrawsTheStatusLine) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  testing::edit_info(rig.kit, [&](DoorInfo &d) { std::snprintf(d.user_name, sizeof d.user_name, "JOHN"); });
  rig.kit.door_puts("some text");
  rig.kit.door_clear_screen();
  // The comparison is exact, so it also proves that the redrawn status line is not sent to the
  // caller.
  EXPECT_EQ(line.sent, "some text\x1b[2J");
  EXPECT_EQ(rig.row(1), std::string(80, ' '));
  EXPECT_EQ(rig.text(24, 2, 4), "JOHN");
  EXPECT_EQ(rig.cursor_row(), 1);
  EXPECT_EQ(rig.cursor_col(), 1);
}

TEST(DoorGotoxy, ColumnFirstRowFirstOnTheWire) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  rig.kit.output().door_gotoxy(7, 12);
  EXPECT_EQ(line.sent, "\x1b[12;7H");
  EXPECT_EQ(rig.cursor_row(), 12);
  EXPECT_EQ(rig.cursor_col(), 7);
}

TEST(DoorPrintf, FormatsAndCutsAt1023Characters) {
  KitRig rig;
  testing::RecordingLine &line = rig.go_remote();
  EXPECT_EQ(rig.kit.door_printf("%d-%s", 42, "x"), 4);
  EXPECT_EQ(line.sent, "42-x");
  line.sent.clear();
  const std::string long_text(2000, 'q');
  // The return value is the count after cutting, not the 2000 characters asked for.
  EXPECT_EQ(rig.kit.door_printf("%s", long_text.c_str()), 1023);
  EXPECT_EQ(line.sent, std::string(1023, 'q'));
}

// ---- the local ANSI interpreter ------------------------------------------

struct Move {
  // Where the cursor starts, what is fed in, and where it must end.
  int from_row, from_col;
  const char *sequence;
  int row, col;
};

TEST(AnsiLocal, CursorMovesStayInTheTextArea) {
  // Besides clamping at the edges, the table covers sequences that must not move the cursor: a
  // lower-case f, a row with an empty column (ESC[5;H) and ESC[J. A missing number counts as 1 for
  // A to D, and ESC[H goes home.
  const Move moves[] = {
      {5, 5, "\x1b[99;99H", 23, 80}, {5, 5, "\x1b[0;0H", 1, 1},  {2, 7, "\x1b[5A", 1, 7},
      {5, 5, "\x1b[10;20H", 10, 20}, {5, 5, "\x1b[7H", 7, 1},    {5, 5, "\x1b[7f", 5, 5},
      {5, 5, "\x1b[H", 1, 1},        {5, 5, "\x1b[F", 1, 1},     {5, 5, "\x1b[3B", 8, 5},
      {22, 5, "\x1b[9B", 23, 5},     {5, 5, "\x1b[4C", 5, 9},    {5, 78, "\x1b[9C", 5, 80},
      {5, 5, "\x1b[2D", 5, 3},       {5, 3, "\x1b[9D", 5, 1},    {5, 5, "\x1b[A", 4, 5},
      {5, 5, "\x1b[B", 6, 5},        {5, 5, "\x1b[C", 5, 6},     {5, 5, "\x1b[D", 5, 4},
      {1, 1, "\x1b[A", 1, 1},        {23, 80, "\x1b[C", 23, 80}, {5, 5, "\x1b[5;H", 5, 5},
      {5, 5, "\x1b[5;3F", 5, 3},     {5, 5, "\x1b[J", 5, 5},
  };
  for (const Move &mv : moves) {
    KitRig rig;
    rig.screen.scr_gotorc(mv.from_row, mv.from_col);
    rig.kit.output().ansi_local_puts(mv.sequence);
    EXPECT_EQ(rig.cursor_row(), mv.row) << ::testing::PrintToString(std::string(mv.sequence));
    EXPECT_EQ(rig.cursor_col(), mv.col) << ::testing::PrintToString(std::string(mv.sequence));
  }
}

TEST(AnsiLocal, ClearScreenKeepsTheStatusRows) {
  KitRig rig;
  // Every cell gets a letter and an attribute that clearing would replace, so untouched rows are
  // easy to tell.
  rig.screen.scr_fill(1, 1, 25, 80, 'x', 0x70);
  rig.screen.scr_gotorc(10, 10);
  rig.kit.output().ansi_local_puts("\x1b[2J");
  EXPECT_EQ(rig.row(1), std::string(80, ' '));
  EXPECT_EQ(rig.row(23), std::string(80, ' '));
  EXPECT_EQ(rig.attr(23, 80), 0x07);
  EXPECT_EQ(rig.row(24), std::string(80, 'x'));
  EXPECT_EQ(rig.row(25), std::string(80, 'x'));
  EXPECT_EQ(rig.cursor_row(), 1);
  EXPECT_EQ(rig.cursor_col(), 1);
  rig.kit.output().ansi_local_puts("\x1b[1J");  // any other number does nothing
  EXPECT_EQ(rig.row(24), std::string(80, 'x'));
}

TEST(AnsiLocal, SemicolonFirstDropsTheSequenceAndTheRestIsText) {
  KitRig rig;
  rig.screen.scr_gotorc(3, 3);
  // The ';' ends the sequence, so "5H" is drawn at columns 3 and 4 and the cursor stops at 5.
  rig.kit.output().ansi_local_puts("\x1b[;5H");
  EXPECT_EQ(rig.text(3, 3, 2), "5H");
  EXPECT_EQ(rig.cursor_row(), 3);
  EXPECT_EQ(rig.cursor_col(), 5);
  // A private mode is dropped at the '?' the same way.
  rig.kit.output().ansi_local_puts("\x1b[?25h");
  EXPECT_EQ(rig.text(3, 3, 5), "5H25h");
}

TEST(AnsiLocal, ColoursFromSgr) {
  KitRig rig;
  rig.screen.scr_gotorc(1, 1);
  // C starts from 07h: 5 gives 87h, then 31 gives 84h. E starts from 07h again after D's reset: 32
  // gives 02h, 1 gives 0Ah, and 42 gives 2Ah, which is foreground 10 on background 2.
  rig.kit.output().ansi_local_puts("\x1b[1;33;44mA\x1b[0mB\x1b[5;31mC\x1b[1;mD\x1b[32;1;42mE");
  EXPECT_EQ(rig.attr(1, 1), 0x1E);
  EXPECT_EQ(rig.attr(1, 2), 0x07);
  EXPECT_EQ(rig.attr(1, 3), 0x84);
  EXPECT_EQ(rig.attr(1, 4), 0x07);  // "1;" ends with an empty number: 0
  EXPECT_EQ(rig.attr(1, 5), 0x2A);
  EXPECT_EQ(rig.text(1, 1, 5), "ABCDE");
  EXPECT_EQ(rig.kit.door_get_fg(), 10);
  EXPECT_EQ(rig.kit.door_get_bg(), 2);
}

TEST(AnsiLocal, EscapeFollowedByAnythingElseIsText) {
  KitRig rig;
  rig.screen.scr_gotorc(2, 1);
  // ESC X fills columns 1 and 2 and the first of the two ESCs column 3. The second starts ESC[1C,
  // which moves from column 4 to 5, where '!' is drawn.
  rig.kit.output().ansi_local_puts("\x1bX\x1b\x1b[1C!");
  EXPECT_EQ(rig.ch(2, 1), 27);  // drawn as the arrow glyph
  EXPECT_EQ(rig.ch(2, 2), 'X');
  EXPECT_EQ(rig.ch(2, 3), 27);   // first of two ESCs
  EXPECT_EQ(rig.ch(2, 5), '!');  // the second started ESC[1C
}

TEST(AnsiLocal, TabsStopEveryEightColumns) {
  struct Case {
    int from, to;
  };
  // Column 9 is itself a stop, yet a tab there still advances to 17. Column 73 has no later stop
  // on the row, so the spaces run on to column 1.
  for (const Case &c : {Case{1, 9}, Case{8, 9}, Case{9, 17}, Case{2, 9}, Case{73, 1}}) {
    KitRig rig;
    rig.screen.scr_gotorc(4, c.from);
    rig.kit.output().ansi_local_putc(9);
    EXPECT_EQ(rig.cursor_col(), c.to) << c.from;
  }
}

TEST(AnsiLocal, LineFeedOnRowTwentyThreeScrollsTheTextAreaOnly) {
  KitRig rig;
  rig.kit.status().door_status_line();
  rig.screen.scr_gotorc(1, 1);
  rig.kit.output().ansi_local_puts("first");
  rig.screen.scr_gotorc(2, 1);
  rig.kit.output().ansi_local_puts("second");
  rig.screen.scr_gotorc(23, 1);
  // The line feed scrolls rows 1-23 by one: "first" is lost, "second" reaches row 1 and "last" row
  // 22. The help text on row 25 must stay.
  rig.kit.output().ansi_local_puts("last\n");
  EXPECT_EQ(rig.text(1, 1, 6), "second");
  EXPECT_EQ(rig.text(22, 1, 4), "last");
  EXPECT_EQ(rig.row(23), std::string(80, ' '));
  EXPECT_EQ(rig.cursor_row(), 23);
  EXPECT_EQ(rig.cursor_col(), 1);
  EXPECT_EQ(rig.text(25, 33, 15), "[HOME] For Help");
}

TEST(AnsiLocal, ACursorBelowTheTextAreaIsRecovered) {
  KitRig rig;
  rig.screen.scr_gotorc(2, 1);
  rig.kit.output().ansi_local_puts("kept");
  rig.screen.scr_fill(24, 1, 25, 80, '#', 0x07);  // something scribbled on the status rows
  rig.screen.scr_gotorc(25, 40);
  // The recovery runs before the character is handled, so X is drawn on the freed row 23 and not
  // on the status line.
  rig.kit.output().ansi_local_putc('X');
  EXPECT_EQ(rig.text(1, 1, 4), "kept");  // rows 2-23 moved up
  EXPECT_EQ(rig.ch(23, 1), 'X');
  EXPECT_EQ(rig.cursor_row(), 23);
  EXPECT_EQ(rig.cursor_col(), 2);
  EXPECT_EQ(rig.text(25, 33, 15), "[HOME] For Help");
  EXPECT_EQ(rig.attr(24, 1), 0x70);
}

TEST(AnsiLocal, EraseLineSaveRestoreAndPositionReport) {
  KitRig rig;
  rig.screen.scr_gotorc(6, 1);
  rig.kit.output().ansi_local_puts("abcdefgh");
  rig.screen.scr_gotorc(6, 4);
  rig.kit.output().ansi_local_puts("\x1b[K");
  // The erase includes the cursor's own cell, so "d" in column 4 is gone while the cursor stays
  // there.
  EXPECT_EQ(rig.text(6, 1, 5), "abc  ");
  EXPECT_EQ(rig.cursor_col(), 4);
  rig.kit.output().ansi_local_puts("\x1b[s\x1b[20;30H\x1b[u");
  EXPECT_EQ(rig.cursor_row(), 6);
  EXPECT_EQ(rig.cursor_col(), 4);
  // The position saved above is still row 6, column 4, and ESC[6n puts the local cursor back
  // there. ESC[5n below leaves it on row 20.
  rig.kit.output().ansi_local_puts("\x1b[20;30H\x1b[6n");
  EXPECT_EQ(rig.cursor_row(), 6);
  rig.kit.output().ansi_local_puts("\x1b[20;30H\x1b[5n");
  EXPECT_EQ(rig.cursor_row(), 20);
  rig.kit.output().ansi_local_puts("\x1b[3K");  // a number with K: no local effect
  EXPECT_EQ(rig.text(6, 1, 3), "abc");
}

TEST(AnsiLocal, BackspaceFormFeedAndBell) {
  KitRig rig;
  rig.screen.scr_gotorc(3, 5);
  rig.kit.output().ansi_local_putc(8);
  EXPECT_EQ(rig.cursor_col(), 4);
  rig.kit.output().ansi_local_putc(127);
  EXPECT_EQ(rig.cursor_col(), 3);
  rig.kit.output().ansi_local_puts("zz");
  // A marker on the status row, to show that a form feed clears rows 1-23 only.
  rig.screen.scr_put_cell(24, 1, 'S', 0x70);
  rig.kit.output().ansi_local_putc(12);
  EXPECT_EQ(rig.row(3), std::string(80, ' '));
  EXPECT_EQ(rig.ch(24, 1), 'S');
  EXPECT_EQ(rig.cursor_row(), 1);
  rig.kit.output().ansi_local_putc(7);
  EXPECT_EQ(rig.m->console_log, "\a");
  EXPECT_EQ(rig.m->video->bells(), 1u);
  // The bell goes to the console and not through the screen, so the cursor doesn't move.
  EXPECT_EQ(rig.cursor_col(), 1);
}

TEST(AnsiLocal, AnOverlongSequenceIsDroppedAndTextResumes) {
  KitRig rig;
  rig.screen.scr_gotorc(4, 1);
  std::string seq = "\x1b[";
  // 300 digits split into 253 stored, 1 that triggers the drop and 46 drawn.
  seq += std::string(300, '1');
  rig.kit.output().ansi_local_puts(seq.c_str());
  rig.kit.output().ansi_local_puts("ok");
  // 253 digits fill the buffer, the next one finds it full and goes with the
  // dropped sequence; the other 46 and the text show as characters.
  EXPECT_EQ(rig.cursor_row(), 4);
  // The 46 digits and the two letters of "ok" fill columns 1-48.
  EXPECT_EQ(rig.cursor_col(), 49);
  const std::string shown = rig.row(4);
  EXPECT_EQ(shown.substr(0, 46), std::string(46, '1'));
  EXPECT_EQ(shown.substr(46, 3), "ok ");
}

}  // namespace
}  // namespace satchel::doorkit
