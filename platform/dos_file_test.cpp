#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/dos_support.h"

namespace satchel::platform {
namespace {

using testing::DosTree;

class DosFileTest : public ::testing::Test {
 protected:
  // The caller owns the stream, and dropping the pointer closes it, which releases its sharing and
  // region locks. The error slot is overwritten on success too, so no value from an earlier call
  // lingers in it.
  std::unique_ptr<DosFile> open(std::string_view path, std::string_view mode, int share,
                                DosError *error = nullptr) {
    DosError e = DosError::none;
    auto f = DosFile::open(*tree.machine, path, mode, share, &e);
    if (error != nullptr) {
      *error = e;
    }
    return f;
  }
  // An open that wrongly succeeds fails the test without ending it. The temporary stream is closed
  // at the end of the same statement, so it can't disturb the opens that follow.
  DosError open_error(std::string_view path, std::string_view mode, int share) {
    DosError e = DosError::none;
    EXPECT_EQ(open(path, mode, share, &e), nullptr) << path << " " << mode;
    return e;
  }

  // Googletest builds a new fixture for each test, so no test inherits another's DosTree object or
  // machine.
  DosTree tree;
};

// Declared apart from its definition because GCC does not accept the attribute on a definition. It
// makes the compiler check the arguments, from the third on, against the format in the second.
int print(DosFile &f, const char *format, ...) __attribute__((format(printf, 2, 3)));
int print(DosFile &f, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = f.vprintf(format, args);
  va_end(args);
  return n;
}

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// A forked child that runs `body` and is sequenced with the parent through
// two pipes: one byte per step, no sleeping. The child ends with _exit and
// its body's result as exit code.
class Child {
 public:
  // In the child the constructor does not return: the body runs right here, on the copy of the
  // test's memory that fork made. In the parent it returns at once, so the two sides run
  // concurrently until they exchange bytes.
  explicit Child(const std::function<int(Child &)> &body) {
    if (::pipe(up_) != 0 || ::pipe(down_) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    // Each side closes the two pipe ends it does not use. Otherwise a reader would itself hold the
    // write end open and would wait forever once the other side had gone.
    if (pid_ == 0) {
      ::close(up_[0]);
      ::close(down_[1]);
      // 99 stays the exit code when the body throws. Leaving through _exit skips the destructors
      // of the fixture and the test's own objects, which belong to the parent.
      int rc = 99;
      try {
        rc = body(*this);
      } catch (...) {
      }
      ::_exit(rc);
    }
    ::close(up_[1]);
    ::close(down_[0]);
  }
  // Covers a test that a failed ASSERT left early. After an explicit finish() pid_ is -1, so the
  // child is not waited for twice.
  ~Child() {
    if (pid_ > 0) {
      finish();
    }
  }
  // Child side.
  void tell_parent(char c) { (void)!::write(up_[1], &c, 1); }
  // Gives '\0' when the parent has closed its end, so a body waiting for a certain letter sees a
  // mismatch and can return its own error code instead of hanging.
  char wait_parent() {
    char c = 0;
    return ::read(down_[0], &c, 1) == 1 ? c : '\0';
  }
  // Parent side.
  void tell_child(char c) { (void)!::write(down_[1], &c, 1); }
  // A child that ends early closes its write end, and this returns '\0'; the ASSERT on the
  // expected letter then fails at once instead of blocking.
  char wait_child() {
    char c = 0;
    return ::read(up_[0], &c, 1) == 1 ? c : '\0';
  }
  // Exit code of the child (-1 when it did not end normally).
  int finish() {
    ::close(down_[1]);
    ::close(up_[0]);
    // The pipes are closed before waiting, so a child still blocked in wait_parent() wakes up and
    // can end. A byte sent just before, such as the 'q' of the region lock test, is still
    // delivered.
    int status = 0;
    const pid_t pid = pid_;
    // Cleared before the wait, so that the destructor does nothing even when the wait fails.
    pid_ = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      return -1;
    }
    return WEXITSTATUS(status);
  }

