// Satchel as a sysop installs it: the Debian package is built from this build
// tree with cpack and unpacked with dpkg-deb into a scratch root, and the
// tree is also installed with cmake --install into a scratch prefix. Both
// hold the programs in bin/, the archiver front ends and a link to hxprot in
// lib/satchel/ (never in bin/), and the manual pages; the package depends on
// what the door runs. Then the installed satchel serves a caller on a socket
// of a sample BBS: the conference queue, a download and an upload, with a
// PATH that holds no front end and no hxprot, so the archivers and the driver
// that ran can only be those of its own installation (decoys of them stand
// first on that PATH, whatever the machine has installed). A sysop's
// directory named by SATCHEL_HELPERS comes before them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include "platform/telnet.h"
#include "store/records.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char *kFrontEnds[] = {"pkzip", "pkunzip", "lha", "arj", "pak"};

std::string shell_word(const std::string &s) {
  std::string q = "'";
  for (const char c : s) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return q + "'";
}

// One installation, made once per test process: the package built and
// unpacked (root/usr/...), or the tree installed with cmake --install
// (prefix/...).
struct Installation {
  TempDir dir;
  std::string deb;     // the package file
  std::string prefix;  // where bin/, lib/satchel/ and share/ lie
  std::string error;   // what went wrong making it
};

