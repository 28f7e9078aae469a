// Running child programs: the program search, the command tail, the
// command interpreter on the host, exit codes and where a child's output
// goes. The programs are small shell scripts in scratch directories.
#include "platform/spawn.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dos_file.h"
#include "platform/machine.h"

namespace satchel::platform {
namespace {

namespace fs = std::filesystem;

class SpawnTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "satchel-spawn-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "bin1");
    fs::create_directories(root / "bin2");
    old_cwd = fs::current_path();
    fs::current_path(root / "cwd");
    m->env.set("PATH", (root / "bin1").string() + ":" + (root / "bin2").string());
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // An executable script.
  std::string program(const fs::path &dir, const std::string &name, const std::string &body,
                      bool executable = true) {
    const fs::path p = root / dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p.string();
  }
  std::string read(const std::string &name) {
    std::ifstream in(root / "cwd" / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<Machine> m = Machine::virtual_machine();
  fs::path root;
  fs::path old_cwd;
};

TEST_F(SpawnTest, ProgramSearchOrderAndCompletion) {
  program("bin1", "PKZIP.EXE", "exit 0");
  program("bin2", "pkzip.com", "exit 0");
  program("bin2", "lha", "exit 0");
  program("bin1", "ARJ.BAT", "exit 0");
  program("bin2", "arj.exe", "exit 0");
  program("bin1", "notrun.exe", "exit 0", false);
  program("cwd", "Pak.Exe", "exit 0");
  struct Case {
    const char *name;
    const char *found;  // relative to root, or "" for none
  };
  const Case cases[] = {
      {"pkzip", "bin1/PKZIP.EXE"},  // the first PATH directory wins over a .COM later on
      {"PKZIP.COM", "bin2/pkzip.com"},
      {"lha", "bin2/lha"},          // a host executable without extension
      {"LHA", "bin2/lha"},
      {"arj", "bin1/ARJ.BAT"},
      {"pak", "cwd/Pak.Exe"},       // the current directory comes first
      {"notrun", ""},               // not executable
      {"missing", ""},
      {"", ""},
  };
  for (const Case &c : cases) {
    const auto found = find_program(*m, c.name);
    if (*c.found == '\0') {
      EXPECT_FALSE(found) << c.name << " -> " << found.value_or("");
    } else {
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(fs::canonical(*found), fs::canonical(root / c.found)) << c.name;
    }
  }
  // .COM before .EXE in the same directory.
  program("bin1", "Tool.com", "exit 0");
  program("bin1", "TOOL.EXE", "exit 0");
  EXPECT_EQ(fs::path(*find_program(*m, "tool")).filename(), "Tool.com");
}

TEST_F(SpawnTest, ANameWithADirectoryIsUsedAsItIs) {
  program("bin2", "HXPROT.EXE", "exit 0");
  const std::string dos = (root / "BIN2").string() + "\\hxprot";
  const auto found = find_program(*m, dos);
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::canonical(*found), fs::canonical(root / "bin2" / "HXPROT.EXE"));
  EXPECT_FALSE(find_program(*m, (root / "bin1").string() + "/HXPROT"));  // no search beyond
}

TEST_F(SpawnTest, DosPathSeparatedBySemicolons) {
  program("bin2", "X.EXE", "exit 0");
  m->env.set("PATH", (root / "nowhere").string() + ";" + (root / "BIN2").string());
  EXPECT_TRUE(find_program(*m, "x"));
}

TEST(CommandTail, SplitAsADosProgramDoes) {
  struct Case {
    const char *tail;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {" -a X.QWK *.*", {"-a", "X.QWK", "*.*"}},
      {"  a\tb  \r", {"a", "b"}},
      {" \"two words\" x", {"two words", "x"}},
      {" say\\\"hi\\\"", {"say\"hi\""}},
      {" a\\\\\"b c\"", {"a\\b c"}},
      {" c:\\dir\\file", {"c:\\dir\\file"}},
      {"", {}},
      {" ", {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(split_command_tail(c.tail), c.words) << c.tail;
  }
  EXPECT_EQ(command_tail({"pkzip", "-a", "X.QWK *.*"}), " -a X.QWK *.*");
}

TEST_F(SpawnTest, CommandInterpreterMapsOntoTheHostShell) {
  m->env.set("COMSPEC", "C:\\DOS\\COMMAND.COM");
  m->env.set("SHELL", "/bin/bash");
  EXPECT_TRUE(is_command_interpreter(*m, "COMMAND.COM"));
  EXPECT_TRUE(is_command_interpreter(*m, "command.com"));
  EXPECT_TRUE(is_command_interpreter(*m, "c:\\dos\\command.com"));
  EXPECT_FALSE(is_command_interpreter(*m, "pkzip"));
  m->env.set("COMSPEC", "C:\\4DOS\\4DOS.COM");
  EXPECT_TRUE(is_command_interpreter(*m, "C:\\4DOS\\4DOS.COM"));

  EXPECT_EQ(interpreter_command(*m, " /C sz -b FILE.QWK"),
            (std::vector<std::string>{"/bin/sh", "-c", "sz -b FILE.QWK"}));
  EXPECT_EQ(interpreter_command(*m, " /c echo hi"),
            (std::vector<std::string>{"/bin/sh", "-c", "echo hi"}));
  EXPECT_EQ(interpreter_command(*m, ""), (std::vector<std::string>{"/bin/bash"}));
  EXPECT_EQ(interpreter_command(*m, " /K x"), (std::vector<std::string>{"/bin/bash"}));
  EXPECT_EQ(interpreter_command(*m, " /Cx"), (std::vector<std::string>{"/bin/bash"}));
  // A DOS path as the command word becomes the host path; the rest of the
  // line is left to the shell.
  program("bin2", "SEND.SH", "exit 0");
  const std::string word = (root / "BIN2").string() + "\\send.sh";
  EXPECT_EQ(interpreter_command(*m, " /C " + word + " a\\b"),
            (std::vector<std::string>{"/bin/sh", "-c", (root / "bin2" / "SEND.SH").string() + " a\\b"}));
}

TEST_F(SpawnTest, TheChildGetsItsWordsAndTheEnvironmentAndGivesItsExitCode) {
  program("bin1", "SHOWARGS.EXE", "for a in \"$0\" \"$@\"; do echo \"[$a]\"; done > args.txt\n"
                                  "echo \"$SATCHEL_TEST\" > env.txt\nexit 7");
  m->env.set("SATCHEL_TEST", "from the door");
  EXPECT_EQ(spawn_child(*m, "showargs", {"showargs", "-a", "X.QWK *.*"}, ChildIo::console), 7);
  const std::string args = read("args.txt");
  EXPECT_NE(args.find("[-a]\n[X.QWK]\n[*.*]\n"), std::string::npos) << args;
  EXPECT_EQ(read("env.txt"), "from the door\n");
}

TEST_F(SpawnTest, TheChildInheritsNoneOfTheDoorsOpenFiles) {
  // The door holds a BBS file open (deny-write, so it carries its sharing
  // locks) while it runs a child: an archiver or a sysop shell must get
  // neither the descriptor nor, through it, the locks.
  std::ofstream(root / "cwd" / "USERS.DAT") << "records";
  auto users = DosFile::open(*m, "USERS.DAT", "r+b", kDenyWrite, nullptr);
  ASSERT_NE(users, nullptr);
  program("bin1", "LISTFDS.EXE", "/bin/ls -l /proc/$$/fd/ > fds.txt");
  EXPECT_EQ(spawn_child(*m, "listfds", {"listfds"}, ChildIo::console), 0);
  const std::string fds = read("fds.txt");
  // The listing sees the child's own descriptors (its output file) ...
  EXPECT_NE(fds.find("fds.txt"), std::string::npos) << fds;
  // ... and not the door's.
  EXPECT_EQ(fds.find("USERS.DAT"), std::string::npos) << fds;
  users->close();
}

TEST_F(SpawnTest, AMissingProgramGivesMinusOne) {
  EXPECT_EQ(spawn_child(*m, "nosuch", {"nosuch"}, ChildIo::console), -1);
  EXPECT_EQ(spawn_child(*m, "/nonexistent/dir/prog.exe", {"prog"}, ChildIo::console), -1);
}

TEST_F(SpawnTest, SlashCRunsTheCommandThroughTheShell) {
  EXPECT_EQ(spawn_child(*m, "COMMAND.COM", {"COMMAND.COM", "/C echo one > one.txt; exit 3"},
                        ChildIo::console),
            3);
  EXPECT_EQ(read("one.txt"), "one\n");
  // A child ended by a signal is a failure too.
  EXPECT_EQ(spawn_child(*m, "COMMAND.COM", {"COMMAND.COM", "/C kill -9 $$"}, ChildIo::console),
            128 + 9);
}

TEST_F(SpawnTest, OnlyATransferProgramWritesIntoTheCallersLine) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  LineSetting s;
  s.kind = LineSetting::Kind::fd;
  s.fd = sv[0];
  m->lines[0] = open_line_backend(s, nullptr);
  ASSERT_NE(m->lines[0], nullptr);
  // Shell builtins only: the child's PATH is the test's.
  program("bin1", "CHATTY", "echo noise; echo more >&2; read x; echo \"got $x\" > got.txt; "
                            "echo \"back $x\"");
  ASSERT_EQ(::write(sv[1], "hello\n", 6), 6);
  EXPECT_EQ(spawn_child(*m, "chatty", {"chatty"}, ChildIo::console), 0);
  pollfd p{sv[1], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing reached the caller";
  EXPECT_EQ(read("got.txt"), "got \n");  // and it read nothing from the caller

  EXPECT_EQ(spawn_child(*m, "chatty", {"chatty"}, ChildIo::line), 0);
  EXPECT_EQ(read("got.txt"), "got hello\n");
  std::string got;
  pollfd q{sv[1], POLLIN, 0};
  while (got.size() < 17 && ::poll(&q, 1, 2000) > 0) {
    char buf[64];
    const ssize_t n = ::read(sv[1], buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "noise\nback hello\n");  // standard error is not the caller's
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace
}  // namespace satchel::platform
