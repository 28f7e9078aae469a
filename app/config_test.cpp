// SATCH<node>.CFG: its lines into the configuration, the trimming and the
// packet ID's cut, decimal lines, and the message for each missing line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/app_support.h"

namespace satchel::app {
namespace {

// The application in a scratch start directory (made current).
struct ConfigRig {
  // The body runs after the members are built, so cwd holds the directory the test began in. The
  // change of directory matters because read_config is tested with a file that lies in the scratch
  // directory.
  ConfigRig() : cwd(std::filesystem::current_path()) { std::filesystem::current_path(dir.path()); }
  // Goes back before the members are destroyed, so the scratch directory is no longer the current
  // one when dir goes.
  ~ConfigRig() { std::filesystem::current_path(cwd); }
  // Writes the configuration under the given name, runs read_config and returns the exit code. A
  // failure in read_config ends the program with its own code; a normal return reaches the throw
  // below, so -2 stands for "the file was accepted".
  int read(const std::string &bytes, const char *name = "SATCH1.CFG") {
    dir.write(name, bytes);
    return rig.exit_code_of([&] {
      app.read_config();
      throw platform::ProgramExit{-2};  // returned normally
    });
  }
  doorkit::testing::TempDir dir;
  std::filesystem::path cwd;
  doorkit::testing::KitRig rig;
  programs::SpawnKit spawn{*rig.m};
  // Declared after rig and spawn because the application keeps references to both; they must be
  // built before it and outlive it.
  Application app{*rig.m, rig.kit, spawn};
};

std::vector<std::string> kit_lines() { return {"HARBOR", "C:\\BBS\\NODE1", "x", "y", "0"}; }

std::string config(std::vector<std::string> ours) {
  std::string s;
  for (const std::string &l : kit_lines()) {
    s += l + "\r\n";
  }
  for (const std::string &l : ours) {
    s += l + "\r\n";
  }
  return s;
}

TEST(ReadConfig, LinesSixToElevenTrimmed) {
  ConfigRig r;
  EXPECT_EQ(r.read(config({"  C:\\BBS  ", "C:\\BBS\\NODE1 ", "  mybbs12345", "\tD:\\LOCAL", "300", "3000",
                           "never read"})),
            -2);
  EXPECT_STREQ(r.app.session().main_dir.c_str(), "C:\\BBS");
  EXPECT_STREQ(r.app.session().node_dir.c_str(), "C:\\BBS\\NODE1");
  // Cut to 8 bytes first, then trimmed: "  mybbs1" gives "mybbs1".
  EXPECT_STREQ(r.app.session().packet_id.c_str(), "mybbs1");
  // Only blanks are trimmed.
  EXPECT_STREQ(r.app.session().local_dir.c_str(), "\tD:\\LOCAL");
  EXPECT_EQ(r.app.session().max_per_conf, 300);
  EXPECT_EQ(r.app.session().max_per_packet, 3000);
}

struct NumberCase {
  const char *text;
  std::int32_t value;
};

class ConfigNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ConfigNumbers, ConvertedAsTheLibraryDoesIntoThirtyTwoBits) {
  ConfigRig r;
  ASSERT_EQ(r.read(config({"a", "b", "abc", "c", GetParam().text, "1"})), -2);
  EXPECT_STREQ(r.app.session().packet_id.c_str(), "abc");
  EXPECT_EQ(r.app.session().max_per_conf, GetParam().value);
}

// 32768 and 70000 would come out as -32768 and 4464 if a 16-bit number lay anywhere on the way.
// The smallest value is written as -2147483647 - 1 because 2147483648 by itself does not fit an
// int.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigNumbers,
                         ::testing::Values(NumberCase{"", 0}, NumberCase{"  42", 42},
                                           NumberCase{"-12abc", -12}, NumberCase{"+7", 7},
                                           NumberCase{"abc", 0}, NumberCase{"70000", 70000},
                                           NumberCase{"32768", 32768}, NumberCase{"100000", 100000},
                                           NumberCase{"2147483647", 2147483647},
                                           NumberCase{"-2147483648", -2147483647 - 1}));