 private:
  // up_ carries bytes from child to parent and down_ from parent to child; index 0 is the read end
  // and 1 the write end.
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST_F(DosFileTest, OpenFailuresGiveTheirDosErrors) {
  // FILE.DAT exists so that refusing mode "x", mode "rbt" or share 0x70 can't be confused with a
  // missing file. Used as a directory, in FILE.DAT\X.DAT, it counts as a path that is not found.
  tree.write("FILE.DAT", "x");
  tree.mkdir("SUB");
  const struct {
    const char *path;
    const char *mode;
    int share;
    DosError error;
  } cases[] = {
      {"C:\\MISSING.DAT", "rb", kDenyNone, DosError::file_not_found},
      {"C:\\MISSING.DAT", "r+b", kDenyWrite, DosError::file_not_found},
      {"C:\\NODIR\\X.DAT", "rb", kDenyNone, DosError::path_not_found},
      {"C:\\NODIR\\X.DAT", "w+b", kDenyNone, DosError::path_not_found},
      {"C:\\FILE.DAT\\X.DAT", "rb", kDenyNone, DosError::path_not_found},
      {"C:\\SUB", "rb", kDenyNone, DosError::access_denied},
      {"C:\\SUB", "r+b", kDenyNone, DosError::access_denied},
      {"C:\\FILE.DAT", "x", kDenyNone, DosError::access_denied},
      {"C:\\FILE.DAT", "rbt", kDenyNone, DosError::access_denied},
      {"C:\\FILE.DAT", "rb", 0x70, DosError::access_denied},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(open_error(c.path, c.mode, c.share), c.error) << c.path << " " << c.mode;
  }
  // The failed "w+b" open must not have created the missing directory on its way.
  EXPECT_FALSE(std::filesystem::exists(tree.host("NODIR")));
}

TEST_F(DosFileTest, WriteOpenOfAFileThatCannotBeReadIsRefused) {
  // The host lets us write the file but not read it, so an open could not
  // announce its access to other nodes.
  tree.write("LOG.TXT", "old");
  // The directory must be searchable by the unprivileged user the child may turn into; the file
  // itself gives everyone write permission and nobody read permission.
  ASSERT_EQ(::chmod(tree.root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.host("LOG.TXT").c_str(), 0222), 0);
  // Giving up root can't be undone, so it happens in a child and leaves the test process as it
  // was. The group is changed first, since after setuid the process would lack the right to do so.
  Child child([&](Child &) {
    // Root may read anything: check as an unprivileged user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 3;
    }
    // A plain host open for writing shows that the host does allow it, so the refusals below come
    // from DosFile. The exit codes 3, 4 and 5 tell which step failed.
    const int raw = ::open(tree.host("LOG.TXT").c_str(), O_WRONLY);
    if (raw < 0) {
      return 4;  // the host itself refuses: nothing to show
    }
    ::close(raw);
    // "wb" is among the modes because a refused open must not truncate either; the parent checks
    // afterwards that the old text is still there.
    for (const char *mode : {"ab", "wb", "rb"}) {
      DosError e = DosError::none;
      if (DosFile::open(*tree.machine, "C:\\LOG.TXT", mode, kDenyNone, &e) != nullptr ||
          e != DosError::access_denied) {
        return 5;
      }
    }
    return 0;
  });
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(tree.read("LOG.TXT"), "old");
}

TEST_F(DosFileTest, TextModeWritesCrLfAndBinaryWritesAsIs) {
  // Each pass opens the same file with a "w" mode, which empties it, so the comparison sees the
  // output of that pass alone.
  for (const char *mode : {"w", "wt", "wb"}) {
    auto f = open("C:\\OUT.TXT", mode, kDenyWrite);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->puts("a\nb\n"), 0);
    EXPECT_EQ(f->close(), 0);
    // For plain "w", mode[1] is the terminating NUL, so it falls on the text side together with
    // "wt".
    const std::string expected = mode[1] == 'b' ? "a\nb\n" : bytes({0x61, 0x0D, 0x0A, 0x62, 0x0D, 0x0A});
    EXPECT_EQ(tree.read("OUT.TXT"), expected) << mode;
  }
}

// The program's end writes out what open streams still buffer, as the
// run-time library's exit does; a fatal end deep inside an operation
// never reaches the owners' own closes.
TEST_F(DosFileTest, TheProgramsEndWritesOutEveryOpenStream) {
  // A stream destroyed before the end must have dropped out of the set that the exit writes out;
  // this one is there to show it.
  auto gone = open("C:\\GONE.TXT", "wt", kDenyWrite);
  ASSERT_NE(gone, nullptr);
  gone.reset();  // closed and forgotten before the end
  auto packet = open("C:\\MESSAGES.DAT", "wb", kDenyWrite);
  auto log = open("C:\\LIST.TXT", "wt", kDenyNone);
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(packet->write("block", 5, 1), 1u);
  ASSERT_EQ(log->puts("line\n"), 0);
  EXPECT_EQ(tree.read("MESSAGES.DAT"), "");  // still in the buffers
  EXPECT_EQ(exit_code_of([&] { tree.machine->exits.exit_program(1); }), 1);
  EXPECT_EQ(tree.read("MESSAGES.DAT"), "block");
  EXPECT_EQ(tree.read("LIST.TXT"), "line\r\n");
  // The streams stay open and usable.
  ASSERT_EQ(packet->write("more", 4, 1), 1u);
  EXPECT_EQ(packet->close(), 0);
  // "block" appears once: the exit emptied the buffer as well as writing it, or this close would
  // have written the block again.
  EXPECT_EQ(tree.read("MESSAGES.DAT"), "blockmore");
}

TEST_F(DosFileTest, TextModeReadsCrLfAsLfAndEndsAtCtrlZ) {
  // Only a CR directly before LF disappears: 0D 0D 0A reads as 0D 0A, and a CR before another
  // character or at the end of the file is kept. 1A ends the text, so the 43 after it is not
  // delivered; the first case asks once more to show that the end stays.
  const struct {
    std::string on_disk;
    std::vector<int> text;  // characters up to and including the end
  } cases[] = {
      {bytes({0x41, 0x0D, 0x0A, 0x42, 0x1A, 0x43}), {'A', '\n', 'B', -1, -1}},
      {bytes({0x41, 0x0D, 0x0A, 0x42, 0x0D, 0x43, 0x1A, 0x44}), {0x41, 0x0A, 0x42, 0x0D, 0x43, -1}},
      {bytes({0x41, 0x0D}), {0x41, 0x0D, -1}},
      {bytes({0x0D, 0x0D, 0x0A}), {0x0D, 0x0A, -1}},
  };
  for (const auto &c : cases) {
    tree.write("IN.TXT", c.on_disk);
    auto f = open("C:\\IN.TXT", "rt", kDenyNone);
    ASSERT_NE(f, nullptr);
    std::vector<int> got;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      got.push_back(f->getc());
    }
    EXPECT_EQ(got, c.text);
    EXPECT_TRUE(f->eof());
  }
  // Binary mode delivers every byte.
  tree.write("IN.TXT", bytes({0x41, 0x0D, 0x0A, 0x42, 0x1A, 0x43}));
  auto f = open("C:\\IN.TXT", "rb", kDenyNone);
  char buffer[16] = {};
  // Sixteen bytes are asked for and six exist; the short count is the result, and running into the
  // end sets eof().
  EXPECT_EQ(f->read(buffer, 1, sizeof buffer), 6u);
  EXPECT_EQ(std::string(buffer, 6), bytes({0x41, 0x0D, 0x0A, 0x42, 0x1A, 0x43}));
  EXPECT_TRUE(f->eof());
}

