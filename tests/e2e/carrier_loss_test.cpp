// The caller hangs up at every stage of a download and of an upload, with
// the real satchel binary on a socket line. Each stage is held while the
// caller goes: the scan and the import by a record another process keeps
// locked, the compression and the expansion by an archiver that waits for
// the test, the other stages by the door waiting for the caller. Whatever
// the stage, the door ends with exit code 0; a packet that never reached
// the caller moves no last-read pointer; a reply packet is posted whole or
// not at all, every header beside its index entry; DUPES.CRC is the table
// before the packet or after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "store/records.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/held_region.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/rep_caller.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;
using rep::testing::qwk_text;
using rep::testing::reply_file;
using rep::testing::ReplySpec;

// An archiver front end that waits, before it does its work, until the
// test lets it go (a line written into its FIFO). The test keeps the FIFO
// open for reading and writing from the start, so the archiver's open never
// waits and the line waits in the FIFO for it, however late it comes to
// read it.
class HeldArchiver {
 public:
  HeldArchiver(const std::string &dir, const char *name) : fifo_(dir + "/" + name + ".go") {
    fs::create_directories(dir);
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << fifo_;
    const std::string script = dir + "/" + name;
    write_file(script,
               "#!/bin/sh\nread go < '" + fifo_ + "'\nexec '" + ARCHIVERS_DIR + "/" + name + "' \"$@\"\n");
    ::chmod(script.c_str(), 0755);
  }
  ~HeldArchiver() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  HeldArchiver(const HeldArchiver &) = delete;
  HeldArchiver &operator=(const HeldArchiver &) = delete;

  void release() const { ASSERT_EQ(::write(fd_, "go\n", 3), 3); }
  // The archiver read the line: nothing is left in the FIFO. Asked once the
  // door, which waits for its children, has ended.
  [[nodiscard]] bool ran() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  std::string fifo_;
  int fd_ = -1;
};

std::vector<std::int32_t> pointers(const UploadBbs &bbs) {
  std::vector<std::int32_t> out;
  for (int c = 0; c < 4; ++c) {
    out.push_back(bbs.sup(bbs.bbs.caller_recno, c).last_read);
  }
  return out;
}

TEST(CarrierLoss, DuringADownloadTheDoorEndsWellAndMovesNoPointer) {
  enum class Hold { none, scan, compression };
  struct Stage {
    const char *name;
    Hold hold;
    const char *hang_up_at;  // the caller's screen shows this, then he goes
    bool answer;             // answers the question with Y first
  };
  const Stage stages[] = {
      {"main menu", Hold::none, "Command? ", false},
      {"scan", Hold::scan, "Press <SPACE> to abort.", false},
      {"confirmation", Hold::none, "Download This Packet (Y/n)? ", false},
      {"compression", Hold::compression, "Compressing HARBOR.QWK", true},
      // The archiver is not held: the packet is made after the caller has
      // gone, and the transfer must not count as delivered.
      {"compression, archiver not held", Hold::none, "Compressing HARBOR.QWK", true},
      {"transfer", Hold::none, "Press Ctrl-X several times to abort transfer!", true},
  };
  for (const Stage &stage : stages) {
    SCOPED_TRACE(stage.name);
    UploadBbs bbs;
    const std::vector<std::int32_t> before = pointers(bbs);
    const std::string bin = bbs.dir.path() + "/bin";
    std::unique_ptr<HeldArchiver> archiver;
    if (stage.hold == Hold::compression) {
      archiver = std::make_unique<HeldArchiver>(bin, "pkzip");
    }
    UploadSession s(bbs, archiver ? bin : std::string());
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    std::vector<std::unique_ptr<HeldRegion>> headers;
    if (stage.hold == Hold::scan) {
      for (int c = 0; c < 4; ++c) {
        headers.push_back(std::make_unique<HeldRegion>(bbs.conf_file(c, "PTR"), 0, 1 << 20));
      }
    }
    if (std::string(stage.hang_up_at) != "Command? ") {
      s.type("D\r");
    }
    if (stage.answer) {
      ASSERT_TRUE(s.caller_sees("Download This Packet (Y/n)? ")) << s.caller_text();
      s.type("Y");
    }
    ASSERT_TRUE(s.caller_sees(stage.hang_up_at)) << s.caller_text();
    s.hang_up();
    headers.clear();
    if (archiver) {
      archiver->release();
    }
    EXPECT_EQ(s.door->wait_exit(), 0);
    if (archiver) {
      EXPECT_TRUE(archiver->ran()) << "the held archiver never ran";
    }
    EXPECT_EQ(pointers(bbs), before);
  }
}

