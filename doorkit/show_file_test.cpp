/*
 * Checks the paged file display by comparing the exact characters that reach a recording line. A
 * test builds a rig, queues the keys it needs, shows a file of numbered lines and then counts
 * prompts, erasures and line feeds in what was sent. The keys go in before the call, because it
 * returns only once the file has ended, was stopped or could not be opened.
 */
#include <gtest/gtest.h>

#include "testkit/doorkit_support.h"

namespace satchel::doorkit {
namespace {

using testing::KitRig;
using testing::TempDir;

// This text is also the tail of kStopPrompt, so counting it in breakable output would find those
// prompts too.
const std::string kPrompt = "<N>onstop or <ENTER> for more? ";
const std::string kErase = "\r" + std::string(31, ' ') + "\r";
const std::string kStopPrompt = "<S>top, <N>onstop or <ENTER> for more? ";
const std::string kStopErase = "\r" + std::string(39, ' ') + "\r";

std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    s += "line " + std::to_string(i) + "\r\n";
  }
  return s;
}

std::size_t count(const std::string &hay, const std::string &needle) {
  std::size_t n = 0;
  // The search resumes one character after a hit, so overlapping matches count as well.
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

struct ShowRig : KitRig {
  ShowRig() {
    start_now();
    kit.multitasker().mt_detect();
    line = &go_remote();
  }
  std::string file(int lines) { return dir.write("SHOW.TXT", numbered_lines(lines)); }
  TempDir dir;
  // Points at the recorder that go_remote returns; the rig does not free it through this pointer.
  testing::RecordingLine *line;
};

TEST(DoorShowFile, APromptAfterTheTwentySecondLineFeedEvenAtTheEnd) {
  ShowRig rig;
  rig.m->scripted_keys->push(13);
  rig.kit.door_show_file(rig.file(22).c_str());
  EXPECT_EQ(count(rig.line->sent, kPrompt), 1u);
  EXPECT_EQ(rig.line->sent.substr(rig.line->sent.size() - kPrompt.size() - kErase.size()), kPrompt + kErase);
  EXPECT_EQ(rig.line->sent.substr(0, 8), "line 1\n\r");  // LF goes out as LF CR
}

TEST(DoorShowFile, TwentyOneLinesNeedNoPrompt) {
  ShowRig rig;
  rig.kit.door_show_file(rig.file(21).c_str());
  EXPECT_EQ(count(rig.line->sent, kPrompt), 0u);
  EXPECT_EQ(count(rig.line->sent, "\n\r"), 21u);
}

TEST(DoorShowFile, OnlyEnterAndNAnswerThePrompt) {
  ShowRig rig;
  rig.m->scripted_keys->type("xq\r");
  rig.m->scripted_keys->type("?n");  // lower-case n: non-stop from here on
  rig.kit.door_show_file(rig.file(100).c_str());
  EXPECT_EQ(count(rig.line->sent, kPrompt), 2u);
  EXPECT_EQ(count(rig.line->sent, kErase), 2u);
  EXPECT_EQ(count(rig.line->sent, "\n\r"), 100u);
  EXPECT_EQ(rig.m->scripted_keys->waiting(), 0u);
}

TEST(DoorShowFile, AMissingFileShowsNothing) {
  ShowRig rig;
  rig.kit.door_show_file((rig.dir.path() + "/NOPE.TXT").c_str());
  rig.kit.door_show_file_breakable((rig.dir.path() + "/NOPE.TXT").c_str());
  EXPECT_EQ(rig.line->sent, "");
}

TEST(DoorShowFileBreakable, ABlankStopsTheStreamAndResetsTheColour) {
  ShowRig rig;
  rig.kit.door_set_color(14, 0);
  // Drops whatever the colour change sent, so that the comparison below covers the file display
  // alone.
  rig.line->sent.clear();
  rig.m->scripted_keys->push(' ');
  rig.kit.door_show_file_breakable(rig.file(10).c_str());
  // The blank was seen after the first character.
  EXPECT_EQ(rig.line->sent, "l\n\r\x1b[0;37;40m");
  EXPECT_EQ(rig.kit.door_get_fg(), 7);
}

// At most one key is read after each character sent, so a and b are gone within the first line and
// none is left for later.
TEST(DoorShowFileBreakable, OtherKeysWhileStreamingAreLost) {
  ShowRig rig;
  rig.m->scripted_keys->type("ab");
  rig.kit.door_show_file_breakable(rig.file(5).c_str());
  EXPECT_EQ(count(rig.line->sent, "\n\r"), 5u);
  EXPECT_EQ(rig.m->scripted_keys->waiting(), 0u);
  EXPECT_FALSE(rig.kit.door_kbhit());
}

TEST(DoorShowFileBreakable, SAtThePromptStops) {
  ShowRig rig;
  // Keys must not be waiting while the text streams, or they are eaten.
  rig.m->scripted_keys->push_at(60 * 1000, 's');
  rig.kit.door_show_file_breakable(rig.file(50).c_str());
  EXPECT_EQ(count(rig.line->sent, kStopPrompt), 1u);
  // Stopping at the prompt sends nothing after the erasure, unlike the blank, which adds a line
  // feed and a colour change.
  EXPECT_EQ(rig.line->sent.substr(rig.line->sent.size() - kStopPrompt.size() - kStopErase.size()),
            kStopPrompt + kStopErase);
  EXPECT_EQ(count(rig.line->sent, "\n\r"), 22u);
}

TEST(DoorShowFileBreakable, EnterAndNAtThePrompt) {
  ShowRig rig;
  rig.m->scripted_keys->push_at(60 * 1000, 13);
  rig.m->scripted_keys->push_at(120 * 1000, 'N');
  rig.kit.door_show_file_breakable(rig.file(70).c_str());
  EXPECT_EQ(count(rig.line->sent, kStopPrompt), 2u);
  EXPECT_EQ(count(rig.line->sent, kStopErase), 2u);
  EXPECT_EQ(count(rig.line->sent, "\n\r"), 70u);
}

}  // namespace
}  // namespace satchel::doorkit