TEST_F(DosFileTest, GetsSplitsALongLineAtTheLimit) {
  tree.write("LINES.TXT", "0123456789\r\nXY");
  auto f = open("C:\\LINES.TXT", "rt", kDenyNone);
  ASSERT_NE(f, nullptr);
  // Room for four characters and the NUL. "0123456789" and its line end come back as "0123",
  // "4567" and "89\n", with CR LF counting as one character. The last line has no line end and is
  // still returned; only the next call gives null, with eof() set and error() clear.
  char line[5];
  std::vector<std::string> got;
  while (f->gets(line, sizeof line) != nullptr) {
    got.emplace_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"0123", "4567", "89\n", "XY"}));
  EXPECT_TRUE(f->eof());
  EXPECT_FALSE(f->error());
}

TEST_F(DosFileTest, FormattedOutputOfAnyLength) {
  auto f = open("C:\\FMT.TXT", "wt", kDenyWrite);
  ASSERT_NE(f, nullptr);
  // The count is taken before line ends are translated: 35 characters with one LF, while the file
  // receives 36 bytes.
  EXPECT_EQ(print(*f, "    Entered message %ld in %s.\n", 42L, "General"), 35);
  const std::string long_text(3000, 'x');
  // 3000 characters, the bar, the digit and the LF make 3003; a result this long must not be cut
  // at some fixed buffer size.
  EXPECT_EQ(print(*f, "%s|%d\n", long_text.c_str(), 7), 3003);
  f.reset();  // the destructor closes and flushes
  EXPECT_EQ(tree.read("FMT.TXT"), "    Entered message 42 in General.\r\n" + long_text + "|7\r\n");
}