TEST(CarrierLoss, DuringAnUploadTheRepliesArePostedWholeOrNotAtAll) {
  enum class Hold { none, expansion, import };
  enum class Act { request, zmodem_start, send };
  struct Stage {
    const char *name;
    Hold hold;
    Act act;
    const char *hang_up_at;  // in what the caller was sent
    bool posted;             // the packet had arrived: the import runs without him
  };
  const Stage stages[] = {
      {"upload request", Hold::none, Act::request, "Please upload your HARBOR.REP file now.", false},
      // The caller's sender announces itself, the door's receiver answers,
      // and the line drops before a file comes.
      {"transfer", Hold::none, Act::zmodem_start, "B0100", false},
      {"expansion", Hold::expansion, Act::send, "Uncompressing HARBOR.REP", true},
      {"import", Hold::import, Act::send, "Processing REP packet", true},
  };
  std::vector<ReplySpec> replies(3);
  std::vector<std::string> stored;
  for (int i = 0; i < 3; ++i) {
    replies[static_cast<std::size_t>(i)].to = "ALL";
    const std::string line = "Reply " + std::to_string(i) + " of a caller who hangs up.";
    replies[static_cast<std::size_t>(i)].text = qwk_text({line});
    stored.push_back(line + '\0');
  }
  for (const Stage &stage : stages) {
    SCOPED_TRACE(stage.name);
    UploadBbs bbs;
    const std::string bin = bbs.dir.path() + "/bin";
    std::unique_ptr<HeldArchiver> archiver;
    if (stage.hold == Hold::expansion) {
      archiver = std::make_unique<HeldArchiver>(bin, "pkunzip");
    }
    UploadSession s(bbs, archiver ? bin : std::string());
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    std::unique_ptr<HeldRegion> conference;
    if (stage.hold == Hold::import) {
      conference = std::make_unique<HeldRegion>(bbs.mwork("MCONF.DAT"), 0, 4 * 256);
    }
    s.pack_rep(reply_file(replies));
    if (stage.act == Act::send) {
      // The whole packet arrives (the line is not read meanwhile: the
      // caller's sender reads it).
      s.end_send(s.begin_send("harbor.rep"));
    } else {
      s.type("U\r");
      ASSERT_TRUE(s.caller_sees("Please upload your HARBOR.REP file now.")) << s.caller_text();
      if (stage.act == Act::zmodem_start) {
        s.type(
            "rz\r**\x18"
            "B00000000000000\r\n\x11");
      }
    }
    ASSERT_TRUE(s.wait_for([&] { return s.raw().find(stage.hang_up_at) != std::string::npos; }))
        << s.caller_text();
    s.hang_up();
    conference.reset();
    if (archiver) {
      archiver->release();
    }
    EXPECT_EQ(s.door->wait_exit(), 0);
    if (archiver) {
      EXPECT_TRUE(archiver->ran()) << "the held archiver never ran";
    }

    const auto headers = bbs.headers(0);
    const auto index = bbs.index(0);
    ASSERT_EQ(index.size(), headers.size());
    for (std::size_t n = 0; n < headers.size(); ++n) {
      EXPECT_EQ(index[n].number, headers[n].number);
      EXPECT_EQ(headers[n].number, static_cast<std::int32_t>(n + 1));
    }
    const std::string table = read_file(bbs.bbs.node_dir + "/DUPES.CRC");
    if (!stage.posted) {
      EXPECT_EQ(headers.size(), bbs.headers_before[0]);
      EXPECT_FALSE(fs::exists(bbs.bbs.node_dir + "/POSTED"));
      EXPECT_TRUE(table.empty());
      continue;
    }
    ASSERT_EQ(headers.size(), bbs.headers_before[0] + 3);
    EXPECT_EQ(bbs.conference(0).high_msg, static_cast<std::int32_t>(headers.size()));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(bbs.stored_text(0, headers[bbs.headers_before[0] + static_cast<std::size_t>(i)]),
                stored[static_cast<std::size_t>(i)]);
    }
    // The table after the packet: its three texts in the first slots.
    ASSERT_EQ(table.size(), 20004u);
    std::uint32_t next = 0;
    std::memcpy(&next, table.data(), 4);
    EXPECT_EQ(next, 3u);
    for (int i = 0; i < 3; ++i) {
      std::uint32_t crc = 0;
      std::memcpy(&crc, table.data() + 4 + 4 * i, 4);
      const std::string &t = stored[static_cast<std::size_t>(i)];
      EXPECT_EQ(crc, store::crc32_buffer(t.data(), static_cast<std::uint16_t>(t.size())));
    }
  }
}

}  // namespace
}  // namespace satchel::e2e
