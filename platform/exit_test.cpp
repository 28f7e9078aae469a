/*
 * Checks the order and the single run of exit handlers, and how the program ends with and without
 * interception. The intercepted cases catch ProgramExit in the test itself, while the death tests
 * let a child process really exit.
 */
#include "platform/exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace satchel::platform {
namespace {

TEST(Exits, HandlersRunInReverseOrderOnceAndTheCodeIsKept) {
  Exits exits;
  exits.intercept(true);
  std::string order;
  exits.add([&] { order += 'a'; });
  exits.add([&] { order += 'b'; });
  exits.add([&] { order += 'c'; });
  try {
    exits.exit_program(7);
    FAIL() << "exit_program returned";
  } catch (const ProgramExit &e) {
    EXPECT_EQ(e.code, 7);
  }
  EXPECT_EQ(order, "cba");
  // The first end already emptied the handler list, so this one only throws and the order stays
  // "cba".
  EXPECT_THROW(exits.exit_program(0), ProgramExit);
  EXPECT_EQ(order, "cba");
}

TEST(Exits, AHandlerThatEndsTheProgramStillRunsTheRestOnce) {
  Exits exits;
  exits.intercept(true);
  int first = 0;
  exits.add([&] { ++first; });
  // Runs first, as the latest registered. Its inner end runs the counting handler and throws code
  // 1 through the outer call, whose own 0 is never thrown.
  exits.add([&] { exits.exit_program(1); });
  try {
    exits.exit_program(0);
  } catch (const ProgramExit &e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(first, 1);
}

TEST(ExitsDeathTest, WithoutInterceptionTheProcessEndsWithTheCode) {
  EXPECT_EXIT(
      {
        Exits exits;
        exits.exit_program(3);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace satchel::platform

namespace satchel::platform {
namespace {

TEST(ExitsDeathTest, TheFinalMessageReachesStandardErrorAfterTheHandlers) {
  EXPECT_EXIT(
      {
        Exits exits;
        exits.add([] { std::fputs("terminal restored\n", stderr); });
        exits.set_final_message("Unable to open: USERS.DAT");
        exits.exit_program(1);
      },
      testing::ExitedWithCode(1), "terminal restored\nUnable to open: USERS.DAT\n");
}

}  // namespace
}  // namespace satchel::platform
