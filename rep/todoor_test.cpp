// TODOOR.EXT's commands against a fixture: each conference's queue mode and
// last-read pointer in USERS.SUP afterwards, the lines the caller is shown,
// the refusals a control message would get, and what the sysop's log
// names.
#include "rep/todoor.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/import_rig.h"

namespace satchel::rep {
namespace {

using testing::ImportRig;

// Conference c (0-based) gets n messages, so its high_msg is n.
void messages(ImportRig &rig, int c, int n) {
  rig.store.mconf_open();
  for (int i = 0; i < n; ++i) {
    store::MessageHeader h{};
    store::set_text(h.from, "MARY JONES");
    store::set_text(h.to, "ALL");
    const char text[] = "Hi\0";
    rig.store.add_message(c + 1, h, text, sizeof text - 1, 0);
  }
  rig.store.mconf_close();
}

void entry(ImportRig &rig, int c, store::QueueMode mode, std::int32_t last_read) {
  rig.store.usersup_update(rig.session.caller_recno, [&](store::UserSupplement &sup) {
    store::set_queue_mode(sup.conferences[static_cast<std::size_t>(c)], mode);
    sup.conferences[static_cast<std::size_t>(c)].last_read = last_read;
  });
}

std::string bytes_of(const store::UserConfEntry &e) {
  return std::string(reinterpret_cast<const char *>(&e), sizeof e);
}

std::string log_of(ImportRig &rig) {
  std::string s;
  for (const std::string &e : rig.kit.m->sysop_log.entries()) {
    s += e + "\n";
  }
  return s;
}

// The fixture's conferences for JOHN SMITH (security 20, no memberships):
// 0 Main Board (posting from level 10; 5 messages, queued "all" at 2),
// 1 Restricted, 2 High Security (posting from 100), 3 No Private (3
// messages, not queued), 4 No Public (queued "yours" at 1).
TEST(DoorCommands, EachCommandChangesItsConferenceAsTheRulesSay) {
  ImportRig rig;
  messages(rig, 0, 5);
  messages(rig, 3, 3);
  entry(rig, 0, store::QueueMode::all, 2);
  entry(rig, 4, store::QueueMode::yours, 1);
  const store::UserConfEntry restricted = rig.sup(1, 1);
  const store::UserConfEntry high = rig.sup(1, 2);

  rep_door_commands(rig.ctx,
                    "AREA 3 g\r\n"        // added: not queued, so from its highest message
                    "AREA 0 p\r\n"        // queued already: the selection changes, the pointer stays
                    "AREA 4 D\r\n"        // dropped
                    "RESET 0 2\r\n"       // the last two come again
                    "RESET 3\r\n"         // from the start
                    "AREA 2 a\r\n"        // he may not post there
                    "AREA 1 a\r\n"        // nor in a restricted one he is not a member of
                    "ATTACH X.ZIP 1\r\n"  // not offered
                    "KEYWORD harbor\r\n"
                    "FILTER spam\r\n"
                    "AREA 99 a\r\n"  // no such conference
                    "\x01\x02 binary\r\n");

  struct Expected {
    int c;
    store::QueueMode mode;
    std::int32_t last_read;
  };
  for (const Expected &e :
       {Expected{0, store::QueueMode::yours, 3}, Expected{3, store::QueueMode::all_and_yours, 0},
        Expected{4, store::QueueMode::none, 1}}) {
    SCOPED_TRACE("conference " + std::to_string(e.c));
    EXPECT_EQ(store::queue_mode_of(rig.sup(1, e.c)), e.mode);
    EXPECT_EQ(rig.sup(1, e.c).last_read, e.last_read);
  }
  EXPECT_EQ(bytes_of(rig.sup(1, 1)), bytes_of(restricted));
  EXPECT_EQ(bytes_of(rig.sup(1, 2)), bytes_of(high));

  EXPECT_EQ(rig.take(),
            "   3 No Private     Conference # 4 is added\n"
            "   0 Main Board     Conference # 1 is added\n"
            "   4 No Public      Conference # 5 is dropped\n"
            "   0 Main Board     Last message read pointer set to 3\n"
            "   3 No Private     Last message read pointer set to 0\n"
            "   2 High Securit   <Security level too low for conference.>\n"
            "   1 Restricted     <PUBLIC message in a private conference.>\n");
  const std::string log = log_of(rig);
  EXPECT_NE(log.find("TODOOR.EXT from JOHN SMITH: ATTACH, FILTER, KEYWORD lines ignored: the door does not "
                     "offer them"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TODOOR.EXT from JOHN SMITH: 2 of its lines are no command the door takes; ignored"),
            std::string::npos)
      << log;
}

// A hostile file: thousands of lines, numbers out of range, binary. Only
// the commands the door takes count, and no more than its limit of them;
// the caller's record keeps its size and every other conference.
TEST(DoorCommands, AHostileFileChangesNothingItShouldNot) {
  ImportRig rig;
  messages(rig, 0, 5);
  const std::string sup_before = rig.tree.read("MWORK/USERS.SUP");
  // Numbers out of range or not plain decimal, a binary line far longer
  // than any command; then more commands than the door takes, the last of
  // them a drop.
  std::string text = "RESET 0 99999999999999999999\nRESET -1\nAREA 0x1 a\nRESET 0 -3\n";
  text += std::string(100000, '\xff') + "\n";
  for (int i = 0; i < 5000; ++i) {
    text += "RESET 0 " + std::to_string(i % 7) + "\n";
  }
  text += "AREA 0 D\n";
  rep_door_commands(rig.ctx, text);
  // The first kMaxDoorCommands lines were taken; the drop after them was not.
  const std::string after = rig.tree.read("MWORK/USERS.SUP");
  ASSERT_EQ(after.size(), sup_before.size());
  EXPECT_EQ(after.substr(ImportRig::kConferences * 10), sup_before.substr(ImportRig::kConferences * 10));
  const int last_count = static_cast<int>((kMaxDoorCommands - 1) % 7);
  EXPECT_EQ(rig.sup(1, 0).last_read, 5 - last_count);
  EXPECT_EQ(after.substr(0, 4), sup_before.substr(0, 4));  // still queued as it was, membership kept
  for (int c = 1; c < ImportRig::kConferences; ++c) {
    EXPECT_EQ(std::memcmp(sup_before.data() + c * 10, after.data() + c * 10, 10), 0) << c;
  }
}

}  // namespace
}  // namespace satchel::rep
