// Running child programs: the program search, the command tail, the
// command interpreter on the host, exit codes and where a child's output
// goes. The programs are small shell scripts in scratch directories.
#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dos_file.h"
#include "platform/machine.h"
#include "testkit/temp_dir.h"

namespace satchel::platform {
namespace {

namespace fs = std::filesystem;

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "bin1");
    fs::create_directories(root / "bin2");
    old_cwd = fs::current_path();
    fs::current_path(root / "cwd");
    m->env.set("PATH", (root / "bin1").string() + ":" + (root / "bin2").string());
  }
  void TearDown() override { fs::current_path(old_cwd); }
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
  const testkit::TempDir scratch{"satchel-spawn"};
  const fs::path root = scratch.path();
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
      {"lha", "bin2/lha"},  // a host executable without extension
      {"LHA", "bin2/lha"},
      {"arj", "bin1/ARJ.BAT"},
      {"pak", "cwd/Pak.Exe"},  // the current directory comes first
      {"notrun", ""},          // not executable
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

// The work directory, where a caller's files lie, is never searched: not
// as the current directory, not through a PATH entry that names it, is
// relative or empty, and not through a name with a directory part. Other
// current directories still come first.
TEST_F(SpawnTest, AProgramInTheCallersDirectoryIsNeverFound) {
  for (const char *name : {"pkunzip", "PKUNZIP.EXE", "arj", "HXPROT", "rz"}) {
    program("cwd", name, "exit 9");
  }
  program("bin2", "pkunzip", "exit 0");
  program("bin2", "arj", "exit 0");
  fs::create_directories(root / "cwd" / "sub");
  program("cwd/sub", "lha", "exit 9");
  const std::string real_path = (root / "bin1").string() + ":" + (root / "bin2").string();

  // Before the directory is known as the caller's, it comes first.
  ASSERT_TRUE(find_program(*m, "pkunzip"));
  EXPECT_EQ(fs::canonical(*find_program(*m, "pkunzip")), fs::canonical(root / "cwd" / "PKUNZIP.EXE"));

  m->caller_dirs.push_back((root / "cwd").string());
  const struct {
    std::string path;
    std::string name;
    const char *found;  // relative to root, or "" for none
  } cases[] = {
      {real_path, "pkunzip", "bin2/pkunzip"},
      {real_path, "ARJ", "bin2/arj"},
      {real_path, "rz", ""},
      {real_path, "hxprot", ""},
      {":" + real_path, "rz", ""},  // an empty entry
      {real_path + "::", "rz", ""},
      {".:" + real_path, "rz", ""},                                   // "." by name
      {"sub:" + real_path, "lha", ""},                                // relative to the work directory
      {(root / "cwd").string() + ":" + real_path, "rz", ""},          // the work directory by its own path
      {(root / "bin1").string() + "/../cwd:" + real_path, "rz", ""},  // and by another spelling
      {real_path, ".\\rz", ""},                                       // a name with a directory part
      {real_path, (root / "cwd").string() + "/rz", ""},
      {real_path, (root / "bin2").string() + "/pkunzip", "bin2/pkunzip"},
  };
  for (const auto &c : cases) {
    m->env.set("PATH", c.path);
    const auto found = find_program(*m, c.name);
    if (*c.found == '\0') {
      EXPECT_FALSE(found) << c.path << " " << c.name << " -> " << found.value_or("");
    } else {
      ASSERT_TRUE(found) << c.path << " " << c.name;
      EXPECT_EQ(fs::canonical(*found), fs::canonical(root / c.found)) << c.path << " " << c.name;
    }
  }

  // And a run of the archiver's name runs the real one.
  m->env.set("PATH", ":" + real_path);
  EXPECT_EQ(spawn_child(*m, "pkunzip", {"pkunzip", "-o", "X.REP"}, ChildIo::console), 0);

  // The child's own PATH keeps only the entries the door's search uses.
  m->env.set("PATH", ":.:sub:" + (root / "cwd").string() + ":" + real_path + ":");
  program("bin2", "showpath", "printf '%s' \"$PATH\" > path.txt");
  EXPECT_EQ(spawn_child(*m, "showpath", {"showpath"}, ChildIo::console), 0);
  EXPECT_EQ(read("path.txt"), real_path);

  // Another current directory (the start directory) still comes first.
  fs::current_path(root / "bin1");
  program("bin1", "PAK.EXE", "exit 0");
  program("bin2", "pak", "exit 9");
  EXPECT_EQ(fs::canonical(*find_program(*m, "pak")), fs::canonical(root / "bin1" / "PAK.EXE"));
}

