#include "store/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testkit/other_node.h"
#include "testkit/store_support.h"

namespace satchel::store {
namespace {

using platform::DosError;
using platform::exit_code_of;
using platform::VirtualClock;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testkit::OtherNode;

class FileAccessTest : public ::testing::Test {
 protected:
  // share_detect runs here because a FileAccess on which it was not called asks for no locks, and
  // the waiting tests would then see no waits.
  FileAccessTest() : machine_(platform::Machine::virtual_machine()), files_(*machine_) {
    files_.share_detect();
  }

  // The cast is unchecked: it holds only while the machine still has the clock it was built with.
  // A test that puts in another kind of clock must read its pauses from that clock instead.
  VirtualClock &clock() { return static_cast<VirtualClock &>(*machine_->clock); }

  // Must stay declared before files_: members are built in declaration order and destroyed in
  // reverse, so the machine exists before files_ refers to it and outlives it.
  std::unique_ptr<platform::Machine> machine_;
  FileAccess files_;
  TempDir dir_;
};

TEST_F(FileAccessTest, MissingFileIsReportedAtOnce) {
  EXPECT_EQ(files_.shared_fopen(dir_.file("NOSUCH.DAT"), "rb", kDenyNone), nullptr);
  // A missing directory counts as a missing file: no wait could help, so the clock must not move.
  EXPECT_EQ(files_.shared_fopen(dir_.file("NODIR\\X.DAT"), "rb", kDenyNone), nullptr);
  EXPECT_EQ(clock().slept_ms(), 0);
}

// Only a file another program holds is waited for: what no wait mends is
// refused at once, with the host path and the system's reason in the
// sysop's log. (A directory stands for every such case here: the tests may
// run as root, whom permission bits do not stop.)
TEST_F(FileAccessTest, AFileThatCanNeverBeOpenedIsRefusedAtOnceAndLogged) {
  std::filesystem::create_directory(dir_.path() + "/DUPES.CRC");
  // Opening for update matters: the system refuses to open a directory for writing, which gives
  // the "Is a directory" reason checked below.
  EXPECT_EQ(files_.shared_fopen(dir_.file("DUPES.CRC"), "r+b", kDenyNone), nullptr);
  EXPECT_EQ(clock().slept_ms(), 0);
  ASSERT_EQ(machine_->sysop_log.entries().size(), 1u);
  EXPECT_EQ(machine_->sysop_log.entries()[0],
            "warning: refused: open " + dir_.path() + "/DUPES.CRC: Is a directory");
}

TEST_F(FileAccessTest, OpenRetriesForAMinuteWhileAnotherNodeDeniesWriting) {
  const std::string path = dir_.file("USERS.DAT");
  write_file(path, "data");
  OtherNode node([&](platform::Machine &m) {
    DosError error;
    return DosFile::open(m, path, "rb", kDenyWrite, &error).release() != nullptr;
  });
  EXPECT_EQ(files_.shared_fopen(path, "r+b", kDenyNone), nullptr);
  EXPECT_EQ(clock().delay_calls(), kWaitAttempts);
  EXPECT_EQ(clock().slept_ms(), kWaitAttempts * 1000);
  // The wait is in the sysop's log once it has lasted a few seconds, and
  // so is its giving up; a stop it leads to names the reason.
  ASSERT_EQ(machine_->sysop_log.entries().size(), 2u);
  EXPECT_EQ(machine_->sysop_log.entries()[0], "info: waiting: open " + path + ": held by another program");
  EXPECT_EQ(machine_->sysop_log.entries()[1],
            "warning: gave up waiting after 60 tries: open " + path + ": held by another program");
  EXPECT_EQ(exit_code_of([&] { files_.fatal("Unable to open: %s", "USERS.DAT"); }), 1);
  EXPECT_EQ(machine_->sysop_log.entries().back(),
            "error: stopped: Unable to open: USERS.DAT (open " + path + ": held by another program)");
  // Reading alongside is allowed at once.
  EXPECT_NE(files_.shared_fopen(path, "rb", kDenyNone), nullptr);
  EXPECT_EQ(clock().delay_calls(), kWaitAttempts);
  node.let_go();
  EXPECT_NE(files_.shared_fopen(path, "r+b", kDenyNone), nullptr);
}

TEST_F(FileAccessTest, LockedReadWaitsOnARegionLockThenFailsUntouched) {
  const std::string path = dir_.file("USERS.DAT");
  write_file(path, std::string(512, 'u'));
  OtherNode node([&](platform::Machine &m) {
    DosError error;
    auto *f = DosFile::open(m, path, "r+b", kDenyNone, &error).release();
    return f != nullptr && f->lock(256, 256) == DosError::none;
  });
  auto stream = files_.shared_fopen(path, "r+b", kDenyNone);
  ASSERT_NE(stream, nullptr);
  char record[256];
  std::memset(record, '-', sizeof record);
  ASSERT_EQ(stream->seek(256, SEEK_SET), 0);
  EXPECT_EQ(files_.locked_fread(record, 256, 1, *stream), 0u);
  EXPECT_EQ(clock().slept_ms(), kWaitAttempts * 1000);
  EXPECT_EQ(record[0], '-');
  EXPECT_EQ(stream->tell(), 256);
  EXPECT_EQ(files_.locked_fwrite(record, 256, 1, *stream), 0u);
  // The record before it is free.
  ASSERT_EQ(stream->seek(0, SEEK_SET), 0);
  EXPECT_EQ(files_.locked_fread(record, 256, 1, *stream), 1u);
  EXPECT_EQ(record[0], 'u');
  // The whole-file lock of a line transfer meets the region too.
  char line[16];
  ASSERT_EQ(stream->seek(0, SEEK_SET), 0);
  EXPECT_EQ(files_.locked_fgets(line, sizeof line, *stream), nullptr);
  EXPECT_EQ(files_.locked_fputs("x", *stream), -1);
  EXPECT_EQ(files_.locked_fprintf(*stream, "%d", 1), -1);
  node.let_go();
  ASSERT_EQ(stream->seek(256, SEEK_SET), 0);
  EXPECT_EQ(files_.locked_fread(record, 256, 1, *stream), 1u);
}

// A signal to end that comes while the door waits for a file or a lock
// another program holds ends the wait at once, through the program's end
// as on carrier loss (exit code 0, the exit handlers run): the signal
// comes five seconds into a wait that would last a minute.
TEST_F(FileAccessTest, AnEndAskedForDuringAWaitEndsTheDoorAtOnce) {
  const std::string path = dir_.file("M0001.TXT");
  write_file(path, std::string(512, 't'));
  struct Case {
    const char *name;
    bool deny_write;  // the other program denies writing; else locks bytes 0-511
    std::function<void()> wait;
  };
  const Case cases[] = {
      {"open", true, [&] { files_.shared_fopen(path, "r+b", kDenyNone); }},
      {"region lock", false,
       [&] {
         auto stream = files_.shared_fopen(path, "rb", kDenyNone);
         ASSERT_NE(stream, nullptr);
         char record[512];
         files_.locked_fread(record, 512, 1, *stream);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OtherNode node([&](platform::Machine &m) {
      DosError error;
      auto *f = c.deny_write ? DosFile::open(m, path, "rb", kDenyWrite, &error).release()
                             : DosFile::open(m, path, "r+b", kDenyNone, &error).release();
      return f != nullptr && (c.deny_write || f->lock(0, 512) == DosError::none);
    });
    const std::int64_t start = clock().slept_ms();
    machine_->end_requested = [&] { return clock().slept_ms() - start >= 5000; };
    bool handler_ran = false;
    machine_->exits.add([&] { handler_ran = true; });
    EXPECT_EQ(exit_code_of(c.wait), 0);
    EXPECT_TRUE(handler_ran);
    EXPECT_EQ(clock().slept_ms() - start, 5000);
    machine_->end_requested = nullptr;
  }
}

TEST_F(FileAccessTest, WithoutFileSharingNoLockIsAsked) {
  const std::string path = dir_.file("USERS.DAT");
  write_file(path, std::string(256, 'u'));
  OtherNode node([&](platform::Machine &m) {
    DosError error;
    auto *f = DosFile::open(m, path, "r+b", kDenyNone, &error).release();
    return f != nullptr && f->lock(0, 256) == DosError::none;
  });
  FileAccess plain(*machine_);  // share_detect not called: sharing absent
  EXPECT_EQ(plain.share_loaded(), 0);
  auto stream = plain.shared_fopen(path, "rb", kDenyNone);
  ASSERT_NE(stream, nullptr);
  char record[256];
  EXPECT_EQ(plain.locked_fread(record, 256, 1, *stream), 1u);
  EXPECT_EQ(clock().slept_ms(), 0);
}

TEST_F(FileAccessTest, LineTransfers) {
  const std::string path = dir_.file("LIST.TXT");
  write_file(path, "");
  auto stream = files_.shared_fopen(path, "r+t", kDenyNone);
  ASSERT_NE(stream, nullptr);
  char line[80];
  EXPECT_EQ(files_.locked_fgets(line, sizeof line, *stream), nullptr);  // empty: no lock, none
  EXPECT_GE(files_.locked_fputs("first\n", *stream), 0);
  EXPECT_EQ(files_.locked_fprintf(*stream, "%s %d\n", "second", 2), 9);
  ASSERT_EQ(stream->seek(0, SEEK_SET), 0);
  ASSERT_NE(files_.locked_fgets(line, sizeof line, *stream), nullptr);
  EXPECT_STREQ(line, "first\n");
  stream->close();
  EXPECT_EQ(read_file(path), "first\r\nsecond 2\r\n");
  EXPECT_EQ(clock().slept_ms(), 0);
}

TEST_F(FileAccessTest, TextReaderDeliversLinesAsTheBbsWritesThem) {
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"CR LF pairs, lone CR, Ctrl-Z ends",
       std::string("\x41\x0D\x0A\x42\x0D\x43\x1A\x44", 8),
       {0x41, 0x0A, 0x42, 0x0D, 0x43}},
      {"last byte CR", "ab\r", {'a', 'b', 0x0D}},
      {"CR run before LF is one line feed", "a\r\r\nb", {'a', 0x0A, 'b'}},
      {"CR run before text keeps every CR", "a\r\rb", {'a', 0x0D, 0x0D, 'b'}},
      {"CR run before Ctrl-Z", "a\r\r\x1A", {'a', 0x0D, 0x0D}},
      {"bytes above 127 unsigned", "\xE9\xFF", {0xE9, 0xFF}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.file("T.TXT");
    write_file(path, c.bytes);
    TextReader *reader = files_.text_open(path);
    ASSERT_NE(reader, nullptr);
    std::vector<int> got;
    for (int ch = files_.text_getc(reader); ch != -1; ch = files_.text_getc(reader)) {
      got.push_back(ch);
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(files_.text_getc(reader), -1);  // and it stays at the end
    files_.text_close(reader);
  }
}

TEST_F(FileAccessTest, TextReaderAcrossChunksAndLongCrRuns) {
  // CRs straddling the 30720-byte chunk boundary, and a run long enough that
  // following it by recursion would exhaust the stack.
  std::string bytes(kTextChunk - 2, 'x');
  bytes += "\r\rA";
  bytes += std::string(200000, '\r');
  bytes += "\nend";
  const std::string path = dir_.file("BIG.TXT");
  write_file(path, bytes);
  TextReader *reader = files_.text_open(path);
  ASSERT_NE(reader, nullptr);
  std::string got;
  for (int ch = files_.text_getc(reader); ch != -1; ch = files_.text_getc(reader)) {
    got.push_back(static_cast<char>(ch));
  }
  files_.text_close(reader);
  EXPECT_EQ(got, std::string(kTextChunk - 2, 'x') + "\r\rA\nend");
}

TEST_F(FileAccessTest, TextGetsSplitsLongLinesAndKeepsTheLineFeed) {
  const std::string path = dir_.file("T.TXT");
  write_file(path, "0123456789\r\nx");
  TextReader *reader = files_.text_open(path);
  ASSERT_NE(reader, nullptr);
  char buffer[16];
  ASSERT_NE(files_.text_gets(buffer, 5, reader), nullptr);
  EXPECT_STREQ(buffer, "0123");
  ASSERT_NE(files_.text_gets(buffer, 5, reader), nullptr);
  EXPECT_STREQ(buffer, "4567");
  ASSERT_NE(files_.text_gets(buffer, 16, reader), nullptr);
  EXPECT_STREQ(buffer, "89\n");
  ASSERT_NE(files_.text_gets(buffer, 16, reader), nullptr);
  EXPECT_STREQ(buffer, "x");
  EXPECT_EQ(files_.text_gets(buffer, 16, reader), nullptr);
  files_.text_close(reader);
}

TEST_F(FileAccessTest, AtMostTwentyReadersAndSlotsAreReused) {
  const std::string path = dir_.file("T.TXT");
  write_file(path, "x");
  std::vector<TextReader *> open;
  for (int i = 0; i < kTextReaderSlots; ++i) {
    open.push_back(files_.text_open(path));
    ASSERT_NE(open.back(), nullptr);
  }
  EXPECT_EQ(files_.text_open(path), nullptr);
  files_.text_close(open[7]);
  open[7] = files_.text_open(path);
  EXPECT_NE(open[7], nullptr);
  EXPECT_EQ(files_.text_open(dir_.file("NONE.TXT")), nullptr);
  for (TextReader *r : open) {
    files_.text_close(r);
  }
}

TEST_F(FileAccessTest, CopyKeepsBytesDateAndTime) {
  const platform::DosStamp stamp =
      platform::to_dos_stamp(platform::DosDateTime{1995, 6, 30, 14, 21, 36, 0, 5});
  for (const std::size_t size : {std::size_t{0}, std::size_t{61440}, std::size_t{150001}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    const std::string from = dir_.file("FROM.BIN");
    const std::string to = dir_.file("TO.BIN");
    write_file(from, bytes);
    ASSERT_TRUE(platform::dos_set_stamp(*machine_, from, stamp));
    EXPECT_TRUE(files_.copy_file(from, to));
    EXPECT_EQ(read_file(to), bytes);
    EXPECT_EQ(platform::dos_get_stamp(*machine_, to), stamp);
  }
  std::string why;
  EXPECT_FALSE(files_.copy_file(dir_.file("MISSING"), dir_.file("OUT"), &why));
  EXPECT_EQ(why, "open " + dir_.file("MISSING") + ": No such file or directory");
  EXPECT_FALSE(platform::dos_exists(*machine_, dir_.file("OUT")));
  EXPECT_FALSE(files_.copy_file(dir_.file("TO.BIN"), dir_.file("NODIR/OUT"), &why));
  EXPECT_EQ(why, "create " + dir_.file("NODIR/OUT") + ": No such file or directory");
}

// A disk that fills up during the copy, at its first byte, in its second
// piece, or at the very last byte, is a failed copy, never a whole one.
TEST_F(FileAccessTest, CopyOntoAFullDiskFails) {
  const std::string bytes(150001, 'c');
  write_file(dir_.file("FROM.BIN"), bytes);
  for (const std::int64_t room : {0, 61440 + 100, 150000}) {
    SCOPED_TRACE(room);
    auto disk = std::make_shared<platform::DiskFaults>();
    disk->room = room;
    machine_->disk_faults = disk;
    std::string why;
    EXPECT_FALSE(files_.copy_file(dir_.file("FROM.BIN"), dir_.file("TO.BIN"), &why));
    EXPECT_EQ(why, "write " + dir_.file("TO.BIN") + ": No space left on device");
    machine_->disk_faults = nullptr;
    std::filesystem::remove(dir_.file("TO.BIN"));
  }
}

TEST_F(FileAccessTest, CallersLogGetsCompleteLines) {
  files_.node_dir = dir_.path();
  files_.log_caller("    Entered message %ld in %s.\n", 12L, "General");  // no NWORK: silent
  ASSERT_EQ(platform::dos_mkdir(*machine_, dir_.path() + "\\NWORK"), 0);
  write_file(dir_.file("NWORK/CALLERS.LOG"), "Caller 1\r\n");
  files_.log_caller("    Entered message %ld in %s.\n", 12L, "General");
  files_.log_caller("    Tried to enter a duplicate message in %s.\n", "General");
  EXPECT_EQ(read_file(dir_.file("NWORK/CALLERS.LOG")),
            "Caller 1\r\n    Entered message 12 in General.\r\n"
            "    Tried to enter a duplicate message in General.\r\n");
}

// A held log writes each line before log_caller returns, after whatever
// another writer appended meanwhile; with no log to hold, or once it is let
// go, every line opens the log itself.
TEST_F(FileAccessTest, HeldCallersLogHasEveryLineAtOnce) {
  files_.node_dir = dir_.path();
  const std::string log = dir_.file("NWORK/CALLERS.LOG");
  files_.log_hold();  // no NWORK yet: nothing held
  ASSERT_EQ(platform::dos_mkdir(*machine_, dir_.path() + "\\NWORK"), 0);
  write_file(log, "Caller 1\r\n");
  files_.log_caller("    Entered message %ld in %s.\n", 11L, "General");
  EXPECT_EQ(read_file(log), "Caller 1\r\n    Entered message 11 in General.\r\n");

  files_.log_hold();
  files_.log_caller("    Entered message %ld in %s.\n", 12L, "General");
  EXPECT_EQ(read_file(log),
            "Caller 1\r\n    Entered message 11 in General.\r\n"
            "    Entered message 12 in General.\r\n");
  {
    auto other = DosFile::open(*machine_, log, "at", platform::kShareCompat, nullptr);
    ASSERT_TRUE(other);
    other->puts("Another node\n");
    other->close();
  }
  files_.log_caller("    Tried to enter a duplicate message in %s.\n", "Mail");
  EXPECT_EQ(read_file(log),
            "Caller 1\r\n    Entered message 11 in General.\r\n"
            "    Entered message 12 in General.\r\nAnother node\r\n"
            "    Tried to enter a duplicate message in Mail.\r\n");
  files_.log_release();
  files_.log_caller("    Entered message %ld in %s.\n", 13L, "Mail");
  EXPECT_EQ(read_file(log),
            "Caller 1\r\n    Entered message 11 in General.\r\n"
            "    Entered message 12 in General.\r\nAnother node\r\n"
            "    Tried to enter a duplicate message in Mail.\r\n"
            "    Entered message 13 in Mail.\r\n");
}

TEST_F(FileAccessTest, FatalErrorPrintsAndEndsWithCodeOne) {
  // With no hook set, the formatted text goes to the console, without a line feed, and the program
  // ends with code 1.
  EXPECT_EQ(exit_code_of([&] { files_.fatal_error("Unable to open: %s", "USERS.DAT"); }), 1);
  EXPECT_EQ(machine_->console_log, "Unable to open: USERS.DAT");
  std::string seen;
  // A hook takes over both the message and the ending: it gets the formatted text and must end the
  // program itself, as the exit_program call does here.
  files_.fatal_hook = [&](const std::string &message) {
    seen = message;
    machine_->exits.exit_program(1);
  };
  EXPECT_EQ(exit_code_of([&] { files_.fatal("Disk read error: %s", "USERS.IDX"); }), 1);
  EXPECT_EQ(seen, "Disk read error: USERS.IDX");
}

TEST(Trim, Cases) {
  struct Case {
    const char *text;
    char c;
    const char *right;
    const char *left;
    const char *both;
  };
  const Case cases[] = {
      {"  name  ", ' ', "  name", "name  ", "name"},
      {"xxxx", 'x', "", "", ""},
      {"", ' ', "", "", ""},
      {"a b", ' ', "a b", "a b", "a b"},
  };
  // The buffer is filled afresh before each call, so no trim works on the result of the one
  // before. A text made up wholly of the trimmed character, like "xxxx", becomes empty from either
  // side.
  for (const Case &c : cases) {
    char buffer[32];
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(trim_right(buffer, c.c), c.right);
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(trim_left(buffer, c.c), c.left);
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(trim(buffer, c.c), c.both);
  }
  // append_char writes in place, so the buffer needs room for one more character and the zero:
  // "abc" takes 4 of the 8 bytes.
  char buffer[8] = "ab";
  EXPECT_STREQ(append_char(buffer, 'c'), "abc");
}

// Ten bytes with no padding, so its size is the record length on disk and the offsets in these
// tests are multiples of 10.
struct Rec {
  char bytes[10];
};

// Closing a reader that holds no slot (closed already, or never given out
// by text_open) does nothing: the slots and the open readers stay as they
// are.
TEST_F(FileAccessTest, ClosingAReaderThatHoldsNoSlotDoesNothing) {
  const std::string path = dir_.file("T.TXT");
  write_file(path, "line\r\n");
  TextReader *first = files_.text_open(path);
  TextReader *second = files_.text_open(path);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  files_.text_close(first);
  files_.text_close(first);  // twice
  TextReader stranger;
  files_.text_close(&stranger);  // never opened here
  files_.text_close(nullptr);
  // The second reader still reads; nineteen more fit beside it, not twenty.
  EXPECT_EQ(files_.text_getc(second), 'l');
  std::vector<TextReader *> more;
  for (int i = 1; i < kTextReaderSlots; ++i) {
    more.push_back(files_.text_open(path));
    ASSERT_NE(more.back(), nullptr);
  }
  EXPECT_EQ(files_.text_open(path), nullptr);
  files_.text_close(second);
  for (TextReader *r : more) {
    files_.text_close(r);
  }
}

TEST_F(FileAccessTest, RecordFileCreatesReadsWritesAndCounts) {
  TypedRecordFile<Rec> file(files_, "TEST.DAT", [&](int conference) {
    return dir_.path() + "\\M" + std::to_string(conference) + ".DAT";
  });
  file.open(3);
  EXPECT_EQ(file.conference(), 3);
  EXPECT_EQ(file.count(), 0);
  Rec a{};
  std::memcpy(a.bytes, "recordone", 10);
  Rec b{};
  std::memcpy(b.bytes, "recordtwo", 10);
  file.write(1, a);
  file.write(2, b);
  EXPECT_EQ(file.count(), 2);
  Rec got{};
  file.read(2, got);
  EXPECT_STREQ(got.bytes, "recordtwo");
  file.close();
  // A trailing partial record is not counted.
  write_file(dir_.file("M3.DAT"), read_file(dir_.file("M3.DAT")) + "abc");
  file.open(3);
  EXPECT_EQ(file.count(), 2);
}

// A run of records comes in one transfer: whole records only, fewer where
// the file ends, and a record of the run that another node holds locked is
// waited for like a single record.
TEST_F(FileAccessTest, RecordRunsReadWholeRecordsToTheEndOfTheFile) {
  const std::string path = dir_.file("RUN.DAT");
  std::string bytes;
  for (char c = 'a'; c <= 'e'; ++c) {
    bytes += std::string(10, c);
  }
  write_file(path, bytes + "xyz");  // five records and a partial one
  RecordFile file(files_, 10, "RUN.DAT", [&](int) { return path; });
  file.open();
  Rec run[8]{};
  ASSERT_EQ(file.read_run(2, 3, run), 3);
  EXPECT_EQ(std::string(run[0].bytes, 10), std::string(10, 'b'));
  EXPECT_EQ(std::string(run[2].bytes, 10), std::string(10, 'd'));
  EXPECT_EQ(file.read_run(4, 8, run), 2);
  EXPECT_EQ(std::string(run[1].bytes, 10), std::string(10, 'e'));
  EXPECT_EQ(file.read_run(6, 2, run), 0);
  EXPECT_EQ(clock().slept_ms(), 0);

  OtherNode node([&](platform::Machine &m) {
    DosError error;
    auto *f = DosFile::open(m, path, "r+b", kDenyNone, &error).release();
    return f != nullptr && f->lock(20, 10) == DosError::none;  // record 3
  });
  std::string reported;
  files_.fatal_hook = [&](const std::string &message) {
    reported = message;
    machine_->exits.exit_program(1);
  };
  EXPECT_EQ(exit_code_of([&] { file.read_run(1, 4, run); }), 1);
  EXPECT_EQ(reported, "Disk read error: RUN.DAT");
  EXPECT_GE(clock().slept_ms(), std::int64_t{kWaitAttempts} * kWaitPauseMs);
  node.let_go();
  EXPECT_EQ(file.read_run(1, 4, run), 4);
  EXPECT_EQ(std::string(run[3].bytes, 10), std::string(10, 'd'));
}

// A change that leaves a record as it was read writes nothing: the file's
// modification time stays where it was set, while a real change moves it.
TEST_F(FileAccessTest, AnUpdateThatChangesNothingWritesNothing) {
  const std::string path = dir_.file("UPD.DAT");
  write_file(path, std::string(10, 'a') + std::string(10, 'b'));
  const auto set_old_time = [&] {
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  };
  const auto modified = [&] {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
  };
  RecordFile file(files_, 10, "UPD.DAT", [&](int) { return path; });
  file.open();
  Rec record{};
  set_old_time();
  file.update(2, &record, [&] { record.bytes[0] = 'b'; });
  EXPECT_EQ(modified(), 1000000000);
  EXPECT_EQ(std::string(record.bytes, 10), std::string(10, 'b'));
  file.update(2, &record, [&] { record.bytes[0] = 'B'; });
  EXPECT_NE(modified(), 1000000000);
  EXPECT_EQ(read_file(path), std::string(10, 'a') + "B" + std::string(9, 'b'));
}

TEST_F(FileAccessTest, RecordThatCanNeverBeReadStopsTheDoorInsteadOfLooping) {
  std::string reported;
  files_.fatal_hook = [&](const std::string &message) {
    reported = message;
    machine_->exits.exit_program(1);
  };
  RecordFile file(files_, 256, "USERS.DAT", [&](int) { return dir_.file("USERS.DAT"); });
  // Creates the file empty. Record 5 would start at byte 1024, so no attempt can ever find it.
  file.open();
  char record[256];
  EXPECT_EQ(exit_code_of([&] { file.read(5, record); }), 1);
  EXPECT_EQ(reported, "Disk read error: USERS.DAT");
  // The attempts were a second apart on the clock, none back to back.
  EXPECT_EQ(clock().delay_calls(), kRecordAttempts - 1);
  EXPECT_EQ(clock().slept_ms(), std::int64_t{kRecordAttempts - 1} * kWaitPauseMs);
}

// A record file that is not open is never opened (nor created) by its use.
TEST_F(FileAccessTest, ARecordFileThatIsNotOpenStopsTheDoor) {
  RecordFile file(files_, 256, "MCONF.DAT", [&](int) { return dir_.file("MCONF.DAT"); });
  char record[256] = {};
  // Each use must check for an open file before anything else: it stops with a message, without a
  // pause and without a file appearing on disk.
  const std::vector<std::function<void()>> uses = {
      [&] { file.read(1, record); },
      [&] { file.write(1, record); },
      [&] { file.update(1, record, [] {}); },
      [&] { file.count(); },
  };
  for (const auto &use : uses) {
    // Cleared for each round, so the exact comparison below sees this round's message alone.
    machine_->console_log.clear();
    EXPECT_EQ(exit_code_of(use), 1);
    EXPECT_EQ(machine_->console_log, "File not open: MCONF.DAT");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("MCONF.DAT")));
  }
  EXPECT_EQ(clock().slept_ms(), 0);
}

// A record that shows up while the door waits (another program finishing
// the file) is read on the next attempt, after one pause.
TEST_F(FileAccessTest, ARecordThatAppearsDuringThePauseIsRead) {
  const std::string path = dir_.file("USERS.DAT");
  write_file(path, std::string(256, 'a'));
  RecordFile file(files_, 256, "USERS.DAT", [&](int) { return path; });
  file.open();
  char record[256] = {};
  struct Grower final : platform::Clock {
    platform::VirtualClock inner;
    std::function<void()> on_pause;
    platform::DosDateTime now() override { return inner.now(); }
    std::uint32_t bios_ticks() override { return inner.bios_ticks(); }
    std::int32_t processor_clock() override { return inner.processor_clock(); }
    std::int64_t monotonic_ms() override { return inner.monotonic_ms(); }
    void delay_ms(std::uint32_t ms) override {
      inner.delay_ms(ms);
      on_pause();
    }
  };
  auto grower = std::make_unique<Grower>();
  Grower &g = *grower;
  g.on_pause = [&] { write_file(path, std::string(256, 'a') + std::string(256, 'b')); };
  machine_->clock = std::move(grower);
  file.read(2, record);
  EXPECT_EQ(record[0], 'b');
  EXPECT_EQ(g.inner.slept_ms(), kWaitPauseMs);
}

TEST_F(FileAccessTest, RecordFileThatCannotBeCreatedIsFatal) {
  RecordFile file(files_, 256, "MCONF.DAT", [&](int) { return dir_.path() + "/NODIR/MCONF.DAT"; });
  EXPECT_EQ(exit_code_of([&] { file.open(); }), 1);
  EXPECT_EQ(machine_->console_log, "Unable to open: MCONF.DAT");
  // The caller's text names the file; the sysop's log the host path and why.
  EXPECT_EQ(machine_->sysop_log.entries().back(), "error: stopped: Unable to open: MCONF.DAT (open " +
                                                      dir_.path() +
                                                      "/NODIR/MCONF.DAT: No such file or directory)");
}

TEST_F(FileAccessTest, RecordFileHeldElsewhereIsNeverEmptied) {
  const std::string path = dir_.file("MCONF.DAT");
  write_file(path, std::string(512, 'c'));
  OtherNode node([&](platform::Machine &m) {
    DosError error;
    return DosFile::open(m, path, "rb", kDenyWrite, &error).release() != nullptr;
  });
  RecordFile file(files_, 256, "MCONF.DAT", [&](int) { return path; });
  EXPECT_EQ(exit_code_of([&] { file.open(); }), 1);
  EXPECT_EQ(machine_->console_log, "Unable to open: MCONF.DAT");
  node.let_go();
  EXPECT_EQ(read_file(path), std::string(512, 'c'));
}

TEST_F(FileAccessTest, SingleRecordFiles) {
  const std::string path = dir_.file("SYSDAT1.DAT");
  char record[256];
  EXPECT_EQ(exit_code_of([&] { single_record_read(files_, path, "SYSDAT1.DAT", record, 256); }), 1);
  EXPECT_EQ(machine_->console_log, "Unable to open: SYSDAT1.DAT");
  write_file(path, std::string(256, 's'));
  single_record_read(files_, path, "SYSDAT1.DAT", record, 256);
  EXPECT_EQ(record[255], 's');
  record[0] = 'S';
  single_record_write(files_, path, "SYSDAT1.DAT", record, 256);
  EXPECT_EQ(read_file(path), "S" + std::string(255, 's'));
  single_record_update(files_, path, "SYSDAT1.DAT", record, 256, [&] { record[1] += 1; });
  EXPECT_EQ(read_file(path), "St" + std::string(254, 's'));

  // A record the file is too short for: every attempt a second apart, then
  // the read is named as what failed, also inside an update, and nothing
  // was written.
  write_file(path, std::string(100, 'x'));
  for (bool update : {false, true}) {
    machine_->console_log.clear();
    const std::int64_t before = clock().slept_ms();
    EXPECT_EQ(exit_code_of([&] {
                if (update) {
                  single_record_update(files_, path, "SYSDAT1.DAT", record, 256, [] {});
                } else {
                  single_record_read(files_, path, "SYSDAT1.DAT", record, 256);
                }
              }),
              1);
    EXPECT_EQ(machine_->console_log, "Disk read error: SYSDAT1.DAT");
    EXPECT_EQ(clock().slept_ms() - before, std::int64_t{kRecordAttempts - 1} * kWaitPauseMs);
    EXPECT_EQ(read_file(path), std::string(100, 'x'));
  }
}

}  // namespace
}  // namespace satchel::store
