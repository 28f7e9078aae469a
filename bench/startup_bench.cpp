// Start-up of the real door, from exec to the main menu:
//
//   startup_bench setup DIR USERS CONFERENCES
//   startup_bench run SATCHEL DIR ROUNDS
//
// setup makes a sample BBS under DIR with that many users and conferences
// (a few messages each) whose caller is on COM1 at 2400 bps. run starts the
// satchel binary in the node directory ROUNDS times, its COM1 an inherited
// socket (as a Linux BBS hands a caller over) and no sysop console; the bench
// plays the caller, waits for the main menu's prompt "Command? " and quits
// with Q. Prints the best time from fork to the prompt on the wall, and the
// door's CPU time for the whole call (start-up, menu and quit) from wait4.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/mkbbs/bbs_builder.h"

namespace {

using namespace satchel;

int setup(const std::string &root, int users, int conferences) {
  mkbbs::BbsOptions options;
  mkbbs::apply_preset("tiny", options);
  options.out = root + "/bbs";
  options.users = users;
  options.conferences = conferences;
  options.messages = 3;
  const mkbbs::BbsSummary bbs = mkbbs::build_bbs(options);
  const std::string path = bbs.node_dir + "/HARBOR.SYS";
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  if (lines.size() < 13) {
    bench::die("drop file too short");
  }
  lines[11] = "1";     // COM1
  lines[12] = "2400";  // a remote caller
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string &l : lines) {
    out << l << "\r\n";
  }
  std::ofstream(root + "/NODE_DIR") << bbs.node_dir << '\n';
  return 0;
}

struct Call {
  double to_menu = 0;  // wall seconds from fork to "Command? "
  double cpu = 0;      // the door's user + system time for the call
};

double tv(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Call one_call(const std::string &satchel, const std::string &node_dir) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    bench::die("socketpair");
  }
  const double t0 = bench::seconds(CLOCK_MONOTONIC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(node_dir.c_str()) != 0 || ::dup2(sv[0], 3) != 3) {
      ::_exit(127);
    }
    // The line is inherited (dup2 onto itself keeps close-on-exec).
    ::fcntl(3, F_SETFD, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::setenv("SATCHEL_COM1", "fd:3", 1);
    ::setenv("SATCHEL_CONSOLE", "none", 1);
    ::execl(satchel.c_str(), "satchel", "SATCH1.CFG", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(sv[0]);
  std::string seen;
  Call call;
  char buffer[4096];
  while (seen.find("Command? ") == std::string::npos) {
    pollfd p{sv[1], POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
      bench::die("no main menu within 20 s");
    }
    const ssize_t n = ::read(sv[1], buffer, sizeof buffer);
    if (n <= 0) {
      bench::die("the door hung up before its main menu; it said: " + seen);
    }
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  call.to_menu = bench::seconds(CLOCK_MONOTONIC) - t0;
  if (::write(sv[1], "Q\r", 2) != 2) {
    bench::die("cannot quit");
  }
  // Take what the door still says until it hangs up.
  while (::read(sv[1], buffer, sizeof buffer) > 0) {
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  ::close(sv[1]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    bench::die("the door did not end with exit code 0");
  }
  call.cpu = tv(usage.ru_utime) + tv(usage.ru_stime);
  return call;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "setup" && argc > 4) {
    return setup(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "run" && argc > 3) {
    std::ifstream in(std::string(argv[3]) + "/NODE_DIR");
    std::string node_dir;
    std::getline(in, node_dir);
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    // The door starts in the node directory: its path must not depend on ours.
    char satchel[PATH_MAX];
    if (::realpath(argv[2], satchel) == nullptr) {
      bench::die(std::string("no program ") + argv[2]);
    }
    Call b{1e30, 1e30};
    for (int i = 0; i < rounds; ++i) {
      const Call c = one_call(satchel, node_dir);
      b.to_menu = c.to_menu < b.to_menu ? c.to_menu : b.to_menu;
      b.cpu = c.cpu < b.cpu ? c.cpu : b.cpu;
    }
    bench::figure("startup.wall", b.to_menu);
    bench::figure("startup.cpu", b.cpu);
    return 0;
  }
  std::fprintf(stderr, "usage: startup_bench setup DIR USERS CONFERENCES | run SATCHEL DIR [ROUNDS]\n");
  return 2;
}