const Installation &package() {
  static const std::unique_ptr<Installation> made = [] {
    auto i = std::make_unique<Installation>();
    const std::string out = i->dir.path() + "/cpack";
    std::string log;
    if (run_command("cpack --config " + shell_word(std::string(BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                        shell_word(out),
                    &log) != 0) {
      i->error = "cpack failed:\n" + log;
      return i;
    }
    for (const auto &e : fs::directory_iterator(out)) {
      if (e.path().extension() == ".deb") {
        i->deb = e.path().string();
      }
    }
    if (i->deb.empty()) {
      i->error = "cpack made no .deb:\n" + log;
      return i;
    }
    const std::string root = i->dir.path() + "/root";
    if (run_command("dpkg-deb -x " + shell_word(i->deb) + " " + shell_word(root), &log) != 0) {
      i->error = "dpkg-deb -x failed:\n" + log;
      return i;
    }
    i->prefix = root + "/usr";
    return i;
  }();
  return *made;
}

const Installation &cmake_install() {
  static const std::unique_ptr<Installation> made = [] {
    auto i = std::make_unique<Installation>();
    i->prefix = i->dir.path() + "/prefix";
    std::string log;
    if (run_command("cmake --install " + shell_word(BUILD_DIR) + " --prefix " + shell_word(i->prefix),
                    &log) != 0) {
      i->error = "cmake --install failed:\n" + log;
    }
    return i;
  }();
  return *made;
}

bool executable_file(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH the door gets: decoys first, then the system's own programs
// (lrzsz, zip and the real archivers). A decoy stands for each program the
// door runs by a DOS name and for hxprot; it leaves a mark and fails. So a
// door that took one of them from PATH rather than from its own
// installation fails the test, whatever the machine has installed (the
// package puts an hxprot in /usr/bin, for one).
struct DecoyPath {
  DecoyPath() {
    fs::create_directories(dir.path() + "/decoys");
    for (const char *name : {"pkzip", "pkunzip", "pak", "hxprot"}) {
      const std::string decoy = dir.path() + "/decoys/" + name;
      std::ofstream(decoy) << "#!/bin/sh\necho " << name << " >> " << shell_word(mark()) << "\nexit 1\n";
      fs::permissions(decoy, fs::perms::owner_all);
    }
  }
  [[nodiscard]] std::string path() const { return dir.path() + "/decoys:" + kSystemPath; }
  [[nodiscard]] std::string mark() const { return dir.path() + "/decoys-ran"; }
  TempDir dir;
};

TEST(Install, PackageAndInstallHoldTheProgramsTheHelpersAndTheManPages) {
  for (const Installation *i : {&package(), &cmake_install()}) {
    ASSERT_EQ(i->error, "");
    const std::string &p = i->prefix;
    SCOPED_TRACE(p);
    for (const char *program : {"satchel", "mkbbs", "hxprot"}) {
      EXPECT_TRUE(executable_file(p + "/bin/" + program)) << program;
    }
    // The front ends in the helper directory, never in bin/ where arj and
    // lha would shadow the real programs.
    for (const char *front_end : kFrontEnds) {
      EXPECT_TRUE(executable_file(p + "/lib/satchel/" + front_end)) << front_end;
      EXPECT_FALSE(fs::exists(fs::symlink_status(p + "/bin/" + front_end))) << front_end;
      EXPECT_EQ(read_file(p + "/lib/satchel/" + front_end),
                read_file(std::string(SOURCE_DIR) + "/tools/archivers/" + front_end))
          << front_end;
    }
    EXPECT_EQ(read_file(p + "/lib/satchel/archiver-lib.sh"),
              read_file(std::string(SOURCE_DIR) + "/tools/archivers/archiver-lib.sh"));
    EXPECT_FALSE(fs::exists(p + "/bin/archiver-lib.sh"));
    // hxprot in the helper directory is the installed one, by a relative
    // link, so the package works wherever it is unpacked.
    const fs::path link = p + "/lib/satchel/hxprot";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../../bin/hxprot");
    EXPECT_TRUE(fs::equivalent(link, p + "/bin/hxprot"));
    // The manual pages, compressed, as written.
    for (const char *page : {"satchel", "hxprot", "mkbbs"}) {
      std::string text;
      EXPECT_EQ(run_command("gzip -dc " + shell_word(p + "/share/man/man1/" + page + ".1.gz"), &text), 0)
          << page;
      EXPECT_EQ(text, read_file(std::string(BUILD_DIR) + "/man/" + page + ".1")) << page;
    }
    // The package's documents.
    EXPECT_EQ(read_file(p + "/share/doc/satchel/copyright"),
              read_file(std::string(SOURCE_DIR) + "/packaging/copyright"));
    std::string changelog;
    EXPECT_EQ(run_command("gzip -dc " + shell_word(p + "/share/doc/satchel/changelog.gz"), &changelog), 0)
        << changelog;
    EXPECT_EQ(changelog.rfind("satchel (", 0), 0u) << changelog;
    // The sysop's guide to setting the door up, as the sources hold it.
    std::string readme;
    EXPECT_EQ(run_command("gzip -dc " + shell_word(p + "/share/doc/satchel/README.md.gz"), &readme), 0);
    EXPECT_EQ(readme, read_file(std::string(SOURCE_DIR) + "/README.md"));
  }

  // The package's control fields: what the door runs.
  std::string depends;
  ASSERT_EQ(run_command("dpkg-deb -f " + shell_word(package().deb) + " Depends", &depends), 0) << depends;
  for (const char *needed : {"lrzsz", "zip", "unzip", "arj", "lhasa", "arc"}) {
    EXPECT_NE((", " + depends).find(", " + std::string(needed) + ","), std::string::npos)
        << needed << ": " << depends;
  }
  std::string recommends;
  ASSERT_EQ(run_command("dpkg-deb -f " + shell_word(package().deb) + " Recommends", &recommends), 0);
  EXPECT_EQ(recommends, "jlha-utils\n");
}

TEST(Install, TheInstalledProgramsAnswerHelpAndVersion) {
  const Installation &i = package();
  ASSERT_EQ(i.error, "");
  std::string version;
  ASSERT_EQ(run_command("dpkg-deb -f " + shell_word(i.deb) + " Version", &version), 0);
  std::string out;
  EXPECT_EQ(run_command(shell_word(i.prefix + "/bin/hxprot") + " --version", &out), 0);
  EXPECT_EQ(out, "hxprot " + version);
  // satchel answers a sysop at a shell on standard output with exit code 0,
  // before it touches a terminal or a file.
  for (const char *flag : {"--version", "-V"}) {
    std::string err;
    EXPECT_EQ(run_command(shell_word(i.prefix + "/bin/satchel") + " " + flag + " 2>/dev/null", &out), 0)
        << flag;
    EXPECT_EQ(out, "satchel " + version) << flag;
  }
  for (const char *flag : {"--help", "-h"}) {
    EXPECT_EQ(run_command(shell_word(i.prefix + "/bin/satchel") + " " + flag + " 2>/dev/null", &out), 0)
        << flag;
    EXPECT_EQ(out.rfind("usage: satchel SATCH<node>.CFG [LOCAL|irq]\n", 0), 0u) << out;
  }
  const struct {
    const char *program;
    const char *usage;
  } cases[] = {
      {"hxprot", "usage: hxprot <port> <rate> Y <protocol><direction> <file> [<irq>]\n"},
      {"mkbbs", "usage: mkbbs --out DIR "},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(run_command(shell_word(i.prefix + "/bin/" + c.program) + " --help", &out), 0) << c.program;
    EXPECT_EQ(out.rfind(c.usage, 0), 0u) << out;
  }
  // The manual pages name the same version.
  const std::string bare_version = version.substr(0, version.find('\n'));
  for (const char *page : {"satchel", "hxprot", "mkbbs"}) {
    EXPECT_EQ(
        run_command("gzip -dc " + shell_word(i.prefix + "/share/man/man1/" + page + ".1.gz") + " | head -1",
                    &out),
        0);
    EXPECT_NE(out.find("\"Satchel " + bare_version + "\""), std::string::npos) << page << ": " << out;
  }
  // And the installed mkbbs makes a BBS the door can start on.
  const std::string bbs = i.dir.path() + "/made-bbs";
  EXPECT_EQ(
      run_command(shell_word(i.prefix + "/bin/mkbbs") + " --out " + shell_word(bbs) + " --preset tiny", &out),
      0)
      << out;
  EXPECT_TRUE(fs::exists(bbs + "/SATCHEL/SATCH1.CFG"));
  // Its door scripts run the installed door.
  EXPECT_NE(read_file(bbs + "/SATCHEL/DOOR1.SH")
                .find("exec " + shell_word(i.prefix + "/bin/satchel") + " SATCH1.CFG\n"),
            std::string::npos)
      << read_file(bbs + "/SATCHEL/DOOR1.SH");
}

// Debian's package checker finds no error in the package (warnings may
// stay; they are listed when the test runs with --gtest_also_run_disabled
// ... or by hand: lintian build-package/satchel_*.deb).
TEST(Install, LintianFindsNoErrorInThePackage) {
  const Installation &i = package();
  ASSERT_EQ(i.error, "");
  std::string out;
  const int code = run_command("PATH=/usr/bin:/bin lintian " + shell_word(i.deb), &out);
  EXPECT_EQ(out.find("\nE: "), std::string::npos) << out;
  EXPECT_NE(out.rfind("E: ", 0), 0u) << out;
  EXPECT_EQ(code, 0) << out;
}

// The installed door on a socket line (SATCHEL_COM1=fd:3) with the PATH of
// the decoys and no SATCHEL_HELPERS unless `helpers` is given; its caller
// waits up to a minute for it.
struct InstalledDoor : SocketDoor {
  InstalledDoor(const RemoteBbs &bbs, const std::string &prefix, const DecoyPath &decoys,
                const std::string &helpers = {})
      : SocketDoor(
            bbs.bbs.node_dir,
            [helpers, path = decoys.path()] {
              ::setenv("PATH", path.c_str(), 1);
              if (helpers.empty()) {
                ::unsetenv("SATCHEL_HELPERS");
              } else {
                ::setenv("SATCHEL_HELPERS", helpers.c_str(), 1);
              }
            },
            prefix + "/bin/satchel", std::chrono::seconds(60)) {}
};

TEST(Install, TheInstalledDoorRunsTheArchiversAndTheDriverOfItsOwnInstallation) {
  const Installation &i = package();
  ASSERT_EQ(i.error, "");
  const DecoyPath decoys;
  RemoteBbs bbs;
  const std::string ptr = bbs.bbs.main_dir + "/MWORK/M0001.PTR";
  const std::size_t headers_before = fs::file_size(ptr) / sizeof(store::MessageHeader);
  const std::string received = bbs.dir.path() + "/caller";
  fs::create_directories(received);
  InstalledDoor d(bbs, i.prefix, decoys);
  SocketCaller &caller = *d.caller;
  ASSERT_TRUE(caller.shows_after(0, "Command? ")) << caller.raw();

  // The conference queue.
  std::size_t at = caller.raw().size();
  caller.type("S\r");
  ASSERT_TRUE(caller.shows_after(at, "<###> Select Conference, <ENTER> More Conference, <Q> to Quit: "))
      << caller.raw();
  EXPECT_NE(caller.raw().find("Main Board", at), std::string::npos);
  at = caller.raw().size();
  caller.type("Q\r");
  ASSERT_TRUE(caller.shows_after(at, "Command? ")) << caller.raw();

  // A download: packed by the installed pkzip, sent by the installed hxprot.
  at = caller.raw().size();
  caller.type("D\r");
  ASSERT_TRUE(caller.shows_after(at, "Download This Packet (Y/n)? ")) << caller.raw();
  caller.type("Y");
  caller.choose_zmodem(at);
  ASSERT_EQ(caller.run_on_line({"rz", "-b"}, received), 0);
  ASSERT_TRUE(caller.shows_after(at, "Download Successful!")) << caller.raw();
  ASSERT_TRUE(caller.shows_after(caller.raw().find("Download Successful!", at), "Command? ")) << caller.raw();
  const std::string qwk = received + "/HARBOR.QWK";
  ASSERT_TRUE(fs::exists(qwk));
  std::string listing;
  ASSERT_EQ(run_command("unzip -Z1 " + shell_word(qwk), &listing), 0) << listing;
  for (const char *name : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << " in " << listing;
  }

  // An upload: received by the installed hxprot, unpacked by the installed
  // pkunzip, posted.
  rep::testing::ReplySpec reply;
  reply.to = "ALL";
  reply.subject = "Installed";
  reply.text = rep::testing::qwk_text({"Posted through the installed door."});
  std::ofstream(received + "/HARBOR.MSG", std::ios::binary) << rep::testing::reply_file({reply});
  std::string zip_log;
  ASSERT_EQ(run_command("cd " + shell_word(received) + " && zip -q -X harbor.rep HARBOR.MSG", &zip_log), 0)
      << zip_log;
  at = caller.raw().size();
  caller.type("U\r");
  ASSERT_TRUE(caller.shows_after(at, "Please upload your HARBOR.REP file now.")) << caller.raw();
  caller.choose_zmodem(at);
  ASSERT_EQ(caller.run_on_line({"sz", "-b", "harbor.rep"}, received), 0);
  ASSERT_TRUE(caller.shows_after(at, "Upload Successful!")) << caller.raw();
  ASSERT_TRUE(caller.shows_after(caller.raw().find("Upload Successful!", at), "Command? ")) << caller.raw();
  caller.type("Q\r");
  EXPECT_EQ(d.door->wait_exit(), 0);

  const std::string headers = read_file(ptr);
  ASSERT_EQ(headers.size() / sizeof(store::MessageHeader), headers_before + 1);
  store::MessageHeader h{};
  std::memcpy(&h, headers.data() + headers_before * sizeof h, sizeof h);
  EXPECT_EQ(store::get_text(h.subject), "Installed");
  EXPECT_NE(read_file(bbs.bbs.node_dir + "/NWORK/CALLERS.LOG")
                .find("    Entered message " + std::to_string(headers_before + 1) + " in Main Board.\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(decoys.mark())) << read_file(decoys.mark());
}

// A sysop's own pkzip named by SATCHEL_HELPERS runs instead of the door's;
// it leaves a mark and hands over to the installed front end by its path.
TEST(Install, TheSysopsHelperDirectoryComesFirst) {
  const Installation &i = cmake_install();
  ASSERT_EQ(i.error, "");
  RemoteBbs bbs;
  const std::string mine = bbs.dir.path() + "/sysop-bin";
  const std::string mark = bbs.dir.path() + "/sysop-pkzip-ran";
  fs::create_directories(mine);
  std::ofstream(mine + "/pkzip") << "#!/bin/sh\n: > " << shell_word(mark) << "\nexec "
                                 << shell_word(i.prefix + "/lib/satchel/pkzip") << " \"$@\"\n";
  fs::permissions(mine + "/pkzip", fs::perms::owner_all);
  const DecoyPath decoys;
  InstalledDoor d(bbs, i.prefix, decoys, mine);
  SocketCaller &caller = *d.caller;
  ASSERT_TRUE(caller.shows_after(0, "Command? ")) << caller.raw();
  caller.type("D\r");
  ASSERT_TRUE(caller.shows_after(0, "Download This Packet (Y/n)? ")) << caller.raw();
  caller.type("Y");
  // Packed: the protocol menu follows; Q leaves it without a transfer.
  ASSERT_TRUE(caller.shows_after(0, "Please select a Protocol:")) << caller.raw();
  const std::size_t menu = caller.raw().find("Please select a Protocol:");
  ASSERT_TRUE(caller.shows_after(menu, "Command? ")) << caller.raw();
  caller.type("Q\r");
  ASSERT_TRUE(caller.shows_after(caller.raw().find("Command? ", menu) + 1, "Command? ")) << caller.raw();
  caller.type("Q\r");
  EXPECT_EQ(d.door->wait_exit(), 0);
  EXPECT_TRUE(fs::exists(mark));
  std::string listing;
  EXPECT_EQ(run_command("unzip -Z1 " + shell_word(bbs.bbs.node_dir + "/WORK1/HARBOR.QWK"), &listing), 0)
      << listing;
  EXPECT_NE(listing.find("MESSAGES.DAT"), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(decoys.mark())) << read_file(decoys.mark());
}

// The door in the build tree has its helper directory too (build/lib/satchel,
// linked to the front ends in the sources and the built hxprot): a local
// caller's packet is packed with nothing but the system's programs on PATH.
TEST(Install, TheBuildTreesDoorFindsItsHelpersToo) {
  const DecoyPath decoys;
  RemoteBbs bbs;
  PtyDoor door(bbs.bbs.node_dir, {"SATCH1.CFG", "LOCAL"}, [path = decoys.path()] {
    ::setenv("PATH", path.c_str(), 1);
    ::unsetenv("SATCHEL_HELPERS");
  });
  ASSERT_TRUE(sign_on_locally(door, bbs.bbs.caller)) << door.screen().dump();
  door.type("D\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Download This Packet (Y/n)? "); }))
      << door.screen().dump();
  door.type("\r");
  const std::string local = bbs.bbs.main_dir + "/LOCAL/HARBOR.QWK";
  ASSERT_TRUE(door.wait_for([&] { return fs::exists(local); })) << door.screen().dump();
  door.type("Q\r");
  EXPECT_EQ(door.wait_exit(), 0);
  std::string listing;
  EXPECT_EQ(run_command("unzip -Z1 " + shell_word(local), &listing), 0) << listing;
  EXPECT_NE(listing.find("MESSAGES.DAT"), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(decoys.mark())) << read_file(decoys.mark());
}

// A caller's end of a line that no door process of the test's own serves
// (a daemon runs the door): what came is kept, waits poll the line.
class LineCaller {
 public:
  explicit LineCaller(int fd) : fd_(fd) {}
  ~LineCaller() { ::close(fd_); }
  LineCaller(const LineCaller &) = delete;
  LineCaller &operator=(const LineCaller &) = delete;

  bool shows_after(std::size_t from, const std::string &text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (raw_.find(text, from) == std::string::npos && !eof_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          eof_ = true;
        } else {
          raw_.append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    return raw_.find(text, from) != std::string::npos;
  }
  // Until the line closes.
  bool closes() {
    shows_after(raw_.size(), std::string(1, '\0') + "never");
    return eof_;
  }
  void type(const std::string &bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // `args` on the line in `dir` (lrzsz), its exit code.
  int run_on_line(const std::vector<std::string> &args, const std::string &dir) {
    const pid_t pid = start_on_line(fd_, args, dir);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  [[nodiscard]] const std::string &raw() const { return raw_; }

  // D at the main menu, Y, Zmodem, and the caller's rz receives the packet
  // into `dir`; back at the menu, Q ends the call.
  void download_and_quit(const std::string &dir) {
    ASSERT_TRUE(shows_after(0, "Command? ")) << raw_;
    std::size_t at = raw_.size();
    type("D\r");
    ASSERT_TRUE(shows_after(at, "Download This Packet (Y/n)? ")) << raw_;
    type("Y");
    ASSERT_TRUE(shows_after(at, "Please select a Protocol:")) << raw_;
    const std::size_t menu = raw_.find("Please select a Protocol:", at);
    ASSERT_TRUE(shows_after(menu, "Command? ")) << raw_;
    type("Z\r");
    ASSERT_TRUE(shows_after(menu, "Press Ctrl-X several times to abort transfer!")) << raw_;
    ASSERT_EQ(run_on_line({"rz", "-b"}, dir), 0);
    ASSERT_TRUE(shows_after(menu, "Download Successful!")) << raw_;
    ASSERT_TRUE(shows_after(raw_.find("Download Successful!", menu), "Command? ")) << raw_;
    type("Q\r");
    EXPECT_TRUE(closes()) << raw_;
  }

 private:
  int fd_;
  bool eof_ = false;
  std::string raw_;
};

// Processes the test started, ended and collected whatever happens.
struct Children {
  std::vector<pid_t> pids;
  ~Children() {
    for (const pid_t pid : pids) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A listening TCP socket on a free loopback port.
int listen_on_loopback(int *port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(s, 1) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}

int connect_to_loopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? s : -1;
}

// A sample BBS made by the installed mkbbs for a remote caller; its node 1's
// door script, which runs the installed door with SATCHEL_COM1=fd:0.
std::string remote_bbs_script(const Installation &i, const std::string &out) {
  std::string log;
  EXPECT_EQ(run_command(
                shell_word(i.prefix + "/bin/mkbbs") + " --out " + shell_word(out) + " --preset tiny --remote",
                &log),
            0)
      << log;
  return out + "/SATCHEL/DOOR1.SH";
}

bool packet_arrived(const std::string &dir) {
  std::string listing;
  return run_command("unzip -Z1 " + shell_word(dir + "/HARBOR.QWK"), &listing) == 0 &&
         listing.find("MESSAGES.DAT") != std::string::npos;
}

// The installed door as a telnet BBS starts it: Debian's telnetd on the
// caller's connection, as inetd runs it, with -E naming the node's door
// script and an environment with nothing in it, so the script and the door
// get TERM at most and no PATH. The caller's telnet end is the door's own
// telnet codec as a client; his rz receives a packet over the line.
TEST(Install, TelnetdRunsTheDoorScriptWithoutAPath) {
  const Installation &i = package();
  ASSERT_EQ(i.error, "");
  ASSERT_TRUE(executable_file("/usr/sbin/telnetd")) << "inetutils-telnetd (scripts/packages.sh)";
  TempDir dir;
  const std::string script = remote_bbs_script(i, dir.path() + "/bbs");
  const std::string received = dir.path() + "/caller";
  fs::create_directories(received);
  ::setenv("PATH", kSystemPath, 1);  // the caller's lrzsz

  Children children;
  int port = 0;
  const int listener = listen_on_loopback(&port);
  ASSERT_GE(listener, 0);
  const int net = connect_to_loopback(port);
  ASSERT_GE(net, 0);
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(connection, 0);
  const pid_t telnetd = ::fork();
  if (telnetd == 0) {
    ::dup2(connection, 0);
    ::dup2(connection, 1);
    ::dup2(connection, 2);
    char *const argv[] = {const_cast<char *>("telnetd"), const_cast<char *>("-h"), const_cast<char *>("-E"),
                          const_cast<char *>(script.c_str()), nullptr};
    char *const no_environment[] = {nullptr};
    ::execve("/usr/sbin/telnetd", argv, no_environment);
    ::_exit(127);
  }
  children.pids.push_back(telnetd);
  ::close(connection);

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const pid_t client = ::fork();
  if (client == 0) {
    ::close(sv[0]);
    platform::TelnetCodec codec(platform::TelnetCodec::Role::client, platform::TelnetCodec::Lines::exact);
    platform::telnet_relay(codec, net, net, sv[1]);
    ::_exit(0);
  }
  children.pids.push_back(client);
  ::close(sv[1]);
  ::close(net);

  LineCaller caller(sv[0]);
  caller.download_and_quit(received);
  EXPECT_TRUE(packet_arrived(received));
}

// The installed door as an ssh BBS starts it: Debian's sshd on a loopback
// port with a configuration, a host key and an authorized key of the test's
// own, the key forced to run the node's door script; the caller is the ssh
// client with a terminal forced (-tt), and his rz receives a packet.
TEST(Install, SshdRunsTheDoorScriptAsTheKeysForcedCommand) {
  const Installation &i = package();
  ASSERT_EQ(i.error, "");
  ASSERT_TRUE(executable_file("/usr/sbin/sshd")) << "openssh-server (scripts/packages.sh)";
  TempDir dir;
  const std::string d = dir.path();
  const std::string script = remote_bbs_script(i, d + "/bbs");
  const std::string received = d + "/caller";
  fs::create_directories(received);
  ::setenv("PATH", kSystemPath, 1);
  std::string log;
  ASSERT_EQ(run_command("ssh-keygen -q -t ed25519 -N '' -f " + shell_word(d + "/host_key") +
                            " && ssh-keygen -q -t ed25519 -N '' -f " + shell_word(d + "/caller_key"),
                        &log),
            0)
      << log;
  std::ofstream(d + "/authorized_keys")
      << "command=" << '"' << script << '"' << ",no-port-forwarding,no-agent-forwarding "
      << read_file(d + "/caller_key.pub");
  // sshd run by root checks for its privilege separation directory.
  if (::geteuid() == 0) {
    fs::create_directories("/run/sshd");
  }
  int port = 0;
  {
    const int probe = listen_on_loopback(&port);
    ASSERT_GE(probe, 0);
    ::close(probe);
  }
  std::ofstream(d + "/sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d
                                    << "/host_key\nAuthorizedKeysFile " << d << "/authorized_keys\nPidFile "
                                    << d
                                    << "/sshd.pid\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                                       "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                       "PermitRootLogin prohibit-password\nLogLevel INFO\n";
  std::ofstream(d + "/known_hosts") << "[127.0.0.1]:" << port << " " << read_file(d + "/host_key.pub");

  Children children;
  int err_pipe[2];
  ASSERT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  const pid_t sshd = ::fork();
  if (sshd == 0) {
    ::dup2(err_pipe[1], 2);
    ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (d + "/sshd_config").c_str(),
            static_cast<char *>(nullptr));
    ::_exit(127);
  }
  children.pids.push_back(sshd);
  ::close(err_pipe[1]);
  // It listens once it says so; its log stays open while it runs.
  LineCaller sshd_log(err_pipe[0]);
  ASSERT_TRUE(sshd_log.shows_after(0, "Server listening on 127.0.0.1 port " + std::to_string(port)))
      << sshd_log.raw();

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const std::string user = ::getpwuid(::geteuid())->pw_name;
  const pid_t ssh =
      start_on_line(sv[1],
                    {"ssh", "-tt", "-F", "/dev/null", "-e", "none", "-i", d + "/caller_key", "-o",
                     "BatchMode=yes", "-o", "UserKnownHostsFile=" + d + "/known_hosts", "-o",
                     "StrictHostKeyChecking=yes", "-p", std::to_string(port), user + "@127.0.0.1"},
                    d);
  children.pids.push_back(ssh);
  ::close(sv[1]);
  LineCaller caller(sv[0]);
  caller.download_and_quit(received);
  EXPECT_TRUE(packet_arrived(received));
}

}  // namespace
}  // namespace satchel::e2e