TEST_F(DosFileTest, BinaryRoundTripAcrossBufferSizes) {
  std::string data;
  for (int i = 0; i < 50000; ++i) {
    // i * 7 alone repeats every 256 bytes. Adding i / 251 makes bytes 256 apart differ, so a block
    // stored or read back at the wrong place shows up in the comparison.
    data.push_back(static_cast<char>(i * 7 + i / 251));
  }
  auto f = open("C:\\BIG.DAT", "w+b", kDenyWrite);
  ASSERT_NE(f, nullptr);
  // Small pieces fill the buffer, large ones go straight to the file.
  std::size_t at = 0;
  // The pieces add up to 50000. Each is written as one item of n bytes, so success returns 1 and
  // not n.
  for (const std::size_t n : {1u, 100u, 9000u, 20000u, 3u, 20896u}) {
    EXPECT_EQ(f->write(data.data() + at, n, 1), 1u);
    at += n;
  }
  ASSERT_EQ(at, data.size());
  // Nothing has been flushed explicitly, so length() and tell() must both count bytes that may
  // still be in the buffer.
  EXPECT_EQ(f->length(), 50000);
  EXPECT_EQ(f->tell(), 50000);
  ASSERT_EQ(f->seek(0, SEEK_SET), 0);
  std::string back(data.size(), '\0');
  at = 0;
  // These sizes also add up to 50000 but split the data at other points than the writes did, so
  // reads cross the earlier piece boundaries.
  for (const std::size_t n : {7u, 30720u, 5000u, 14273u}) {
    EXPECT_EQ(f->read(back.data() + at, 1, n), n);
    at += n;
    EXPECT_EQ(f->tell(), static_cast<std::int64_t>(at));
  }
  EXPECT_EQ(back, data);
  // The end is met by the read that finds nothing. The seek that follows clears eof() and lands at
  // 50000 - 10 = 49990.
  EXPECT_EQ(f->read(back.data(), 1, 1), 0u);
  EXPECT_TRUE(f->eof());
  EXPECT_EQ(f->seek(-10, SEEK_END), 0);
  EXPECT_FALSE(f->eof());
  EXPECT_EQ(f->tell(), 49990);
  EXPECT_NE(f->seek(-1, SEEK_SET), 0);
  // The end plus INT64_MAX does not fit in 64 bits; the seek has to be refused, not wrapped round
  // to a negative position.
  EXPECT_NE(f->seek(INT64_MAX, SEEK_END), 0);
  EXPECT_EQ(f->tell(), 49990);  // a refused seek leaves the position
}

TEST_F(DosFileTest, ReadsAndWritesMayFollowEachOther) {
  tree.write("RW.DAT", "abcdef");
  auto f = open("C:\\RW.DAT", "r+b", kDenyNone);
  ASSERT_NE(f, nullptr);
  // The stream may have read ahead, but its position is 1, so "XY" must replace "bc". After 'd'
  // the position is 4, the seek skips 'e', and 'Z' replaces 'f' at 5.
  EXPECT_EQ(f->getc(), 'a');
  EXPECT_EQ(f->write("XY", 1, 2), 2u);  // lands at the stream position
  EXPECT_EQ(f->tell(), 3);
  EXPECT_EQ(f->getc(), 'd');  // pending output flushed before reading
  EXPECT_EQ(f->seek(1, SEEK_CUR), 0);
  EXPECT_EQ(f->write("Z", 1, 1), 1u);
  EXPECT_EQ(f->flush(), 0);
  EXPECT_EQ(tree.read("RW.DAT"), "aXYdeZ");
  EXPECT_EQ(f->getc(), -1);
  EXPECT_TRUE(f->eof());
  // Another node appends: reading goes on past the old end.
  auto other = open("C:\\RW.DAT", "ab", kDenyNone);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->write("g", 1, 1), 1u);
  EXPECT_EQ(other->close(), 0);
  // The earlier end of file is not final: getc() has to look at the file again, and a successful
  // read clears eof().
  EXPECT_EQ(f->getc(), 'g');
  EXPECT_FALSE(f->eof());
}