// The door's helper directories (the sysop's own, then the door's) are
// searched before PATH and lead every child's PATH, so a front end named arj
// is run rather than the real arj further on; a helper directory that is the
// caller's is never used.
TEST_F(SpawnTest, HelperDirectoriesComeBeforePathAndLeadTheChildsPath) {
  fs::create_directories(root / "helpers");
  fs::create_directories(root / "sysop");
  const std::string helpers = (root / "helpers").string();
  const std::string sysop = (root / "sysop").string();
  const std::string bins = (root / "bin1").string() + ":" + (root / "bin2").string();
  program("helpers", "arj", "exit 0");
  program("helpers", "pkzip", "exit 0");
  program("sysop", "pkzip", "exit 0");
  program("bin1", "arj", "exit 9");
  program("bin2", "rz", "exit 0");
  program("bin2", "showpath", "printf '%s' \"$PATH\" > path.txt");
  program("cwd", "lha", "exit 9");
  const auto found = [&](const char *name) {
    const auto f = find_program(*m, name);
    return f ? fs::canonical(*f).lexically_relative(fs::canonical(root)).string() : std::string();
  };
  const auto child_path = [&] {
    EXPECT_EQ(spawn_child(*m, "showpath", {"showpath"}, ChildIo::console), 0);
    const std::string path = read("path.txt");
    fs::remove(root / "cwd" / "path.txt");
    return path;
  };

  m->caller_dirs.push_back((root / "cwd").string());
  const struct {
    std::vector<std::string> helper_dirs;
    std::string path;
    const char *arj, *pkzip, *lha;  // where each is found ("" for nowhere)
    std::string child_path;
  } cases[] = {
      {{helpers}, bins, "helpers/arj", "helpers/pkzip", "", helpers + ":" + bins},
      {{sysop, helpers}, bins, "helpers/arj", "sysop/pkzip", "", sysop + ":" + helpers + ":" + bins},
      // Empty and relative PATH entries still go; the helpers stay first.
      {{helpers}, ":.:" + bins + ":sub", "helpers/arj", "helpers/pkzip", "", helpers + ":" + bins},
      // The helper directory also later on PATH changes nothing.
      {{helpers},
       bins + ":" + helpers,
       "helpers/arj",
       "helpers/pkzip",
       "",
       helpers + ":" + bins + ":" + helpers},
      // A helper directory that is the work directory is passed over.
      {{(root / "cwd").string(), helpers}, bins, "helpers/arj", "helpers/pkzip", "", helpers + ":" + bins},
      {{}, bins, "bin1/arj", "", "", bins},
  };
  for (const auto &c : cases) {
    m->helper_dirs = c.helper_dirs;
    m->env.set("PATH", c.path);
    EXPECT_EQ(found("arj"), c.arj) << c.path;
    EXPECT_EQ(found("pkzip"), c.pkzip) << c.path;
    EXPECT_EQ(found("lha"), c.lha) << c.path;
    EXPECT_EQ(child_path(), c.child_path) << c.path;
  }

  // Before any caller's directory is known the child's PATH keeps PATH's
  // entries as they are, behind the helpers; without PATH it is the
  // helpers alone.
  m->caller_dirs.clear();
  m->helper_dirs = {helpers};
  m->env.set("PATH", bins + ":sub");
  EXPECT_EQ(found("lha"), "cwd/lha");  // the current directory still comes first
  EXPECT_EQ(child_path(), helpers + ":" + bins + ":sub");
  m->env.unset("PATH");
  EXPECT_EQ(found("arj"), "helpers/arj");
  const std::string showpath = (root / "bin2" / "showpath").string();
  EXPECT_EQ(spawn_child(*m, showpath, {showpath}, ChildIo::console), 0);
  EXPECT_EQ(read("path.txt"), helpers);
}

