/*
 * Checks the delivery from its parts (the estimate, the pointer file, the question) up to the
 * whole command for local and remote callers. Tests that need nothing between scan and delivery
 * run qwk_build_packet; the others call qwk_scan_packet, change the disk, the files or the line,
 * and then call qwk_deliver_packet. The failure cases share one measure: the stored last_read of
 * conference 0 is still 0 afterwards. A local caller's answer goes into the scripted keys with a
 * time, a remote caller's into the line's incoming bytes.
 */
#include "qwk/delivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "qwk/builder.h"
#include "testkit/qwk_support.h"

namespace satchel::qwk {
namespace {

using testing::Msg;
using testing::QwkRig;
using testing::read_file;

TEST(DownloadEstimate, Minutes) {
  EXPECT_DOUBLE_EQ(qwk_download_estimate(27000, 2400), 2.0);
  // Six times the rate of the case above, so a sixth of its 2 minutes.
  EXPECT_NEAR(qwk_download_estimate(27000, 14400), 0.3333, 1e-3);
  EXPECT_DOUBLE_EQ(qwk_download_estimate(27000, 0), 0.0);
}

TEST(PointerFile, PendingPointerElseTheCallersOwn) {
  QwkRig rig;
  for (int c = 0; c < rig.options.conferences; ++c) {
    // Each conference gets its own current pointer, 100 for the first, 101 for the next, so a
    // value written in the wrong place would show.
    rig.queue(c, 1, 100 + c, 0, false);
    rig.pending[static_cast<std::size_t>(c)] = -1;
  }
  // Too large for 16 bits: cut to that width it would read back as 4464.
  rig.pending[1] = 70000;
  qwk_write_pointer_file(*rig.ctx);
  const std::string ptr = read_file(rig.in_work("HARBOR.PTR"));
  // Four bytes for each conference and nothing else, neither a header nor a count.
  ASSERT_EQ(ptr.size(), 4u * static_cast<std::size_t>(rig.options.conferences));
  const auto values = testing::records_of<store::I32>(ptr);
  EXPECT_EQ(values[0], 100);
  EXPECT_EQ(values[1], 70000);
  EXPECT_EQ(values[2], 102);
  EXPECT_EQ(values[3], 103);
}

TEST(ConfirmDownload, KeysAndAnswers) {
  struct Case {
    const char *keys;
    bool yes;
    const char *echo;
  };
  // "xq N" sends x, q and a space, which must be ignored, before the N. In "7\x1by" the hex escape
  // ends before the y, as y is no hex digit, so the keys are 7, Escape and y.
  const Case cases[] = {{"\r", true, "Y\n\r"}, {"y", true, "Y\n\r"},     {"Y", true, "Y\n\r"},
                        {"n", false, "N\n\r"}, {"xq N", false, "N\n\r"}, {"7\x1by", true, "Y\n\r"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.keys);
    QwkRig rig;
    auto &line = rig.rig.go_remote();
    for (const char *p = k.keys; *p != '\0'; ++p) {
      // All keys wait on the line before the question is asked, so the ignored ones are read in
      // the same loop as the answer.
      line.incoming.push_back(static_cast<std::uint8_t>(*p));
    }
    EXPECT_EQ(qwk_confirm_download(*rig.ctx, 12, 3), k.yes);
    const std::string sent = testing::without_colour(line.sent);
    EXPECT_NE(sent.find("Total Messages: 12\n\rYour Messages : 3\n\r\n\rDownload This Packet (Y/n)? "),
              std::string::npos);
    // A line break goes out as LF CR, so the echo is the last three bytes sent. This also shows
    // that nothing follows the answer, not even a colour change.
    EXPECT_EQ(line.sent.substr(line.sent.size() - 3), k.echo);
  }
}

// The whole command for a local caller: the packet lands in the local
// directory and the pointers move.
class LocalDelivery : public ::testing::Test {
 protected:
  LocalDelivery() {
    // The test archivers come first in the path, ahead of any of the same name on the system.
    rig.rig.m->env.set("PATH", std::string(ARCHIVERS_DIR) + ":/usr/bin:/bin");
    rig.conference(0, {Msg{"A B", "All", "S", std::string("T") + '\0'},
                       Msg{"A B", "All", "S", std::string("U") + '\0'}});
    // The pointer starts at 0 with two messages waiting, so a committed delivery leaves it at 2
    // and any other outcome at 0.
    rig.queue(0, 1, 0);
  }
  // Keys typed once the scan is over.
  void answer(int key) {
    auto &keys = *rig.rig.m->scripted_keys;
    // One second ahead on the monotonic clock, so the key is not yet waiting when the scan starts.
    keys.push_at(rig.rig.m->clock->monotonic_ms() + 1000, key);
  }
  QwkRig rig;
};

// The new-files listing borrows the memory of the three large buffers:
// they are given back before it and taken anew after it, and the delivery
// goes on to commit the pointers.
TEST_F(LocalDelivery, TheNewFilesListingBorrowsTheLargeBuffers) {
  // Set in the stored record, because the delivery reads the caller's settings from there again
  // and would overwrite a change made in the session.
  rig.store->user_update(rig.bbs.caller_recno, [](store::UserRecord &u) { u.get_new_files = 1; });
  bool given_back = false;
  int taken = 0;
  // Setting this hook is what makes the delivery lend the buffers at all; without it they stay
  // where they are.
  rig.ctx->reallocate_large_buffers = [&] {
    session::Session &s = rig.session;
    // The hook runs after the listing, so finding all three empty here proves that they were
    // released before it.
    given_back = s.text_buf.empty() && s.aux_buf.empty() && s.codec_work.empty();
    ++taken;
    for (session::Buffer<std::uint8_t> *b : {&s.text_buf, &s.aux_buf, &s.codec_work}) {
      // The hook must really restore the buffers to their full size, as the application's own
      // would.
      b->assign(kLargeBufferSize, 0);
    }
  };
  answer('Y');
  qwk_build_packet(*rig.ctx);
  EXPECT_TRUE(given_back);
  EXPECT_EQ(taken, 1);
  EXPECT_TRUE(std::filesystem::exists(rig.in_work("NEWFILES.DAT")));
  EXPECT_EQ(rig.sup(0).last_read, 2);
}

TEST_F(LocalDelivery, PacketCopiedAndPointersCommitted) {
  answer('Y');
  qwk_build_packet(*rig.ctx);
  const std::string local = rig.bbs.main_dir + "/LOCAL/HARBOR.QWK";
  ASSERT_TRUE(std::filesystem::exists(local));
  // The packet is copied, not moved: the one in the work directory remains and has the same bytes.
  EXPECT_EQ(read_file(local), read_file(rig.in_work("HARBOR.QWK")));
  EXPECT_EQ(rig.sup(0).last_read, 2);
  EXPECT_EQ(rig.downloaded, 1);
  EXPECT_EQ(rig.first_reply[0], -1);
  EXPECT_EQ(rig.last_reply[0], -1);
  // The archive holds the packet's files.
  const std::string list_cmd = "unzip -Z1 '" + local + "' > '" + rig.dir.path() + "/list.txt'";
  // The -Z1 option lists the bare names, one to a line. The test needs unzip on the machine, and a
  // missing one fails here, not in the name checks below.
  ASSERT_EQ(std::system(list_cmd.c_str()), 0);
  const std::string list = read_file(rig.dir.path() + "/list.txt");
  for (const char *name : {"MESSAGES.DAT", "000.NDX", "CONTROL.DAT", "DOOR.ID", "HARBOR.PTR"}) {
    EXPECT_NE(list.find(name), std::string::npos) << name;
  }
}

TEST_F(LocalDelivery, NoAnswerMovesNoPointer) {
  // Values the commit would replace with -1, so that finding them again shows it did not run.
  rig.first_reply[0] = 7;
  rig.last_reply[0] = 8;
  answer('N');
  qwk_build_packet(*rig.ctx);
  EXPECT_FALSE(std::filesystem::exists(rig.bbs.main_dir + "/LOCAL/HARBOR.QWK"));
  EXPECT_EQ(rig.sup(0).last_read, 0);
  EXPECT_EQ(rig.downloaded, 0);
  EXPECT_EQ(rig.first_reply[0], 7);
  // The pointer file in the work directory holds the would-be pointers.
  EXPECT_EQ(testing::records_of<store::I32>(read_file(rig.in_work("HARBOR.PTR")))[0], 2);
}

TEST_F(LocalDelivery, FailedCompressionMovesNoPointer) {
  const std::string bin = rig.dir.path() + "/bin";
  std::filesystem::create_directories(bin);
  // An archiver that starts properly but exits with an error, which is a different case from one
  // that cannot be found.
  testing::write_file(bin + "/pkzip", "#!/bin/sh\nexit 3\n");
  ::chmod((bin + "/pkzip").c_str(), 0755);
  // Replaces the whole path, so no working archiver can step in for the failing one.
  rig.rig.m->env.set("PATH", bin);
  answer('Y');
  qwk_build_packet(*rig.ctx);
  EXPECT_EQ(rig.sup(0).last_read, 0);
  EXPECT_EQ(rig.downloaded, 0);
}

// A packet that does not reach the local directory has not reached the
// caller: he is told, the sysop log says where and why, and nothing moves.
TEST(LocalDeliveryCopy, FailedCopyMovesNoPointer) {
  struct Case {
    const char *what;
    bool remove_local_dir;
    std::int64_t room;  // -1: no limit
    // A format whose %s takes the main directory, which is known only once the rig exists.
    const char *reason;
  };
  const Case cases[] = {
      {"no local directory", true, -1, "create %s/LOCAL/HARBOR.QWK: No such file or directory"},
      {"disk full", false, 0, "write %s/LOCAL/HARBOR.QWK: No space left on device"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    QwkRig rig;
    // getenv may return null, and building a std::string from that is undefined, hence the empty
    // text in its place.
    rig.rig.m->env.set("PATH",
                       std::string(ARCHIVERS_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    rig.conference(0, {Msg{"A B", "All", "S", std::string("T") + '\0'}});
    rig.queue(0, 1, 0);
    rig.first_reply[0] = 7;
    rig.last_reply[0] = 8;
    if (k.remove_local_dir) {
      std::filesystem::remove_all(rig.bbs.main_dir + "/LOCAL");
    }
    // Scan and delivery are called apart so that the disk can fill between them; a limit set
    // earlier would already stop MESSAGES.DAT.
    const ScanResult scan = qwk_scan_packet(*rig.ctx);
    if (k.room >= 0) {
      // The disk fills once the packet is built: only the archiver's own
      // writes, which do not pass through the door's files, still land.
      auto disk = std::make_shared<platform::DiskFaults>();
      disk->room = k.room;
      rig.rig.m->disk_faults = disk;
    }
    rig.rig.m->scripted_keys->push_at(rig.rig.m->clock->monotonic_ms() + 1000, 'Y');
    qwk_deliver_packet(*rig.ctx, scan.messages, scan.personal);

    EXPECT_EQ(rig.sup(0).last_read, 0);
    EXPECT_EQ(rig.downloaded, 0);
    EXPECT_EQ(rig.first_reply[0], 7);
    EXPECT_EQ(rig.last_reply[0], 8);
    int shown_at = 0;
    std::size_t column = 0;
    // Takes the first row with the message; shown_at stays 0 when there is none, as rows count
    // from 1.
    for (int r = 1; r <= 23 && shown_at == 0; ++r) {
      column = rig.rig.row(r).find("Error Copying File");
      if (column != std::string::npos) {
        shown_at = r;
      }
    }
    ASSERT_NE(shown_at, 0) << "no error shown";
    // find counts columns from 0 and attr from 1, hence the + 1. The low four bits are the text
    // colour, and 12 is light red.
    EXPECT_EQ(rig.rig.attr(shown_at, static_cast<int>(column) + 1) & 0x0F, 12);
    char reason[512];
    std::snprintf(reason, sizeof reason, k.reason, rig.bbs.main_dir.c_str());
    const auto &log = rig.rig.m->sysop_log.entries();
    ASSERT_FALSE(log.empty());
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(log.back().rfind("error: ", 0), 0u) << log.back();
    EXPECT_NE(log.back().find(reason), std::string::npos) << log.back();
  }
}

TEST_F(LocalDelivery, ReplyPacketLeftBehindIsImported) {
  // Neither value of a real call, so a hook that never ran is told apart from one called with 0.
  int imported = -1;
  rig.ctx->rep_receive = [&](int pre) {
    imported = pre;
    return 1;
  };
  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  // Put there after the scan, as if the transfer had left it; the delivery looks for it only once
  // the pointers are committed.
  testing::write_file(rig.in_work("HARBOR.REP"), "reply");
  answer('Y');
  qwk_deliver_packet(*rig.ctx, scan.messages, scan.personal);
  EXPECT_EQ(imported, 1);
}

// A remote caller whose transfer fails keeps his pointers.
TEST_F(LocalDelivery, FailedTransferMovesNoPointer) {
  auto &line = rig.rig.go_remote(19200);
  rig.protocols.default_protocol = [] { return static_cast<int>('Z'); };
  // No protocol driver anywhere: the transfer cannot start.
  rig.rig.m->env.set("PATH", std::string(ARCHIVERS_DIR) + ":/usr/bin:/bin");
  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  // The answer is put on the line after the scan, so the question is the one to read it.
  line.incoming.push_back('Y');
  qwk_deliver_packet(*rig.ctx, scan.messages, scan.personal);
  EXPECT_NE(line.sent.find("Download Aborted!"), std::string::npos);
  EXPECT_EQ(rig.sup(0).last_read, 0);
  EXPECT_EQ(rig.downloaded, 0);
}

TEST_F(LocalDelivery, NotEnoughTime) {
  auto &line = rig.rig.go_remote(300);
  // With no time left, a packet of any size is too long: even 1000 bytes at 300 baud need 1000 /
  // 1687.5, about 0.6 minutes.
  doorkit::testing::edit_info(rig.rig.kit, [&](doorkit::DoorInfo &d) { d.time_limit = 0; });
  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  line.incoming.push_back('Y');
  qwk_deliver_packet(*rig.ctx, scan.messages, scan.personal);
  EXPECT_NE(line.sent.find("Not enough time to complete download!"), std::string::npos);
  EXPECT_EQ(rig.sup(0).last_read, 0);
}

// A disk that fills up while MESSAGES.DAT is written (before the banner,
// inside a message, or only when the last blocks go out): the caller is
// told, no packet is offered or sent, and no pointer moves.
TEST(PacketOnAFullDisk, IsNeverOfferedAndMovesNoPointer) {
  // 0 and 100 end inside the first 128-byte block, 328 ends 72 bytes into the third and 517 ends 5
  // bytes into the fifth.
  for (const std::int64_t room : {0, 100, 128 + 200, 128 + 128 * 3 + 5}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    QwkRig rig;
    rig.rig.m->env.set("PATH", std::string(ARCHIVERS_DIR) + ":/usr/bin:/bin");
    const std::string long_text = std::string(600, 'x') + '\0';
    // Two texts of 600 characters make MESSAGES.DAT longer than the largest room, so each case
    // does run out of space.
    rig.conference(0, {Msg{"A B", "All", "S", long_text}, Msg{"A B", "All", "S", long_text}});
    rig.queue(0, 1, 0);
    auto &line = rig.rig.go_remote(19200);
    // A Yes is already waiting, so if the packet were offered by mistake the delivery would go on
    // and the checks below would catch it.
    line.incoming.push_back('Y');
    auto disk = std::make_shared<platform::DiskFaults>();
    disk->room = room;
    // Set before the build, so here the scan's own writes fail, unlike in the failed copy test.
    rig.rig.m->disk_faults = disk;
    qwk_build_packet(*rig.ctx);
    const std::string sent = testing::without_colour(line.sent);
    EXPECT_NE(sent.find("Disk write error: MESSAGES.DAT\n\r\n\r"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Download This Packet"), std::string::npos) << sent;
    EXPECT_FALSE(std::filesystem::exists(rig.in_work("HARBOR.QWK")));
    EXPECT_EQ(rig.sup(0).last_read, 0);
    EXPECT_EQ(rig.downloaded, 0);
  }
}

}  // namespace
}  // namespace satchel::qwk
