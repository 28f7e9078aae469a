// The caller's settings and the archiver menu on a sample BBS: what the
// menus show, toggles and the archiver choice written at once on a freshly
// read USERS.DAT record.
#include <gtest/gtest.h>

#include <string>

#include "testkit/app_support.h"

namespace satchel::app {
namespace {

using testing::AppRig;
using testing::ScriptLine;

// Builds one drawing of the menu, from the blank line that starts each round to the prompt. The
// values not passed in are those of the sample caller. The line end that settings_menu prints once
// before its loop is not included, so the tests put "\n\r" in front of the first menu, and they
// add the echoed key themselves.
std::string settings_menu_text(const char *welcome, const char *archiver, const char *kind = "QWK") {
  return std::string("\n\rUser Configuration Menu:\n\r\n\r") + "<W> Welcome Screen       " + welcome +
         "\n\r"
         "<G> Goodbye Screen       Yes\n\r"
         "<B> New Bulletins        Yes\n\r"
         "<F> New Files            Yes\n\r"
         "<N> Newsletter           Yes\n\r"
         "<U> Goodbye After Upload No\n\r"
         "<A> Archiver             " +
         archiver +
         "\n\r"
         "<K> Packet Kind          " +
         kind +
         "\n\r"
         "<Q> Quit To Main Menu    \n\r"
         "\n\r(0 used, 60 left) Command? ";
}

// As with the settings text, the line end printed once before archiver_menu's loop is left out and
// added where the text is compared.
constexpr const char *kArchiverMenu =
    "\n\rArchiver Configuration Menu:\n\r\n\r"
    "<Z> ZIP                  \n\r"
    "<L> LHA                  \n\r"
    "<J> ARJ                  \n\r"
    "<A> ARC                  \n\r"
    "<P> PAK                  \n\r"
    "<Q> Quit To Configuration Menu \n\r"
    "\n\r(0 used, 60 left) Command? ";

TEST(SettingsMenu, WelcomeTwiceIsAsItWasWithTwoWrites) {
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  // The file as it was before either toggle, from which the old message count is taken at the end.
  const std::string before = testing::read_file(a.mwork("USERS.DAT"));
  line.type("W\r");
  // Between the two toggles the BBS counts a message the caller posted on
  // another node: the second toggle reads the record again and keeps it.
  line.then([&] {
    // A separate store changes the record in the file while the session still holds the copy from
    // the first toggle. If the second toggle wrote that copy back, the added message would be
    // lost.
    store::DataStore other(a.app.files(), a.bbs.main_dir);
    other.store_load();
    store::UserRecord user = other.user_read(a.app.session().caller_recno);
    user.messages = static_cast<std::int16_t>(user.messages + 1);
    other.user_write(a.app.session().caller_recno, user);
    other.store_cleanup();
  });
  line.type("w\rQ\r");
  a.app.settings_menu();
  EXPECT_EQ(line.sent, "\n\r" + settings_menu_text("Yes", "ZIP") + "W\n\r\n\r" +
                           settings_menu_text("No", "ZIP") + "w\n\r\n\r" + settings_menu_text("Yes", "ZIP") +
                           "Q\n\r\n\r");
  const store::UserRecord after = a.user_record();
  // The setting went from 1 to 0 and back to 1.
  EXPECT_EQ(after.show_welcome, 1);
  store::UserRecord expected{};
  // Records in USERS.DAT follow one another without a header, so user n starts at (n - 1) times
  // the record size.
  std::memcpy(&expected, before.data() + static_cast<std::size_t>(a.bbs.caller_recno - 1) * sizeof expected,
              sizeof expected);
  EXPECT_EQ(after.messages, expected.messages + 1);
}

// `field` points to the member of the user record that `key` turns over; `stored` is its value
// beforehand and `after` the value expected once the key has been pressed.
struct ToggleCase {
  const char *name;
  char key;
  store::I16 store::UserRecord::*field;
  std::int16_t stored;
  std::int16_t after;
};

class Toggle : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(Toggle, StoresOneOrZero) {
  const ToggleCase &t = GetParam();
  AppRig a;
  a.start_up();
  store::UserRecord &caller = a.app.session().caller_record;
  caller = a.app.store().user_read(a.app.session().caller_recno);
  caller.*t.field = t.stored;
  a.app.store().user_write(a.app.session().caller_recno, caller);
  // Taken after the starting value has been written, so that the toggle alone can make the file
  // differ from it.
  const std::string before = testing::read_file(a.mwork("USERS.DAT"));
  ScriptLine &line = a.go_remote();
  line.type(std::string(1, t.key) + "\rQ\r");
  a.app.settings_menu();
  const store::UserRecord after = a.user_record();
  EXPECT_EQ(after.*t.field, t.after);
  // Nothing else of the file changed.
  std::string expected = before;
  // The place of the field in the file is the start of the caller's record plus the distance of
  // the field from the start of the structure.
  const std::size_t at = static_cast<std::size_t>(a.bbs.caller_recno - 1) * sizeof(store::UserRecord) +
                         static_cast<std::size_t>(reinterpret_cast<const char *>(&(after.*t.field)) -
                                                  reinterpret_cast<const char *>(&after));
  // The field is two bytes, low byte first. The high byte has to be cleared as well: a stored -1
  // fills both bytes and must end as 0.
  expected[at] = static_cast<char>(t.after);
  expected[at + 1] = 0;
  EXPECT_EQ(testing::read_file(a.mwork("USERS.DAT")), expected);
}

// Anything but 0 counts as on, so 5 and -1 both turn to 0 at the first press, and only 0 turns to
// 1.
INSTANTIATE_TEST_SUITE_P(
    Keys, Toggle,
    ::testing::Values(
        ToggleCase{"WelcomeOff", 'W', &store::UserRecord::show_welcome, 1, 0},
        ToggleCase{"GoodbyeOn", 'G', &store::UserRecord::show_goodbye, 0, 1},
        ToggleCase{"BulletinsStoredAsFiveShownYesToggledOff", 'B', &store::UserRecord::get_bulletins, 5, 0},
        ToggleCase{"FilesOn", 'F', &store::UserRecord::get_new_files, 0, 1},
        ToggleCase{"NewsletterNegativeIsOn", 'N', &store::UserRecord::get_newsletter, -1, 0},
        ToggleCase{"GoodbyeAfterUploadOn", 'U', &store::UserRecord::goodbye_after_upload, 0, 1}),
    [](const ::testing::TestParamInfo<ToggleCase> &p) { return std::string(p.param.name); });

TEST(SettingsMenu, AStoredFiveIsShownAsYes) {
  AppRig a;
  a.start_up();
  store::UserRecord &caller = a.app.session().caller_record;
  caller = a.app.store().user_read(a.app.session().caller_recno);
  // Set in the session alone and not written: the menu draws from the session's record and reads
  // nothing from the file before it is first shown.
  caller.show_welcome = 5;
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  line.type("Q\r");
  a.app.settings_menu();
  EXPECT_EQ(line.sent, "\n\r" + settings_menu_text("Yes", "ZIP") + "Q\n\r\n\r");
}

TEST(ArchiverMenu, AChoiceReturnsStraightToTheSettingsWhichShowTheNewName) {
  AppRig a;
  a.start_up();
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  // J stores the choice and leaves the archiver menu by itself, so the one Q that follows ends the
  // settings menu.
  line.type("A\rJ\rQ\r");
  a.app.settings_menu();
  EXPECT_EQ(line.sent, "\n\r" + settings_menu_text("Yes", "ZIP") + "A\n\r\n\r" + "\n\r" + kArchiverMenu +
                           "J\n\r\n\r" + settings_menu_text("Yes", "ARJ") + "Q\n\r\n\r");
  // ARJ is number 2, counting from ZIP as 0.
  EXPECT_EQ(a.user_record().archiver, 2);
}

// The packet kind lives in the door's own user file, not in USERS.DAT:
// K turns it over on the caller's record there, which the next call's
// start-up reads back; the host's user file stays byte for byte.
TEST(SettingsMenu, PacketKindTurnsOverInTheDoorsOwnFileAndTheNextCallStartsWithIt) {
  AppRig a;
  a.start_up();
  EXPECT_EQ(a.app.session().packet_kind, store::PacketKind::qwk);
  const std::string users = testing::read_file(a.mwork("USERS.DAT"));
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  // The caller has no record in the door's file yet and so counts as plain QWK; K therefore turns
  // him to QWKE.
  line.type("K\rQ\r");
  a.app.settings_menu();
  EXPECT_EQ(line.sent, "\n\r" + settings_menu_text("Yes", "ZIP") + "K\n\r\n\r" +
                           settings_menu_text("Yes", "ZIP", "QWKE") + "Q\n\r\n\r");
  EXPECT_EQ(testing::read_file(a.mwork("USERS.DAT")), users);
  // Record n of 32 bytes for user n: the records before it are zero (every
  // default), the caller's first word is 1.
  std::string expected(static_cast<std::size_t>(a.bbs.caller_recno) * 32, '\0');
  // The first word of the record holds the packet kind, 1 for QWKE, low byte first. The file ends
  // with the caller's record, as no later user has one.
  expected[static_cast<std::size_t>(a.bbs.caller_recno - 1) * 32] = '\x01';
  EXPECT_EQ(testing::read_file(a.bbs.main_dir + "/SATCHEL.USR"), expected);

  // A second press turns back from what the door's file now holds, and both that file's record and
  // the session must agree on the result.
  line.type("k\rQ\r");
  a.app.settings_menu();
  EXPECT_EQ(a.app.store().door_users().packet_kind(a.bbs.caller_recno), store::PacketKind::qwk);
  EXPECT_EQ(a.app.session().packet_kind, store::PacketKind::qwk);
}

TEST(SettingsMenu, StartUpTakesThePacketKindFromTheDoorsOwnFile) {
  AppRig a;
  std::string record(static_cast<std::size_t>(a.bbs.caller_recno) * 32, '\0');
  record[static_cast<std::size_t>(a.bbs.caller_recno - 1) * 32] = '\x01';
  // The file has to be in place before start_up, which is where the session takes its packet kind
  // from.
  testing::write_file(a.bbs.main_dir + "/SATCHEL.USR", record);
  a.start_up();
  EXPECT_EQ(a.app.session().packet_kind, store::PacketKind::qwke);
}

// `keys` is everything typed, and it must end the archiver menu by itself, since the test adds
// nothing to it.
struct ArchiverCase {
  const char *name;
  std::string keys;
  std::int16_t archiver;
};

class ArchiverChoice : public ::testing::TestWithParam<ArchiverCase> {};

TEST_P(ArchiverChoice, Stores) {
  const ArchiverCase &t = GetParam();
  AppRig a;
  a.start_up();
  store::UserRecord &caller = a.app.session().caller_record;
  caller = a.app.store().user_read(a.app.session().caller_recno);
  // Starting from 1 instead of ZIP's 0 lets the Zip case show a real change and the Quit case show
  // that nothing was stored.
  caller.archiver = 1;
  a.app.store().user_write(a.app.session().caller_recno, caller);
  ScriptLine &line = a.go_remote();
  line.type(t.keys);
  a.app.archiver_menu();
  EXPECT_EQ(a.user_record().archiver, t.archiver);
}

// Only the first letter of an answer counts, so "pak" chooses PAK. A means ARC here, although in
// the settings menu the same key opens this menu. X and an empty line choose nothing and the menu
// is drawn again until P is read.
INSTANTIATE_TEST_SUITE_P(
    Keys, ArchiverChoice,
    ::testing::Values(ArchiverCase{"Zip", "z\r", 0}, ArchiverCase{"Lha", "L\r", 1},
                      ArchiverCase{"Arj", "J\r", 2}, ArchiverCase{"AMeansArcHere", "A\r", 3},
                      ArchiverCase{"Pak", "pak\r", 4}, ArchiverCase{"QuitLeavesItUnchanged", "Q\r", 1},
                      ArchiverCase{"OtherKeysAskAgain", "X\r\rP\r", 4}),
    [](const ::testing::TestParamInfo<ArchiverCase> &p) { return std::string(p.param.name); });

TEST(SettingsMenu, AnArchiverNumberWithoutANameIsShownAsUnknown) {
  AppRig a;
  a.start_up();
  store::UserRecord &caller = a.app.session().caller_record;
  caller = a.app.store().user_read(a.app.session().caller_recno);
  // A number outside the table of names is checked before it is used as an index, and the menu
  // shows "Unknown" for it.
  caller.archiver = 9;
  ScriptLine &line = a.go_remote();
  a.rig.start_now();
  line.type("Q\r");
  a.app.settings_menu();
  EXPECT_EQ(line.sent, "\n\r" + settings_menu_text("Yes", "Unknown") + "Q\n\r\n\r");
}

}  // namespace
}  // namespace satchel::app