// A sysop's script without a #! line runs through the shell as a script,
// its arguments kept as words.
TEST_F(SpawnTest, AScriptWithoutAnInterpreterLineRunsAsAShellScript) {
  const fs::path p = root / "bin1" / "ZRECV.BAT";
  std::ofstream(p) << "printf '%s|' \"$@\" > args.txt\nexit 4\n";
  ::chmod(p.c_str(), 0755);
  EXPECT_EQ(spawn_child(*m, p.string(), {p.string(), "1 38400 X;Y.REP"}, ChildIo::console), 4);
  EXPECT_EQ(read("args.txt"), "1|38400|X;Y.REP|");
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
  EXPECT_EQ(interpreter_command(*m, " /c echo hi"), (std::vector<std::string>{"/bin/sh", "-c", "echo hi"}));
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
  program("bin1", "SHOWARGS.EXE",
          "for a in \"$0\" \"$@\"; do echo \"[$a]\"; done > args.txt\n"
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

// Whether process `pid` still runs (a zombie does not).
bool still_runs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

TEST_F(SpawnTest, WhatAChildLeavesRunningEndsWithIt) {
  // A program started in the background by the child (as a front end
  // starts its archiver) is ended with the child, so nothing goes on
  // writing into the work directory once the door has its answer.
  ASSERT_EQ(::mkfifo((root / "cwd" / "ready").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root / "cwd" / "never").c_str(), 0600), 0);
  program("bin1", "LEAVER",
          "/bin/sh -c 'echo $$ > left.pid; echo up > ready; exec /bin/cat never' &\n"
          "read x < ready\nexit 0");
  EXPECT_EQ(spawn_child(*m, "leaver", {"leaver"}, ChildIo::console), 0);
  pid_t left = 0;
  std::ifstream(root / "cwd" / "left.pid") >> left;
  ASSERT_GT(left, 1);
  // Killed by then; polled with a deadline, as only /proc tells.
  for (int tries = 0; tries < 500 && still_runs(left); ++tries) {
    ::poll(nullptr, 0, 10);
  }
  EXPECT_FALSE(still_runs(left));
  if (still_runs(left)) {
    ::kill(left, SIGKILL);
  }
}

// A signal to end that comes while a child runs ends the wait for the
// child at once: its group is killed and the door ends as on carrier loss.
// The end comes through the machine's end descriptor once the child is
// seen running (it has opened its FIFO), as a signal handler writes it.
TEST_F(SpawnTest, AnEndAskedForWhileAChildRunsKillsItAndEndsTheDoor) {
  ASSERT_EQ(::mkfifo((root / "cwd" / "never").c_str(), 0600), 0);
  program("bin1", "WAITER", "exec /bin/cat never");
  int end[2];
  ASSERT_EQ(::pipe(end), 0);
  std::atomic<bool> asked = false;
  m->end_fd = end[0];
  m->end_requested = [&] { return asked.load(); };
  bool handler_ran = false;
  m->exits.add([&] { handler_ran = true; });
  // The writing end stays open until the door is done with the child, so
  // the child never sees the end of its input: only the kill ends it.
  int fifo = -1;
  std::thread signaller([&] {
    // Blocks until the child has the FIFO open for reading.
    fifo = ::open((root / "cwd" / "never").c_str(), O_WRONLY);
    asked = true;
    (void)!::write(end[1], "e", 1);
  });
  const auto code = exit_code_of([&] { spawn_child(*m, "waiter", {"waiter"}, ChildIo::console); });
  signaller.join();
  ::close(fifo);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(handler_ran);
  std::string log;
  for (const std::string &e : m->sysop_log.entries()) {
    log += e + "\n";
  }
  EXPECT_NE(log.find("WAITER: ended by signal 9"), std::string::npos) << log;
  ::close(end[0]);
  ::close(end[1]);
}

// What the door ignores or blocks, a child gets back as the default: the
// child sees no ignored signal and no blocked one.
TEST_F(SpawnTest, TheChildGetsDefaultSignalDispositions) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_xfsz {};
  struct sigaction old_usr1 {};
  ::sigaction(SIGXFSZ, &ignore, &old_xfsz);
  ::sigaction(SIGUSR1, &ignore, &old_usr1);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // The shell becomes the reader of its own status: a shell that forked a
  // reader would show, for the moment of its fork, the mask it blocks
  // around it rather than what the door gave it.
  program("bin1", "SIGS.EXE", "exec /bin/grep -E '^Sig(Ign|Blk):' /proc/self/status > sigs.txt");
  const int rc = spawn_child(*m, "sigs", {"sigs"}, ChildIo::console);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGXFSZ, &old_xfsz, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  EXPECT_EQ(rc, 0);
  // Bit n - 1 stands for signal n. The C library's own two signals (32
  // and 33, below SIGRTMIN) are its business, not the door's.
  const std::string sigs = read("sigs.txt");
  ASSERT_EQ(sigs.size(), 50u) << sigs;
  const std::uint64_t library = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
  EXPECT_EQ(std::stoull(sigs.substr(8, 16), nullptr, 16), 0u) << sigs;
  EXPECT_EQ(std::stoull(sigs.substr(33, 16), nullptr, 16) & ~library, 0u) << sigs;
}