TEST_F(DosFileTest, AppendWritesAtTheEndEvenAfterAnotherWriter) {
  tree.write("LOG.TXT", "abc");
  auto log = open("C:\\LOG.TXT", "a+b", kShareCompat);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->tell(), 3);
  auto other = open("C:\\LOG.TXT", "r+b", kDenyNone);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->seek(0, SEEK_END), 0);
  EXPECT_EQ(other->write("XYZ", 1, 3), 3u);
  EXPECT_EQ(other->close(), 0);
  // The seek to 0 does not decide where the write goes. The other stream has made the file six
  // bytes long, so "d" lands at offset 6 and the position becomes 7, although the file had three
  // bytes when log was opened.
  ASSERT_EQ(log->seek(0, SEEK_SET), 0);
  EXPECT_EQ(log->write("d", 1, 1), 1u);
  EXPECT_EQ(log->tell(), 7);
  EXPECT_EQ(log->close(), 0);
  EXPECT_EQ(tree.read("LOG.TXT"), "abcXYZd");
}

TEST_F(DosFileTest, StreamKeepsToItsMode) {
  tree.write("RO.DAT", "data");
  auto ro = open("C:\\RO.DAT", "rb", kDenyNone);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(ro->write("x", 1, 1), 0u);
  EXPECT_EQ(ro->puts("x"), -1);
  EXPECT_TRUE(ro->error());
  auto wo = open("C:\\WO.DAT", "wb", kDenyNone);
  ASSERT_NE(wo, nullptr);
  char c = 0;
  EXPECT_EQ(wo->read(&c, 1, 1), 0u);
  EXPECT_EQ(wo->getc(), -1);
  EXPECT_TRUE(wo->error());
  // Closing first would bring out any refused byte that had been buffered after all.
  ro.reset();
  EXPECT_EQ(tree.read("RO.DAT"), "data");
}

TEST_F(DosFileTest, SharingModesBetweenTwoOpensOfOneProcess) {
  const struct {
    const char *first_mode;
    int first_share;
    const char *second_mode;
    int second_share;
    bool second_opens;
  } cases[] = {
      {"rb", kDenyWrite, "r+b", kDenyNone, false},    {"rb", kDenyWrite, "ab", kDenyNone, false},
      {"rb", kDenyWrite, "wb", kDenyNone, false},     {"rb", kDenyWrite, "rb", kDenyNone, true},
      {"rb", kDenyWrite, "rb", kDenyWrite, true},     {"r+b", kDenyNone, "rb", kDenyWrite, false},
      {"r+b", kDenyNone, "r+b", kDenyNone, true},     {"rb", kDenyAll, "rb", kDenyNone, false},
      {"rb", kDenyNone, "rb", kDenyAll, false},       {"ab", kDenyNone, "rb", kDenyRead, true},
      {"r+b", kDenyNone, "rb", kDenyAll, false},      {"rb", kDenyRead, "rb", kDenyNone, false},
      {"rb", kDenyRead, "ab", kDenyNone, true},       {"r+b", kShareCompat, "r+b", kDenyNone, true},
      {"r+b", kShareCompat, "rb", kDenyWrite, false},
  };
  for (const auto &c : cases) {
    tree.write("SHARE.DAT", "keep");
    auto first = open("C:\\SHARE.DAT", c.first_mode, c.first_share);
    ASSERT_NE(first, nullptr);
    DosError e = DosError::none;
    auto second = open("C:\\SHARE.DAT", c.second_mode, c.second_share, &e);
    const auto label = ::testing::Message() << c.first_mode << "/" << c.first_share << " then "
                                            << c.second_mode << "/" << c.second_share;
    EXPECT_EQ(second != nullptr, c.second_opens) << label;
    if (!c.second_opens) {
      EXPECT_EQ(e, DosError::sharing_violation) << label;
      // A refused "w" open has not cut the file.
      EXPECT_EQ(tree.read("SHARE.DAT"), "keep") << label;
      first.reset();
      EXPECT_NE(open("C:\\SHARE.DAT", c.second_mode, c.second_share), nullptr) << label;
    }
  }
}

