// The command line's editing rules, the menu line, the time line and the
// main menu's commands.
#include <gtest/gtest.h>

#include <string>

#include "testkit/app_support.h"

namespace satchel::app {
namespace {

using testing::AppRig;
using testing::ScriptLine;

// The application on a kit whose caller is remote on a scripted line; no
// host data is needed for the shared routines.
struct LineRig {
  // Makes the caller remote: the scripted line goes in before the port is opened, and a baud rate
  // and a COM port are set. ANSI is off so that the bytes sent hold plain text without colour
  // sequences.
  LineRig() {
    auto owned = std::make_unique<ScriptLine>();
    // Taken before the move, which leaves owned empty. The kit's COM line owns the object from
    // then on; line is just a view of it for the test.
    line = owned.get();
    rig.kit.com_line().set_line(std::move(owned));
    doorkit::testing::edit_info(rig.kit, [&](doorkit::DoorInfo &d) {
      d.baud = 2400;
      d.com_port = 1;
      d.ansi = 0;
    });
    rig.kit.com_line().com_open(1);
    rig.start_now();
  }
  doorkit::testing::KitRig rig;
  programs::SpawnKit spawn{*rig.m};
  // Built after rig and spawn, to which it keeps references.
  Application app{*rig.m, rig.kit, spawn};
  ScriptLine *line = nullptr;
};

// One editing rule: the keys typed, and both results they must have. The name becomes part of the
// test's name, so it holds letters only.
struct EditCase {
  const char *name;
  std::string keys;
  std::string line;  // command_line afterwards
  std::string echo;  // what the caller saw
};

class ReadCommand : public ::testing::TestWithParam<EditCase> {};

// Line and echo are checked apart because a key can be right in one and wrong in the other, such
// as a wiped character that stays on the caller's screen.
TEST_P(ReadCommand, EditsTheLineAndEchoes) {
  const EditCase &t = GetParam();
  LineRig r;
  r.line->type(t.keys);
  EXPECT_EQ(std::string(r.app.read_command()), t.line);
  EXPECT_EQ(r.line->sent, t.echo);
}

// A line feed reaches the caller as "\n\r". The echo keeps the typed case and blanks, because
// trimming and capitals come at Enter. In "OOPS" the second O empties the line and sends two
// rub-outs, then P and S start a new one. The literal with 0x8A is split because the a and b after
// it are hexadecimal digits and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadCommand,
    ::testing::Values(EditCase{"TrimmedAndUpperCased", "  q  \r", "Q", "  q  \n\r"},
                      EditCase{"WholeWordKept", "download\r", "DOWNLOAD", "download\n\r"},
                      EditCase{"BackspaceOnEmptyWritesNothing", "\b\bx\r", "X", "x\n\r"},
                      EditCase{"BackspaceRemovesTheLastCharacter", "ab\bc\r", "AC", "ab\b \bc\n\r"},
                      EditCase{"CtrlXAndLineFeedsIgnored", "a\x18\nb\r", "AB", "ab\n\r"},
                      EditCase{"OOAtTheStartIsCleared", "OO\r", "", "OO\b \b\b \b\n\r"},
                      EditCase{"OOPSCannotBeTypedFromAnEmptyLine", "OOPS\r", "PS", "OO\b \b\b \bPS\n\r"},
                      EditCase{"LowerCaseooIsNotCleared", "oo\r", "OO", "oo\n\r"},
                      EditCase{"XOOIsKept", "XOO\r", "XOO", "XOO\n\r"},
                      EditCase{"ByteEightAIsClearedAtOnce",
                               "\x8A"
                               "ab\r",
                               "AB", "\x8A\b \bab\n\r"},
                      EditCase{"ByteEightALaterStays", "a\x8A\r", "A\x8A", "a\x8A\n\r"},
                      EditCase{"EnterOnAnEmptyLine", "\r", "", "\n\r"}),
    [](const ::testing::TestParamInfo<EditCase> &p) { return std::string(p.param.name); });

// The buffer takes 255 characters and the NUL. Both z's come after the line is full, so they are
// dropped without an echo, while Enter still ends the line.
TEST(ReadCommandLength, TheTwoHundredFiftySixthCharacterIsNeitherStoredNorEchoed) {
  LineRig r;
  const std::string full(255, 'k');
  r.line->type(full + "zz\r");
  const std::string got = r.app.read_command();
  EXPECT_EQ(got, std::string(255, 'K'));
  EXPECT_EQ(r.line->sent, full + "\n\r");
  // Backspace still works on a full line, and then one more fits.
  r.line->take();
  // The backspace brings the length from 255 to 254, so q goes into the last place and the result
  // is 254 K's and Q.
  r.line->type(full + "\bq\r");
  EXPECT_EQ(std::string(r.app.read_command()), std::string(254, 'K') + "Q");
}

// No remote line is set up here; the keys come from the machine's scripted keyboard. Ctrl-X is
// ignored, OO is wiped, b is rubbed out, and the line feed before Enter is ignored too, which
// leaves "ac".
TEST(ReadCommandLocal, KeysFromTheLocalKeyboardFollowTheSameRules) {
  doorkit::testing::KitRig rig;
  rig.start_now();
  programs::SpawnKit spawn{*rig.m};
  Application app{*rig.m, rig.kit, spawn};
  rig.m->scripted_keys->type("\x18OOab\bc\n\r");
  EXPECT_EQ(std::string(app.read_command()), "AC");
  // Nothing is left waiting, so the ignored keys were taken from the keyboard as well.
  EXPECT_EQ(rig.m->scripted_keys->waiting(), 0u);
  // The echo on the local screen: the OO was wiped, the b rubbed out.
  EXPECT_EQ(rig.text(1, 1, 4), "ac  ");
}

// "Set Conference Queue" is exactly 20 characters, so one blank follows it. "Welcome Screen" has
// 14 and gets six more before the value. The third label has 35 and is sent whole, with its value
// one blank behind.
TEST(MenuItem, KeyLabelInTwentyColumnsAndValue) {
  LineRig r;
  r.app.menu_item('S', "Set Conference Queue");
  r.app.menu_item('W', "Welcome Screen", "Yes");
  r.app.menu_item('C', "Messages Addressed to \"All\" and You", "x");
  EXPECT_EQ(r.line->sent,
            "<S> Set Conference Queue \n\r"
            "<W> Welcome Screen       Yes\n\r"
            "<C> Messages Addressed to \"All\" and You x\n\r");
}

TEST(MenuItem, ColoursOfKeyLabelAndValue) {
  LineRig r;
  // LineRig turns ANSI off; without this no colour sequence would be sent.
  doorkit::testing::edit_info(r.rig.kit, [&](doorkit::DoorInfo &d) { d.ansi = 1; });
  r.app.menu_item('W', "Welcome Screen", "No");
  const std::string &s = r.line->sent;
  // yellow <, light green key, yellow >, light magenta label, white value
  const auto yellow = s.find("33;40m<");
  const auto green = s.find("32;40mW");
  const auto magenta = s.find("35;40m Welcome");
  const auto white = s.find("37;40mNo");
  // A text that is not found gives npos, the largest value, and a missing white would then pass
  // the order checks below.
  ASSERT_NE(yellow, std::string::npos) << s;
  ASSERT_NE(green, std::string::npos) << s;
  ASSERT_NE(magenta, std::string::npos) << s;
  ASSERT_NE(white, std::string::npos) << s;
  EXPECT_LT(yellow, green);
  EXPECT_LT(green, magenta);
  EXPECT_LT(magenta, white);
}

// The virtual clock moves only when the test moves it. After 5 minutes 30 seconds the line shows 5
// used and 55 left: the half minute appears in neither number.
TEST(ShowTime, MinutesUsedAndLeftOnTheVirtualClock) {
  LineRig r;
  doorkit::testing::edit_info(r.rig.kit, [&](doorkit::DoorInfo &d) { d.time_limit = 60; });
  r.app.show_time();
  EXPECT_EQ(r.line->take(), "(0 used, 60 left) ");
  r.rig.clock().advance_ms(5 * 60 * 1000 + 30 * 1000);
  r.app.show_time();
  EXPECT_EQ(r.line->take(), "(5 used, 55 left) ");
}

// ---- the main menu on a sample BBS ----

constexpr const char *kMainMenu =
    "\n\rHarbor Lights BBS's Satchel Menu:\n\r\n\r"
    "<S> Set Conference Queue \n\r"
    "<C> Configure Your Settings \n\r"
    "<D> Download a QWK Packet \n\r"
    "<U> Upload a REP Packet  \n\r"
    "<Q> Quit Satchel         \n\r"
    "<G> Goodbye              \n\r"
    "\n\r(0 used, 60 left) Command? ";

// The blanks are echoed as typed but trimmed before the command is chosen. Of the two line feeds
// at the end, one is sent at Enter and one by menu_command. Quit must leave DOORS.TMP byte for
// byte as it was.
TEST(MainMenu, BlanksAroundQQuitAndLeaveTheDoorsRecordAlone) {
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  const std::string doors = testing::read_file(a.doors_tmp());
  line.type("  q \r");
  EXPECT_EQ(a.exit_code_of([&] { a.app.main_menu(); }), 0);
  EXPECT_EQ(line.sent, std::string("\n\r") + kMainMenu + "  q \n\r\n\r");
  EXPECT_EQ(testing::read_file(a.doors_tmp()), doors);
}

TEST(MainMenu, GoodbyeSetsOnlyTheLogOffWord) {
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  const std::string before = testing::read_file(a.doors_tmp());
  // Checked first because the bytes at 34 and 35 are set by index below.
  ASSERT_EQ(before.size(), 256u);
  line.type("goodbye\r");
  EXPECT_EQ(a.exit_code_of([&] { a.app.main_menu(); }), 0);
  std::string expected = before;
  // The log-off word is 16 bits with the low byte first, so 1 is stored as 1 and 0. Comparing the
  // whole record proves that the other 254 bytes did not change.
  expected[34] = 1;
  expected[35] = 0;
  EXPECT_EQ(testing::read_file(a.doors_tmp()), expected);
}

// Three commands are read, so the menu appears three times. The empty one leaves just the two line
// feeds between the first menu and the second.
TEST(MainMenu, UnknownAndEmptyCommandsShowTheMenuAgain) {
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  line.type("\rZ\rQ\r");
  EXPECT_EQ(a.exit_code_of([&] { a.app.main_menu(); }), 0);
  EXPECT_EQ(line.sent,
            std::string("\n\r") + kMainMenu + "\n\r\n\r" + kMainMenu + "Z\n\r\n\r" + kMainMenu + "Q\n\r\n\r");
}

// What the upload hook returns, the caller's stored setting, and whether the two together must end
// the call.
struct UploadCase {
  const char *name;
  int imported;
  std::int16_t goodbye_after_upload;
  bool ends_call;
};

class UploadThenGoodbye : public ::testing::TestWithParam<UploadCase> {};

TEST_P(UploadThenGoodbye, EndsTheCallOnlyAfterAnImportWithTheSettingOn) {
  const UploadCase &t = GetParam();
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  store::UserRecord &caller = a.app.session().caller_record;
  caller = a.app.store().user_read(a.app.session().caller_recno);
  caller.goodbye_after_upload = t.goodbye_after_upload;
  // The setting has to be in the store: after an import the menu reads the record again, and a
  // change made only in the session would be lost.
  a.app.store().user_write(a.app.session().caller_recno, caller);
  int uploads = 0;
  // Starts at a value the menu does not pass, so the 0 checked below must come from the call
  // itself.
  int pre_received = -1;
  a.app.rep_receive = [&](int pre) {
    ++uploads;
    pre_received = pre;
    return t.imported;
  };
  // Q is there for the cases where the menu comes back; without it they would wait for a key.
  line.type("U\rQ\r");
  EXPECT_EQ(a.exit_code_of([&] { a.app.main_menu(); }), 0);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(pre_received, 0);
  const std::string doors = testing::read_file(a.doors_tmp());
  // The log-off word tells the two ends apart, since Goodbye and Quit both exit with 0.
  EXPECT_EQ(doors[34], t.ends_call ? 1 : 0);
  // After an upload that ends the call the Q was never read.
  EXPECT_EQ(line.incoming.size(), t.ends_call ? 2u : 0u);
}

// A stored 5 counts as on, because the menu tests for non-zero and not for 1. In the last case the
// setting is on, but a hook result of 0 leaves the caller in the menu.
INSTANTIATE_TEST_SUITE_P(Cases, UploadThenGoodbye,
                         ::testing::Values(UploadCase{"ImportedSettingOff", 1, 0, false},
                                           UploadCase{"ImportedSettingOn", 1, 1, true},
                                           UploadCase{"ImportedSettingStoredAsFive", 1, 5, true},
                                           UploadCase{"NothingImportedSettingOn", 0, 1, false}),
                         [](const ::testing::TestParamInfo<UploadCase> &p) {
                           return std::string(p.param.name);
                         });

// One letter and the whole word each run the hook once. The second build and the Q show that the
// menu goes on after a download.
TEST(MainMenu, DownloadRunsThePacketBuilderAndComesBack) {
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  int builds = 0;
  a.app.qwk_build_packet = [&] { ++builds; };
  line.type("d\rdownload\rQ\r");
  EXPECT_EQ(a.exit_code_of([&] { a.app.main_menu(); }), 0);
  EXPECT_EQ(builds, 2);
}

}  // namespace
}  // namespace satchel::app