// A number no 32-bit limit can hold stops the door with the line and the
// largest number allowed, whichever of the two limits it is on.
TEST(ReadConfig, ALimitBeyondThirtyTwoBitsIsRefused) {
  struct Case {
    std::vector<std::string> lines;
    const char *message;
  };
  // Both limits are tried one step or more outside the range. -2147483649 is one below the
  // smallest number and gets the same message, which names just the upper end.
  const Case cases[] = {
      {{"a", "b", "c", "d", "2147483648", "1"},
       "\nLine 10 of SATCH1.CFG is out of range: the largest number allowed is 2147483647\n\n"},
      {{"a", "b", "c", "d", "1", "99999999999"},
       "\nLine 11 of SATCH1.CFG is out of range: the largest number allowed is 2147483647\n\n"},
      {{"a", "b", "c", "d", "1", "-2147483649"},
       "\nLine 11 of SATCH1.CFG is out of range: the largest number allowed is 2147483647\n\n"},
  };
  for (const Case &c : cases) {
    // A new rig for each case starts with an empty console log, so the comparison sees this case's
    // message alone.
    ConfigRig r;
    EXPECT_EQ(r.read(config(c.lines)), 1);
    EXPECT_EQ(r.rig.m->console_log, c.message);
  }
}

struct MissingCase {
  int lines;  // of ours present
  const char *message;
};

class MissingLine : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingLine, StopsWithItsMessageOnTheConsole) {
  ConfigRig r;
  std::vector<std::string> ours = {"C:\\BBS", "C:\\BBS\\NODE1", "ID", "C:\\LOCAL", "10", "20"};
  // Cuts from the end, so the lines that remain are good ones and the first gap is what stops the
  // door.
  ours.resize(static_cast<std::size_t>(GetParam().lines));
  EXPECT_EQ(r.read(config(ours)), 1);
  EXPECT_EQ(r.rig.m->console_log, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MissingLine,
    ::testing::Values(MissingCase{0, "\nNo Harbor Main Directory in SATCH1.CFG\n\n"},
                      MissingCase{1, "\nNo Node Directory in SATCH1.CFG\n\n"},
                      MissingCase{2, "\nNo Satchel ID in SATCH1.CFG\n\n"},
                      MissingCase{3, "\nNo Local Directory in SATCH1.CFG\n\n"},
                      MissingCase{4, "\nNo Number of Messages per Conference in SATCH1.CFG\n\n"},
                      MissingCase{5, "\nNo Number of Messages per QWK Packet in SATCH1.CFG\n\n"}));

TEST(ReadConfig, AFileShorterThanTheKitsLinesMissesLineSix) {
  ConfigRig r;
  EXPECT_EQ(r.read("HARBOR\r\nC:\\BBS\r\n"), 1);
  EXPECT_EQ(r.rig.m->console_log, "\nNo Harbor Main Directory in SATCH1.CFG\n\n");
}

// An empty line differs from a missing one: the directories become empty texts and the limits 0,
// and the door goes on.
TEST(ReadConfig, AnEmptyLineIsPresent) {
  ConfigRig r;
  // Every line but the packet ID, which must name the packets.
  EXPECT_EQ(r.read(config({"", "", "ID", "", "", ""})), -2);
  EXPECT_STREQ(r.app.session().main_dir.c_str(), "");
  EXPECT_EQ(r.app.session().max_per_packet, 0);
}

// The node number comes from the door kit's information. With node 12 the SATCH1.CFG that was just
// written must not be taken in its place.
TEST(ReadConfig, TheFileIsNamedByTheNode) {
  ConfigRig r;
  doorkit::testing::edit_info(r.rig.kit, [&](doorkit::DoorInfo &d) { d.node = 12; });
  EXPECT_EQ(r.read(config({"a", "b", "c", "d", "1", "2"}), "SATCH1.CFG"), 1);
  EXPECT_EQ(r.rig.m->console_log, "\nUnable to find SATCH12.CFG\n\n");
  EXPECT_EQ(r.rig.m->exits.final_message(), "\nUnable to find SATCH12.CFG\n\n");
  r.rig.m->console_log.clear();
  // The file is now there in lower case and is found although the door's name for it is in
  // capitals. SATCH1.CFG still lies beside it from the first read.
  EXPECT_EQ(r.read(config({"a", "b", "c", "d", "1", "2"}), "satch12.cfg"), -2);
  EXPECT_STREQ(r.app.session().main_dir.c_str(), "a");
}

// In "- 5" the blank after the sign ends the number before a digit, which gives 0. The 26 nines
// must stay beyond 2^40 on their own side of zero: a wrapped value could land inside 32 bits and
// pass a range check.
TEST(DecimalValue, StopsAtTheFirstNonDigitAndNeverWraps) {
  EXPECT_EQ(decimal_value(" \t-5"), -5);
  EXPECT_EQ(decimal_value("12 34"), 12);
  EXPECT_EQ(decimal_value("- 5"), 0);
  EXPECT_EQ(decimal_value(""), 0);
  EXPECT_GT(decimal_value("99999999999999999999999999"), std::int64_t{1} << 40);
  EXPECT_LT(decimal_value("-99999999999999999999999999"), -(std::int64_t{1} << 40));
}

}  // namespace
}  // namespace satchel::app