TEST_F(DosFileTest, DenyWriteOfAnotherProcessExcludesWriters) {
  tree.write("SHARED.DAT", "node two's data");
  Child child([&](Child &self) {
    auto f = DosFile::open(*tree.machine, "C:\\SHARED.DAT", "rb", kDenyWrite, nullptr);
    if (f == nullptr) {
      return 1;
    }
    // Sent only once the file is held, so the parent's attempts all fall while the child's open is
    // in force.
    self.tell_parent('o');
    if (self.wait_parent() != 'c') {
      return 2;
    }
    f->close();
    self.tell_parent('d');
    return 0;
  });
  ASSERT_EQ(child.wait_child(), 'o');
  EXPECT_EQ(open_error("C:\\SHARED.DAT", "r+b", kDenyNone), DosError::sharing_violation);
  EXPECT_EQ(open_error("C:\\SHARED.DAT", "wb", kDenyNone), DosError::sharing_violation);
  EXPECT_EQ(open_error("C:\\SHARED.DAT", "rb", kDenyRead), DosError::sharing_violation);
  EXPECT_EQ(tree.read("SHARED.DAT"), "node two's data");
  EXPECT_NE(open("C:\\SHARED.DAT", "rb", kDenyNone), nullptr);
  child.tell_child('c');
  ASSERT_EQ(child.wait_child(), 'd');
  // The 'd' is sent after the close and before the child exits, so the release may not depend on
  // the process ending.
  EXPECT_NE(open("C:\\SHARED.DAT", "r+b", kDenyNone), nullptr);
  EXPECT_EQ(child.finish(), 0);
}

TEST_F(DosFileTest, RegionLockOfAnotherProcessIsRespected) {
  tree.write("RECORDS.DAT", std::string(400, 'r'));
  Child child([&](Child &self) {
    auto f = DosFile::open(*tree.machine, "C:\\RECORDS.DAT", "r+b", kDenyNone, nullptr);
    // The child holds bytes 100 to 149. The parent probes inside that range, across its first byte
    // with (0, 101) and on its last with (149, 1); the regions starting at 150 and ending at 99
    // only touch it and are granted.
    if (f == nullptr || f->lock(100, 50) != DosError::none) {
      return 1;
    }
    self.tell_parent('l');
    return self.wait_parent() == 'q' ? 0 : 2;  // the locks go with the process
  });
  ASSERT_EQ(child.wait_child(), 'l');
  auto f = open("C:\\RECORDS.DAT", "r+b", kDenyNone);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->lock(120, 10), DosError::lock_violation);
  EXPECT_EQ(f->lock(0, 101), DosError::lock_violation);
  EXPECT_EQ(f->lock(149, 1), DosError::lock_violation);
  auto reader = open("C:\\RECORDS.DAT", "rb", kDenyNone);
  EXPECT_EQ(reader->lock(100, 1), DosError::lock_violation);  // shared against exclusive
  EXPECT_EQ(f->lock(150, 10), DosError::none);
  EXPECT_EQ(f->lock(0, 100), DosError::none);
  child.tell_child('q');
  // Waits until the child is gone, so its region is certain to be free for the next lock.
  EXPECT_EQ(child.finish(), 0);
  EXPECT_EQ(f->lock(100, 50), DosError::none);
}

TEST_F(DosFileTest, RegionLocksOfOneProcessFollowDosRules) {
  tree.write("RECORDS.DAT", std::string(100, 'r'));
  // POSIX record locks do not conflict within one process, so the refusals between a and b, and
  // between a and itself, can't come from such locks alone.
  auto a = open("C:\\RECORDS.DAT", "r+b", kDenyNone);
  auto b = open("C:\\RECORDS.DAT", "r+b", kDenyNone);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->lock(0, 10), DosError::none);
  EXPECT_EQ(b->lock(5, 10), DosError::lock_violation);
  // a holds bytes 0 to 9, so a region starting at 10 is next to it and does not overlap.
  EXPECT_EQ(b->lock(10, 5), DosError::none);
  EXPECT_EQ(a->lock(2, 3), DosError::lock_violation);    // overlaps its own region
  EXPECT_EQ(a->unlock(0, 5), DosError::lock_violation);  // not a region it locked
  EXPECT_EQ(a->unlock(0, 10), DosError::none);
  EXPECT_EQ(a->unlock(0, 10), DosError::lock_violation);
  EXPECT_EQ(b->lock(0, 5), DosError::none);
  // b holds bytes 0 to 4 by now, yet a region of length 0 covers no byte and conflicts with
  // nothing.
  EXPECT_EQ(a->lock(0, 0), DosError::none);  // nothing to lock
  b.reset();                                 // closing releases its regions
  // Bytes 0 to 14 span both regions b held, 0 to 4 and 10 to 14, so the lock succeeds only if
  // closing gave up the two of them.
  EXPECT_EQ(a->lock(0, 15), DosError::none);
}

