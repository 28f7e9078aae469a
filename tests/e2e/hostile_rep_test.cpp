// Hostile reply packets end to end: the real satchel binary, a remote caller
// on a socket who sends the REP with sz, the real archiver front ends. A
// packet over the unpacking limits is refused with the usual failure to the
// caller and the reason in the sysop log, and nothing is posted; whatever an
// upload unpacked is gone from the work directory when it ends; and a door
// killed outright takes its unpacker with it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testkit/reply_builder.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/rep_caller.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;
using rep::testing::qwk_text;
using rep::testing::reply_file;
using rep::testing::ReplySpec;

// Environment of the doors started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  const char *name_;
};

std::set<std::string> entries_of(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Makes harbor.rep in `caller_dir` (one reply to All) and `extra` members of
// `bytes` zero bytes each beside it.
void make_rep(const std::string &caller_dir, int extra, std::size_t bytes) {
  fs::create_directories(caller_dir + "/pack");
  ReplySpec reply;
  reply.to = "ALL";
  reply.text = qwk_text({"A reply in a packet with company."});
  write_file(caller_dir + "/pack/harbor.msg", reply_file({reply}));
  for (int i = 0; i < extra; ++i) {
    write_file(caller_dir + "/pack/X" + std::to_string(i) + ".DAT", std::string(bytes, '\0'));
  }
  const std::string zip = "cd '" + caller_dir + "/pack' && zip -q -X ../harbor.rep * && cd .. && rm -r pack";
  ASSERT_EQ(std::system(zip.c_str()), 0);
}

TEST(HostileRep, APacketOverTheLimitsIsRefusedAndNoUploadLeavesItsFiles) {
  struct Case {
    const char *name;
    const char *setting;
    const char *value;
    int extra;          // members beside harbor.msg
    std::size_t bytes;  // each
    bool posted;
    const char *logged;  // in the sysop log
  };
  const Case cases[] = {
      {"a member of 3 MB, limit 1 MB", "SATCHEL_UNPACK_MEGABYTES", "1", 1, 3 << 20, false,
       "REP HARBOR.REP refused: it unpacks to more than SATCHEL_UNPACK_MEGABYTES allows"},
      {"60 members, limit 50", "SATCHEL_UNPACK_MEMBERS", "50", 59, 1, false,
       "REP HARBOR.REP refused: it holds more members than SATCHEL_UNPACK_MEMBERS allows"},
      // Within the default limits: posted, and the 3 MB member is gone
      // from the work directory afterwards all the same.
      {"a member of 3 MB, default limits", "SATCHEL_UNPACK_MEMBERS", "10000", 1, 3 << 20, true, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UploadBbs bbs;
    const std::string log = bbs.dir.path() + "/sysop.log";
    ScopedEnv logging("SATCHEL_LOG", log);
    ScopedEnv limit(c.setting, c.value);
    UploadSession s(bbs);
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    make_rep(bbs.dir.path() + "/caller", c.extra, c.bytes);
    s.send_file("harbor.rep");
    if (c.posted) {
      ASSERT_TRUE(s.caller_sees("Processing REP packet")) << s.caller_text();
    } else {
      ASSERT_TRUE(s.caller_sees("Error Uncompressing File")) << s.caller_text();
    }
    ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
    EXPECT_EQ(entries_of(bbs.bbs.node_dir + "/WORK1"), std::set<std::string>{});
    s.quit();

    EXPECT_EQ(bbs.headers(0).size(), bbs.headers_before[0] + (c.posted ? 1 : 0));
    EXPECT_EQ(fs::exists(bbs.bbs.node_dir + "/POSTED"), c.posted);
    const std::string logged = read_file(log);
    if (c.logged != nullptr) {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    } else {
      EXPECT_EQ(logged.find("refused"), std::string::npos) << logged;
    }
  }
}

// The processes of group `group` that are still running (zombies are not).
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> found;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr) {
    return found;
  }
  while (const dirent *e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) {
      continue;
    }
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group &&
        state != 'Z' && state != 'X') {
      found.push_back(pid);
    }
  }
  ::closedir(proc);
  return found;
}

TEST(HostileRep, AKilledDoorTakesItsUnpackerWithIt) {
  UploadBbs bbs;
  const std::string bin = bbs.dir.path() + "/bin";
  fs::create_directories(bin);
  // An unzip that never ends (as one busy with a packet of many thousand
  // members): it says its process and group, then waits on a FIFO that
  // nobody writes. The pkunzip front end finds it first on its PATH.
  const std::string said = bbs.dir.path() + "/unzip.pid";
  const std::string never = bbs.dir.path() + "/never";
  ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
  write_file(bin + "/unzip", "#!/bin/sh\nset -- $(cat /proc/$$/stat)\necho \"$$ $5\" > '" + said +
                                 ".new'\nmv '" + said + ".new' '" + said + "'\nread x < '" + never + "'\n");
  ::chmod((bin + "/unzip").c_str(), 0755);

  // The door is no session leader of a terminal, as a door a BBS starts on
  // a socket: its end sends no hang-up to anything it started.
  UploadSession s(bbs, bin, [] {
    ::signal(SIGHUP, SIG_IGN);
    ::ioctl(0, TIOCNOTTY);
    ::signal(SIGHUP, SIG_DFL);
  });
  ASSERT_TRUE(s.at_menu()) << s.caller_text();
  make_rep(bbs.dir.path() + "/caller", 0, 0);
  s.send_file("harbor.rep");
  ASSERT_TRUE(s.wait_for([&] { return fs::exists(said); })) << s.caller_text();
  pid_t unzip = 0;
  pid_t group = 0;
  std::ifstream(said) >> unzip >> group;
  ASSERT_GT(group, 1);
  ASSERT_FALSE(running_in_group(group).empty());

  s.door->signal(SIGKILL);
  // The group goes within the deadline; polled, as nothing announces it.
  testkit::wait_until([&] { return running_in_group(group).empty(); });
  const std::vector<pid_t> left = running_in_group(group);
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the unpacker's group still run (unzip " << unzip
                            << ")";
  if (!left.empty()) {
    ::kill(-group, SIGKILL);  // before the door's terminal is drained: they hold it open
  }
  EXPECT_EQ(s.door->wait_exit(), 128 + SIGKILL);
}

}  // namespace
}  // namespace satchel::e2e
