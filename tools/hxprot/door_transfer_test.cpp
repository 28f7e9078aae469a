// The door's road to the caller's terminal: protocol_transfer runs the real
// hxprot through run_program, which hands it the caller's line (an fd: line
// on a socket) as standard input and output; plain lrzsz is the caller's
// terminal program at the other end of the socket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/test_support.h"
#include "extern/protocols.h"
#include "platform/line_backend.h"
#include "store/file_access.h"
#include "tools/hxprot/test_processes.h"

namespace satchel::hxprot {
namespace {

namespace fs = std::filesystem;
using doorkit::testing::KitRig;
using doorkit::testing::TempDir;

std::string read_file(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class DoorTransferTest : public ::testing::Test {
protected:
  DoorTransferTest() : files(*rig.m), spawn(*rig.m), protocols(rig.kit, spawn, files), cwd_(fs::current_path()) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    door_end = sv[0];
    caller_end = sv[1];
    // The caller is on COM1, a socket the BBS handed the door.
    rig.go_remote(38400);
    platform::LineSetting setting;
    setting.kind = platform::LineSetting::Kind::fd;
    setting.fd = door_end;
    rig.m->lines[0] = platform::open_line_backend(setting, nullptr);
    rig.m->env.set("SATCHEL_COM1", "fd:" + std::to_string(door_end));
    const char *path = std::getenv("PATH");
    rig.m->env.set("PATH", fs::path(HXPROT_PATH).parent_path().string() + ":" + (path != nullptr ? path : ""));
    protocols.main_dir = work.path();
    protocols.node_dir = work.path();
    protocols.default_protocol = [] { return 'Z'; };
    fs::current_path(work.path());
  }
  ~DoorTransferTest() override {
    fs::current_path(cwd_);
    rig.m->lines[0].reset();
    ::close(door_end);
    ::close(caller_end);
  }
  pid_t start_caller(const std::vector<std::string> &argv) {
    testing::Spawn s;
    s.argv = argv;
    s.dir = caller.path();
    s.in = caller_end;
    s.out = caller_end;
    return testing::start(s);
  }

  TempDir work, caller;
  KitRig rig;
  store::FileAccess files;
  ext::SpawnKit spawn;
  ext::Protocols protocols;
  int door_end = -1;
  int caller_end = -1;

private:
  fs::path cwd_;
};

TEST_F(DoorTransferTest, APacketGoesOutAndARepComesInWithZmodem) {
  std::string packet(150000, '\0');
  for (std::size_t i = 0; i < packet.size(); ++i) {
    packet[i] = static_cast<char>((i * 7919) >> 3);
  }
  std::ofstream(fs::path(work.path()) / "MYBBS.QWK", std::ios::binary) << packet;
  pid_t peer = start_caller({"rz", "-b"});
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 1);
  EXPECT_EQ(testing::finish(peer), 0);
  EXPECT_EQ(read_file(fs::path(caller.path()) / "MYBBS.QWK"), packet);

  const std::string reply = std::string("a reply packet\x1a\x00\xff", 17) + std::string(5000, 'r');
  std::ofstream(fs::path(caller.path()) / "MYBBS.REP", std::ios::binary) << reply;
  peer = start_caller({"sz", "-b", "MYBBS.REP"});
  EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
  EXPECT_EQ(testing::finish(peer), 0);
  EXPECT_EQ(read_file(fs::path(work.path()) / "MYBBS.REP"), reply);
}

TEST_F(DoorTransferTest, ACallerWhoAlreadyHasThePacketFailsTheDownload) {
  std::ofstream(fs::path(work.path()) / "MYBBS.QWK", std::ios::binary) << "this week's packet";
  std::ofstream(fs::path(caller.path()) / "MYBBS.QWK", std::ios::binary) << "last week's packet";
  // The caller's rz, wrapped so that its own report and exit code are kept.
  const pid_t peer = start_caller({"sh", "-c", "rz -vv -b 2>rz.log; echo $? >rz.code"});
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 0);
  EXPECT_EQ(testing::finish(peer), 0);
  // rz ran (a shell that cannot find it says 127) and was offered the
  // packet by name, so hxprot started and the failure is the transfer's.
  const std::string code = read_file(fs::path(caller.path()) / "rz.code");
  EXPECT_FALSE(code.empty());
  EXPECT_NE(code, "127\n");
  const std::string log = read_file(fs::path(caller.path()) / "rz.log");
  EXPECT_NE(log.find("MYBBS.QWK"), std::string::npos) << log;
  // The caller's previous packet is untouched and nothing else arrived.
  EXPECT_EQ(read_file(fs::path(caller.path()) / "MYBBS.QWK"), "last week's packet");
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(caller.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MYBBS.QWK", "rz.code", "rz.log"}));
}

}  // namespace
}  // namespace satchel::hxprot