TEST_F(DosFileTest, TransfersUnderALockSeeAndLeaveTheFileAsItIs) {
  tree.write("REC.DAT", "11112222");
  auto a = open("C:\\REC.DAT", "r+b", kDenyNone);
  auto b = open("C:\\REC.DAT", "r+b", kDenyNone);
  // Four bytes are read at a time; the fifth stays zero and ends the string for EXPECT_STREQ.
  char record[5] = {};
  ASSERT_EQ(a->read(record, 4, 1), 1u);  // fills a's buffer with the whole file
  ASSERT_EQ(b->seek(4, SEEK_SET), 0);
  ASSERT_EQ(b->write("3333", 4, 1), 1u);
  ASSERT_EQ(b->flush(), 0);
  // The next record comes from the file, not from what a buffered before.
  ASSERT_EQ(a->lock(4, 4), DosError::none);
  ASSERT_EQ(a->read(record, 4, 1), 1u);
  EXPECT_STREQ(record, "3333");
  ASSERT_EQ(a->unlock(4, 4), DosError::none);
  // A write under a lock is in the file before the unlock.
  ASSERT_EQ(a->seek(0, SEEK_SET), 0);
  ASSERT_EQ(a->lock(0, 4), DosError::none);
  ASSERT_EQ(a->write("4444", 4, 1), 1u);
  // Read from disk with no flush or unlock in between: the write itself must have reached the
  // file.
  EXPECT_EQ(tree.read("REC.DAT"), "44443333");
  ASSERT_EQ(a->unlock(0, 4), DosError::none);
  ASSERT_EQ(b->seek(0, SEEK_SET), 0);
  ASSERT_EQ(b->read(record, 4, 1), 1u);
  EXPECT_STREQ(record, "4444");
}

TEST_F(DosFileTest, StampSetOnAHandleSurvivesClose) {
  // The seconds are even, so the stamp holds this time exactly.
  const DosStamp stamp = to_dos_stamp(DosDateTime{2024, 2, 29, 13, 37, 42, 0, 4});
  auto f = open("C:\\STAMP.DAT", "wb", kDenyWrite);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->write("pending", 1, 7), 7u);  // still in the buffer
  ASSERT_TRUE(f->set_stamp(stamp));
  EXPECT_EQ(f->get_stamp(), stamp);
  // Writing out this data at close changes the file's time on the host, so the chosen stamp has to
  // be put back after the last write.
  ASSERT_EQ(f->write("more", 1, 4), 4u);  // written after the stamp
  ASSERT_EQ(f->close(), 0);
  EXPECT_EQ(tree.read("STAMP.DAT"), "pendingmore");
  EXPECT_EQ(dos_get_stamp(*tree.machine, "C:\\STAMP.DAT"), stamp);
  auto again = open("C:\\STAMP.DAT", "rb", kDenyNone);
  EXPECT_EQ(again->get_stamp(), stamp);
}

TEST(DosStampConversion, RoundTripsAtTwoSecondResolution) {
  const struct {
    DosDateTime in;
    DosStamp stamp;
    DosDateTime out;  // weekday included
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0, 0, 2}, {0x0021, 0x0000}, {1980, 1, 1, 0, 0, 0, 0, 2}},
      {{2024, 2, 29, 13, 37, 43, 55, 4}, {0x585D, 0x6CB5}, {2024, 2, 29, 13, 37, 42, 0, 4}},
      {{2107, 12, 31, 23, 59, 58, 0, 6}, {0xFF9F, 0xBF7D}, {2107, 12, 31, 23, 59, 58, 0, 6}},
      // Outside the DOS range: the nearest end of it.
      {{1970, 1, 1, 0, 0, 0, 0, 4}, {0x0021, 0x0000}, {1980, 1, 1, 0, 0, 0, 0, 2}},
      {{2200, 6, 1, 12, 0, 0, 0, 0}, {0xFF9F, 0xBF7D}, {2107, 12, 31, 23, 59, 58, 0, 6}},
  };
  for (const auto &c : cases) {
    const DosStamp s = to_dos_stamp(c.in);
    EXPECT_EQ(s, c.stamp) << c.in.year;
    const DosDateTime t = from_dos_stamp(s);
    EXPECT_EQ(
        std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday),
        std::tie(c.out.year, c.out.month, c.out.day, c.out.hour, c.out.minute, c.out.second, c.out.weekday))
        << c.in.year;
    EXPECT_EQ(dos_stamp_from_time(dos_stamp_to_time(s)), s) << c.in.year;
  }
}

}  // namespace
}  // namespace satchel::platform