TEST_F(SpawnTest, AChildOnTheDoorsOwnTerminalMayReadIt) {
  // The child runs in a process group of its own; when its line is the
  // door's controlling terminal it gets the terminal's foreground (or its
  // first read would stop it), and the door has it back afterwards.
  program("bin1", "ASK", "read x; echo \"got $x\" > got.txt");
  int master = -1;
  const pid_t door = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(door, 0);
  if (door == 0) {
    LineSetting s;
    s.kind = LineSetting::Kind::fd;
    s.fd = 0;
    m->lines[0] = open_line_backend(s, nullptr);
    const int rc = m->lines[0] ? spawn_child(*m, "ask", {"ask"}, ChildIo::line) : -2;
    ::_exit(rc == 0 && ::tcgetpgrp(0) == ::getpgrp() ? 0 : 10 + rc);
  }
  ASSERT_EQ(::write(master, "hello\n", 6), 6);
  int status = -1;
  // Up to ten seconds: every pass waits 10 ms, also once the terminal has
  // hung up (a hung-up master polls ready at once, and reading it again
  // would make the passes run out in no time on a busy machine).
  bool master_open = true;
  for (int tries = 0; tries < 1000; ++tries) {
    char buf[256];
    pollfd p{master_open ? master : -1, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0 && ::read(master, buf, sizeof buf) <= 0) {
      master_open = false;
    }
    if (::waitpid(door, &status, WNOHANG) == door) {
      break;
    }
    status = -1;
  }
  if (status == -1) {
    ::kill(door, SIGKILL);
    ::waitpid(door, nullptr, 0);
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read("got.txt"), "got hello\n");
}

TEST_F(SpawnTest, AMissingProgramGivesMinusOne) {
  EXPECT_EQ(spawn_child(*m, "nosuch", {"nosuch"}, ChildIo::console), -1);
  EXPECT_EQ(spawn_child(*m, "/nonexistent/dir/prog.exe", {"prog"}, ChildIo::console), -1);
}

// A child that fails is logged with its command line and the last of what
// it wrote to standard error; one that succeeds is not, and a chatty one
// leaves only its tail. A missing program is named with where it was
// looked for.
TEST_F(SpawnTest, AFailingChildIsLoggedWithTheTailOfItsStandardError) {
  const std::string pkzip =
      program("bin1", "pkzip", "echo 'first line' >&2\necho 'cannot find the program zip' >&2\nexit 3");
  program("bin1", "fine", "echo 'all well' >&2\nexit 0");
  program("bin1", "chatty",
          "i=0\nwhile [ $i -lt 500 ]; do echo \"line $i of chatter\" >&2; i=$((i+1)); done\nexit 1");
  // A transfer program redraws its progress in one line, then says why it
  // failed in several.
  program(
      "bin1", "sz",
      "i=0\nwhile [ $i -lt 200 ]; do printf '\\rBytes Sent: %6d   BPS:2400' $i >&2; i=$((i+1)); done\n"
      "printf '\\r\\n' >&2\nfor w in one two three four; do echo \"sz: $w\" >&2; echo '-- 12 --' >&2; done\n"
      "exit 4");
  // A grandchild that keeps the pipe open does not hold the door.
  program("bin1", "leaver", "/bin/sleep 30 &\necho 'left one behind' >&2\nexit 2");

  EXPECT_EQ(spawn_child(*m, "fine", {"fine"}, ChildIo::console), 0);
  EXPECT_TRUE(m->sysop_log.entries().empty());

  EXPECT_EQ(spawn_child(*m, "pkzip", {"pkzip", "HARBOR.QWK *.*"}, ChildIo::console), 3);
  ASSERT_EQ(m->sysop_log.entries().size(), 1u);
  EXPECT_EQ(m->sysop_log.entries()[0],
            "warning: program failed: " + pkzip +
                " HARBOR.QWK *.*: exit code 3; it said: first line | cannot find the "
                "program zip");

  EXPECT_EQ(spawn_child(*m, "chatty", {"chatty"}, ChildIo::console), 1);
  const std::string &chatty = m->sysop_log.entries().back();
  EXPECT_EQ(chatty.substr(chatty.find("; it said: ")),
            "; it said: line 497 of chatter | line 498 of chatter | line 499 of chatter");

  EXPECT_EQ(spawn_child(*m, "sz", {"sz", "HARBOR.QWK"}, ChildIo::console), 4);
  const std::string &transfer = m->sysop_log.entries().back();
  EXPECT_EQ(transfer.substr(transfer.find(": exit code")),
            ": exit code 4; it said: sz: two | sz: three | sz: four");

  EXPECT_EQ(spawn_child(*m, "leaver", {"leaver"}, ChildIo::console), 2);
  EXPECT_NE(m->sysop_log.entries().back().find("it said: left one behind"), std::string::npos)
      << m->sysop_log.entries().back();

  EXPECT_EQ(spawn_child(*m, "nothere", {"nothere"}, ChildIo::console), -1);
  EXPECT_EQ(m->sysop_log.entries().back().rfind("error: program not found: nothere (searched the current "
                                                "directory, " +
                                                    (root / "bin1").string(),
                                                0),
            0u)
      << m->sysop_log.entries().back();
}

