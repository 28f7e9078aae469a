/*
 * Checks the defaults, the exact bytes a change writes and unknown stored values, with two
 * FileAccess objects on one machine playing two nodes.
 */
#include "store/door_users.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/machine.h"
#include "testkit/bbs_support.h"

namespace satchel::store {
namespace {

using testing::BbsTree;

class DoorUsersTest : public ::testing::Test {
 protected:
  DoorUsersTest() : machine_(platform::Machine::virtual_machine()), files_(*machine_) {
    // Record transfers take region locks only after this has found file sharing installed.
    files_.share_detect();
  }

  BbsTree tree_;
  // Declared before files_, which holds a reference to it and so has to be destroyed first.
  std::unique_ptr<platform::Machine> machine_;
  FileAccess files_;
};

TEST_F(DoorUsersTest, EveryCallerIsPlainQwkUntilHeChangesAndNoFileIsMadeForReading) {
  DoorUsers users(files_, tree_.main_dir());
  EXPECT_EQ(users.packet_kind(1), PacketKind::qwk);
  EXPECT_EQ(users.packet_kind(500), PacketKind::qwk);
  EXPECT_FALSE(tree_.exists("SATCHEL.USR"));
}

TEST_F(DoorUsersTest, AChangeWritesTheCallersOwnRecordAndKeepsEveryOther) {
  DoorUsers node1(files_, tree_.main_dir());
  node1.set_packet_kind(3, PacketKind::qwke);
  // Record 3 of 32 bytes: the two before it zero, its first word 1.
  std::string expected(3 * 32, '\0');
  // Record 3 starts at byte (3 - 1) * 32 = 64, and the low byte of its value comes first.
  expected[2 * 32] = '\x01';
  EXPECT_EQ(tree_.read("SATCHEL.USR"), expected);

  // Another node sees it at once, and its change of user 1 keeps user 3's.
  FileAccess other_files(*machine_);
  other_files.share_detect();
  DoorUsers node2(other_files, tree_.main_dir());
  EXPECT_EQ(node2.packet_kind(3), PacketKind::qwke);
  EXPECT_EQ(node2.packet_kind(2), PacketKind::qwk);
  EXPECT_EQ(node2.packet_kind(4), PacketKind::qwk);  // past the end
  // The file already has 3 records, so user 1 goes through update and the size stays 96 bytes.
  node2.set_packet_kind(1, PacketKind::qwke);
  node2.set_packet_kind(3, PacketKind::qwk);
  EXPECT_EQ(node1.packet_kind(1), PacketKind::qwke);
  EXPECT_EQ(node1.packet_kind(3), PacketKind::qwk);
  EXPECT_EQ(tree_.read("SATCHEL.USR").size(), 3u * 32u);
}

TEST_F(DoorUsersTest, AValueTheDoorDoesNotKnowReadsAsPlainQwk) {
  std::string bytes(2 * 32, '\0');
  bytes[0] = '\x07';
  bytes[32] = '\x01';
  // The low byte alone would match qwke; with the high byte it is 1 + 256, so the whole word has
  // to be compared.
  bytes[33] = '\x01';  // 257
  tree_.write("SATCHEL.USR", bytes);
  DoorUsers users(files_, tree_.main_dir());
  EXPECT_EQ(users.packet_kind(1), PacketKind::qwk);
  EXPECT_EQ(users.packet_kind(2), PacketKind::qwk);
}

}  // namespace
}  // namespace satchel::store
