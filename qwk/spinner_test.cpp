/*
 * Runs the spinner on a remote line and compares the exact bytes sent, with colour sequences and
 * without. Each test sets the ANSI switch first, since it decides whether colour changes appear in
 * those bytes.
 */
#include "qwk/spinner.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/qwk_extras.h"

namespace satchel::qwk {
namespace {

using testing::ExtrasRig;

// ANSI sequences of PC attributes, worked out by hand: light green (10) is
// bold green (32) on black (40); white (15) is bold white (37) on black.
const std::string kLightGreen = "\x1b[0;1;32;40m";
const std::string kWhite = "\x1b[0;1;37;40m";

TEST(Spinner, TurnsThroughItsFourCharactersAndPutsTheColoursBack) {
  ExtrasRig r;
  r.load();
  auto &line = r.kit.go_remote();
  doorkit::testing::edit_info(r.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 1; });
  r.kit.kit.door_set_color(10, 0);
  // Drops what setting the starting colour sent, so the comparison begins with the spinner.
  line.sent.clear();

  spinner_start(*r.ctx);
  // Five steps go once round the four characters and one further, which shows the wrap from '\' to
  // '|'.
  for (int i = 0; i < 5; ++i) {
    spinner_step(*r.ctx);
  }
  spinner_stop(*r.ctx);

  EXPECT_EQ(line.sent, kWhite + "|" + "\b/" + "\b-" + "\b\\" + "\b|" + "\b/" + "\b \b" + kLightGreen);
  EXPECT_FALSE(r.ctx->spinner_running);
  EXPECT_EQ(r.kit.kit.door_get_fg(), 10);
  EXPECT_EQ(r.kit.kit.door_get_bg(), 0);
}

TEST(Spinner, StartWhileRunningAndStepOrStopWhileStoppedDoNothing) {
  ExtrasRig r;
  r.load();
  auto &line = r.kit.go_remote();
  doorkit::testing::edit_info(r.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 0; });

  spinner_step(*r.ctx);
  spinner_stop(*r.ctx);
  EXPECT_EQ(line.sent, "");

  spinner_start(*r.ctx);
  spinner_step(*r.ctx);
  spinner_start(*r.ctx);  // already running: no second '|', the turn goes on
  spinner_step(*r.ctx);
  spinner_stop(*r.ctx);
  spinner_stop(*r.ctx);
  // The second start leaves the position alone: the step after it shows '-', not '/' again.
  EXPECT_EQ(line.sent, std::string("|") + "\b/" + "\b-" + "\b \b");
}

TEST(Spinner, AStartAfterAStopBeginsTheTurnAgain) {
  ExtrasRig r;
  r.load();
  auto &line = r.kit.go_remote();
  doorkit::testing::edit_info(r.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 0; });
  spinner_start(*r.ctx);
  spinner_step(*r.ctx);
  spinner_stop(*r.ctx);
  // Leaves only the second run to compare. Had the position been kept, its first step would show
  // '-'.
  line.sent.clear();
  spinner_start(*r.ctx);
  spinner_step(*r.ctx);
  EXPECT_EQ(line.sent, std::string("|") + "\b/");
}

}  // namespace
}  // namespace satchel::qwk