TEST_F(SpawnTest, SlashCRunsTheCommandThroughTheShell) {
  EXPECT_EQ(
      spawn_child(*m, "COMMAND.COM", {"COMMAND.COM", "/C echo one > one.txt; exit 3"}, ChildIo::console), 3);
  EXPECT_EQ(read("one.txt"), "one\n");
  // A child ended by a signal is a failure too.
  EXPECT_EQ(spawn_child(*m, "COMMAND.COM", {"COMMAND.COM", "/C kill -9 $$"}, ChildIo::console), 128 + 9);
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
  program("bin1", "CHATTY",
          "echo noise; echo more >&2; read x; echo \"got $x\" > got.txt; "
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

// An external protocol on a serial device (here a pseudo-terminal): the
// door polls its line without waiting, but the transfer program gets reads
// that wait for a byte, so sz completes; the door's own settings are back
// afterwards.
TEST_F(SpawnTest, AnExternalProtocolOnASerialLineCompletesATransfer) {
  if (::access("/usr/bin/sz", X_OK) != 0 || ::access("/usr/bin/rz", X_OK) != 0) {
    GTEST_SKIP() << "lrzsz is not installed";
  }
  int master = -1;
  int slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  LineSetting s;
  s.device = name;
  std::string error;
  m->lines[0] = open_line_backend(s, &error);
  ASSERT_NE(m->lines[0], nullptr) << error;
  const int door_fd = m->lines[0]->input_fd();
  const int door_flags = ::fcntl(door_fd, F_GETFL);
  ASSERT_NE(door_flags & O_NONBLOCK, 0);
  termios door_settings{};
  ASSERT_EQ(::tcgetattr(door_fd, &door_settings), 0);

  std::string packet(70000, '\0');
  for (std::size_t i = 0; i < packet.size(); ++i) {
    packet[i] = static_cast<char>((i * 131) >> 2);
  }
  std::ofstream(root / "cwd" / "MYBBS.QWK", std::ios::binary) << packet;
  program("bin1", "ZSEND.BAT", "exec /usr/bin/sz -b \"$3\"");
  fs::create_directories(root / "caller");

  // The caller's terminal program on the other side of the line: rz on a
  // socket pair, its bytes copied to and from the line's far end (a program
  // on the far end itself would treat it as its own terminal).
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const pid_t wire = ::fork();
  ASSERT_GE(wire, 0);
  if (wire == 0) {
    ::close(pair[1]);
    char buf[4096];
    bool caller_there = true;
    for (;;) {
      // Once rz has ended, what still comes down the line is taken and
      // dropped, as a modem would, until the test ends this process.
      pollfd p[2] = {{master, POLLIN, 0}, {caller_there ? pair[0] : -1, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        ::_exit(1);
      }
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) {
          continue;
        }
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) {
          if (i == 0) {
            ::_exit(0);
          }
          caller_there = false;
          continue;
        }
        for (ssize_t done = 0; caller_there && done < n;) {
          const ssize_t w = ::write(p[1 - i].fd, buf + done, static_cast<std::size_t>(n - done));
          if (w <= 0) {
            caller_there = false;
            break;
          }
          done += w;
        }
      }
    }
  }
  ::close(pair[0]);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    ::dup2(pair[1], 0);
    ::dup2(pair[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    if (::chdir((root / "caller").c_str()) != 0) {
      ::_exit(125);
    }
    ::execl("/usr/bin/rz", "rz", "-b", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  EXPECT_EQ(spawn_child(*m, "ZSEND.BAT", {"ZSEND.BAT", "1", "38400", "MYBBS.QWK"}, ChildIo::line), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(caller, &status, 0), caller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(pair[1]);
  ::kill(wire, SIGKILL);
  ::waitpid(wire, nullptr, 0);
  std::ifstream in(root / "caller" / "MYBBS.QWK", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), packet);

  EXPECT_EQ(::fcntl(door_fd, F_GETFL), door_flags);
  termios after{};
  ASSERT_EQ(::tcgetattr(door_fd, &after), 0);
  EXPECT_EQ(after.c_cc[VMIN], door_settings.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], door_settings.c_cc[VTIME]);
  m->lines[0].reset();
  ::close(master);
}

}  // namespace
}  // namespace satchel::platform