namespace satchel::platform {
namespace {

// The test machine's disk: a write that does not fit puts what does and
// fails as a full disk does; every write is counted and announced first,
// buffered ones when the buffer goes out. Files opened before the faults
// were set keep the plain disk.
TEST_F(DosFileTest, AFullDiskTakesWhatFitsAndRefusesTheRest) {
  auto before = open("C:\\BEFORE.DAT", "w+b", kDenyNone);
  ASSERT_NE(before, nullptr);
  tree.machine->disk_faults = std::make_shared<DiskFaults>();
  DiskFaults &disk = *tree.machine->disk_faults;
  // Declared before f and g, hence destroyed after them: a write made while those streams close
  // still calls the hook, which fills these vectors.
  std::vector<std::uint64_t> announced;
  std::vector<std::size_t> lengths;
  disk.before_write = [&](std::uint64_t n, std::size_t bytes) {
    announced.push_back(n);
    lengths.push_back(bytes);
  };
  disk.room = 10;

  auto f = open("C:\\FULL.DAT", "w+b", kDenyNone);
  ASSERT_NE(f, nullptr);
  // The region may reach past the end of a file that is still empty.
  ASSERT_EQ(f->lock(0, 100), DosError::none);  // writes go straight to the file
  EXPECT_EQ(f->write("abcdef", 6, 1), 1u);
  // Six of the ten bytes are used, so "ghij" fits and "kl" does not. The item is incomplete and
  // counts as 0, yet the position moves to 10 with the bytes that were stored.
  EXPECT_EQ(f->write("ghijkl", 6, 1), 0u);
  EXPECT_TRUE(f->error());
  EXPECT_EQ(f->tell(), 10);
  f->unlock(0, 100);
  EXPECT_EQ(tree.read("FULL.DAT"), "abcdefghij");
  // Writing over what the file holds takes no room.
  ASSERT_EQ(f->seek(2, SEEK_SET), 0);
  EXPECT_EQ(f->write("XYZ", 3, 1), 1u);
  EXPECT_EQ(f->flush(), 0);
  EXPECT_EQ(tree.read("FULL.DAT"), "abXYZfghij");
  EXPECT_EQ(announced, (std::vector<std::uint64_t>{1, 2, 3}));
  // The hook is told the length asked for, so the second write shows 6 although only 4 bytes
  // fitted.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{6, 6, 3}));
  EXPECT_EQ(disk.room, 0);

  // Buffered text: one write when the stream is flushed, and it fails.
  auto g = open("C:\\TEXT.TXT", "wt", kDenyNone);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->puts("line\n"), 0);
  // puts() only filled the buffer and succeeded; with no room left, the failure first shows here.
  EXPECT_NE(g->flush(), 0);
  EXPECT_EQ(tree.read("TEXT.TXT"), "");
  EXPECT_EQ(announced.size(), 4u);
  EXPECT_EQ(lengths.back(), 6u);  // "line" and CR LF

  // The plain disk: no room asked, nothing announced.
  EXPECT_EQ(before->write("xyz", 3, 1), 1u);
  EXPECT_EQ(before->flush(), 0);
  EXPECT_EQ(tree.read("BEFORE.DAT"), "xyz");
  EXPECT_EQ(announced.size(), 4u);
}

}  // namespace
}  // namespace satchel::platform

namespace satchel::platform {
namespace {

// A write past the host's file-size limit (with SIGXFSZ ignored, as the
// door has it) fails as a full disk does: what fits lands, the rest is
// refused, and no retry is worth it. Run in a child, whose limit and
// signal disposition end with it.
TEST_F(DosFileTest, AWritePastTheFileSizeLimitFailsAsAFullDiskDoes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, RLIM_INFINITY};
    int code = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 10;
    auto f = open("C:\\BIG.DAT", "w+b", kDenyNone);
    const std::string block(3000, 'b');
    if (code != 0 || f == nullptr) {
      code = 11;
    } else if (f->lock(0, 10000) != DosError::none ||
               f->write(block.data(), 1, block.size()) != block.size()) {
      code = 12;  // the first fits whole
    } else if (f->write(block.data(), 1, block.size()) == block.size() || !f->error()) {
      code = 13;  // the second cannot
    } else if (!last_host_failure_lasts()) {
      code = 14;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tree.read("BIG.DAT").size(), 4096u);
}

}  // namespace
}  // namespace satchel::platform