namespace satchel::app {
namespace {

// A line of 80 characters is read whole (the next line stays the next
// line); a longer one stops the door naming the line and the limit, on the
// door kit's lines as on ours.
TEST(ReadConfig, ALineLongerThanEightyCharactersIsRefused) {
  // Three characters of drive and backslash and 77 more make exactly 80, the longest line allowed.
  const std::string d80 = "C:\\" + std::string(77, 'D');
  ASSERT_EQ(d80.size(), 80u);
  ConfigRig whole;
  EXPECT_EQ(whole.read(config({d80, d80, "ID", d80, "1", "2"})), -2);
  EXPECT_EQ(whole.app.session().main_dir, d80);
  EXPECT_EQ(whole.app.session().node_dir, d80);
  EXPECT_EQ(whole.app.session().local_dir, d80);
  EXPECT_EQ(whole.app.session().max_per_packet, 2);

  struct Case {
    int line;
    std::string text;
  };
  const Case cases[] = {{6, d80 + "X"}, {7, d80 + std::string(5000, 'X')}, {9, d80 + "X"}, {11, d80 + "1"}};
  for (const Case &c : cases) {
    std::vector<std::string> ours = {"C:\\BBS", "C:\\BBS\\NODE1", "ID", "C:\\LOCAL", "10", "20"};
    ours[static_cast<std::size_t>(c.line - 6)] = c.text;
    ConfigRig r;
    EXPECT_EQ(r.read(config(ours)), 1) << c.line;
    EXPECT_EQ(r.rig.m->console_log,
              "\nLine " + std::to_string(c.line) +
                  " of SATCH1.CFG is too long: the longest allowed is 80 characters\n\n");
  }
  ConfigRig kit_line;
  EXPECT_EQ(kit_line.read("HARBOR\r\n" + std::string(81, 'K') + "\r\nx\r\ny\r\n0\r\nC:\\BBS\r\n"), 1);
  EXPECT_EQ(kit_line.rig.m->console_log,
            "\nLine 2 of SATCH1.CFG is too long: the longest allowed is 80 characters\n\n");
}

// The packet ID, cut to 8 bytes and trimmed, must be a DOS base name that
// neither leaves the work directory nor breaks the archiver.
TEST(ReadConfig, APacketIdThatIsNoDosBaseNameIsRefused) {
  struct Case {
    std::string line;
    const char *id;  // nullptr: refused
  };
  // "  abcdefghijk" is cut to "  abcdef" and then trimmed to six letters. An empty or blank line
  // counts as present, so it is refused as an ID and not reported as missing. The literal with
  // byte 0x81 is split because B and E are hexadecimal digits and would otherwise join the escape.
  const Case cases[] = {
      {"MYBBS", "MYBBS"},
      {"my-bbs_1", "my-bbs_1"},
      {"  abcdefghijk", "abcdef"},
      {"../../X", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"A B*?", nullptr},
      {"MY.BBS", nullptr},
      {"X/Y", nullptr},
      {"C:X", nullptr},
      {"$(rm)", nullptr},
      {"\x81"
       "BER",
       nullptr},
  };
  for (const Case &c : cases) {
    ConfigRig r;
    const int code = r.read(config({"C:\\BBS", "C:\\BBS\\NODE1", c.line, "C:\\LOCAL", "10", "20"}));
    if (c.id != nullptr) {
      EXPECT_EQ(code, -2) << c.line;
      EXPECT_EQ(r.app.session().packet_id, c.id);
    } else {
      EXPECT_EQ(code, 1) << c.line;
      EXPECT_EQ(r.rig.m->console_log,
                "\nLine 8 of SATCH1.CFG is not a packet ID: it must be 1 to 8 letters, digits, - or _\n\n");
    }
  }
}

}  // namespace
}  // namespace satchel::app
