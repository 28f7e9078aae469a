// The door's road to the caller's terminal: protocol_transfer runs the real
// hxprot through run_program, which hands it the caller's line (an fd: line
// on a socket) as standard input and output; plain lrzsz is the caller's
// terminal program at the other end of the socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/line_backend.h"
#include "platform/telnet.h"
#include "programs/archivers.h"
#include "programs/protocols.h"
#include "store/file_access.h"
#include "testkit/doorkit_support.h"
#include "testkit/files.h"
#include "tools/hxprot/test_processes.h"

namespace satchel::hxprot {
namespace {

namespace fs = std::filesystem;
using doorkit::testing::KitRig;
using doorkit::testing::TempDir;

using testkit::read_file;

class DoorTransferTest : public ::testing::Test {
 protected:
  // The caller's line is named by SATCHEL_COM1, or (from_door32) only by
  // the BBS's DOOR32.SYS, which the door reads as it starts.
  explicit DoorTransferTest(bool telnet = false, bool from_door32 = false)
      : files(*rig.m), spawn(*rig.m), protocols(rig.kit, spawn, files), cwd_(fs::current_path()) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    door_end = sv[0];
    caller_end = sv[1];
    // The caller is on COM1, a socket the BBS handed the door.
    rig.go_remote(38400);
    if (from_door32) {
      doorkit::DoorInfo info = rig.kit.info();
      std::strcpy(info.dropfile_dir, drop.dos_dir().c_str());
      drop.write("DOOR32.SYS", (telnet ? "2\r\n" : "1\r\n") + std::to_string(door_end) +
                                   "\r\n0\r\nBBS\r\n1\r\nJOHN SMITH\r\nJohn\r\n10\r\n60\r\n1\r\n1\r\n");
      doorkit::DropFiles(*rig.m).read_door32(info);
      rig.kit.set_info(info);
    } else {
      platform::LineSetting setting;
      setting.kind = platform::LineSetting::Kind::fd;
      setting.fd = door_end;
      setting.telnet = telnet;
      rig.m->lines[0] = platform::open_line_backend(setting, nullptr);
      rig.m->env.set("SATCHEL_COM1", (telnet ? "telnet:" : "fd:") + std::to_string(door_end));
    }
    rig.m->lines[0]->flush();  // a telnet line's opening negotiation
    rig.m->env.set("PATH", fs::path(HXPROT_PATH).parent_path().string() + ":/usr/bin:/bin");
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

  // The caller's terminal program behind a telnet client: lrzsz on one end
  // of a socket pair, a client-side telnet relay between the other end and
  // the connection. The relay is waited for in finish_telnet_caller.
  pid_t start_telnet_caller(const std::vector<std::string> &argv) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::runtime_error("socketpair");
    }
    const bool negotiated = client_negotiated;
    client_negotiated = true;
    relay = ::fork();
    if (relay == 0) {
      ::close(pair[1]);
      platform::TelnetCodec client(platform::TelnetCodec::Role::client, platform::TelnetCodec::Lines::exact);
      if (negotiated) {
        // The same client later in the call: the options the door's opening
        // agreed (binary both ways) still hold.
        platform::TelnetCodec server;
        const std::string opening = server.opening();
        std::string data;
        std::string reply;
        client.decode(reinterpret_cast<const std::uint8_t *>(opening.data()), opening.size(), &data, &reply);
      }
      platform::telnet_relay(client, caller_end, caller_end, pair[0]);
      ::_exit(0);
    }
    testing::Spawn s;
    s.argv = argv;
    s.dir = caller.path();
    s.in = pair[1];
    s.out = pair[1];
    const pid_t pid = testing::start(s);
    ::close(pair[0]);
    ::close(pair[1]);
    return pid;
  }
  int finish_telnet_caller(pid_t peer) {
    const int code = testing::finish(peer);
    EXPECT_EQ(testing::finish(relay, std::chrono::seconds(10)), 0);
    return code;
  }

  TempDir work, caller, drop;
  pid_t relay = -1;
  bool client_negotiated = false;
  KitRig rig;
  store::FileAccess files;
  programs::SpawnKit spawn;
  programs::Protocols protocols;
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

// A telnet caller: the packet and the reply, full of 0xFF (the telnet
// command byte) with CR NUL and CR LF among them, arrive byte for byte both
// ways, through the door's telnet line and hxprot's relay.
class TelnetTransferTest : public DoorTransferTest {
 protected:
  TelnetTransferTest() : DoorTransferTest(true) {}
};

TEST_F(TelnetTransferTest, AFileOfFfBytesGoesBothWaysByteForByte) {
  std::string packet(120000, '\xFF');
  for (std::size_t i = 0; i < packet.size(); i += 997) {
    packet.replace(i, 4, std::string("\r\0\r\n", 4));
  }
  std::ofstream(fs::path(work.path()) / "MYBBS.QWK", std::ios::binary) << packet;
  pid_t peer = start_telnet_caller({"rz", "-b"});
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 1);
  EXPECT_EQ(finish_telnet_caller(peer), 0);
  EXPECT_EQ(read_file(fs::path(caller.path()) / "MYBBS.QWK"), packet);

  std::string reply(60000, '\xFF');
  reply.replace(100, 6, std::string("\xFF\xFF\xFB\x01\r\0", 6));
  std::ofstream(fs::path(caller.path()) / "MYBBS.REP", std::ios::binary) << reply;
  peer = start_telnet_caller({"sz", "-b", "MYBBS.REP"});
  EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
  EXPECT_EQ(finish_telnet_caller(peer), 0);
  EXPECT_EQ(read_file(fs::path(work.path()) / "MYBBS.REP"), reply);
}

// A BBS that writes DOOR32.SYS hands the door the telnet socket and sets no
// SATCHEL_COM1: hxprot, a child of the door, still finds the caller's line
// and speaks telnet on it, both ways.
class Door32TransferTest : public DoorTransferTest {
 protected:
  Door32TransferTest() : DoorTransferTest(true, true) {}
};

TEST_F(Door32TransferTest, TheLineNamedInDoor32SysCarriesThePacketAndTheReply) {
  ASSERT_EQ(rig.kit.info().com_port, 1);
  std::string packet(90000, 'q');
  for (std::size_t i = 0; i < packet.size(); i += 331) {
    packet.replace(i, 5, std::string("\xFF\r\0\xFF\n", 5));
  }
  std::ofstream(fs::path(work.path()) / "MYBBS.QWK", std::ios::binary) << packet;
  pid_t peer = start_telnet_caller({"rz", "-b"});
  EXPECT_EQ(protocols.protocol_transfer(1, "MYBBS.QWK"), 1);
  EXPECT_EQ(finish_telnet_caller(peer), 0);
  EXPECT_EQ(read_file(fs::path(caller.path()) / "MYBBS.QWK"), packet);

  const std::string reply = std::string("reply\xFF\xFF\r\0", 9) + std::string(7000, '\xFF');
  std::ofstream(fs::path(caller.path()) / "MYBBS.REP", std::ios::binary) << reply;
  peer = start_telnet_caller({"sz", "-b", "MYBBS.REP"});
  EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
  EXPECT_EQ(finish_telnet_caller(peer), 0);
  EXPECT_EQ(read_file(fs::path(work.path()) / "MYBBS.REP"), reply);
}

// A caller sends programs named like the archivers and the transfer
// programs, with modes 0755 and 4777 in the Zmodem and Ymodem headers. They
// arrive as plain data files, and the door's next archiver call runs the
// real archiver, not the caller's file of that name.
TEST_F(DoorTransferTest, ProgramsACallerSendsArriveNeitherExecutableNorSetUserId) {
  rig.m->caller_dirs.push_back(work.path());
  const fs::path marks = fs::path(caller.path()) / "marks";
  fs::create_directories(marks);
  // The real archiver, on PATH after an empty entry (the current directory
  // to a careless search).
  TempDir bin;
  const fs::path real = fs::path(bin.path()) / "pkunzip";
  std::ofstream(real) << "#!/bin/sh\necho real > " << (marks / "real").string() << "\nexit 0\n";
  ::chmod(real.c_str(), 0755);
  rig.m->env.set("PATH", ":" + bin.path() + ":" + *rig.m->env.get("PATH"));

  const std::string hostile = "#!/bin/sh\necho caller > " + (marks / "caller").string() + "\nexit 0\n";
  const struct {
    const char *name;
    mode_t mode;
  } sent[] = {{"pkunzip", 0755}, {"arj", 04777}, {"LHA.EXE", 04755}, {"pak", 06777}, {"hxprot", 0755}};
  const struct {
    char protocol;
    const char *program;
  } protocols_used[] = {{'Z', "sz"}, {'Y', "sb"}};
  for (const auto &p : protocols_used) {
    SCOPED_TRACE(p.program);
    for (const auto &f : sent) {
      fs::remove(fs::path(work.path()) / f.name);
      const fs::path from = fs::path(caller.path()) / f.name;
      std::ofstream(from) << hostile;
      ASSERT_EQ(::chmod(from.c_str(), f.mode), 0);
    }
    fs::remove(marks / "real");
    const char protocol = p.protocol;
    protocols.default_protocol = [protocol] { return protocol; };
    std::vector<std::string> argv = {p.program, "-b"};
    for (const auto &f : sent) {
      argv.emplace_back(f.name);
    }
    const pid_t peer = start_caller(argv);
    EXPECT_EQ(protocols.protocol_transfer(0, "MYBBS.REP"), 1);
    EXPECT_EQ(testing::finish(peer), 0);

    for (const auto &f : sent) {
      struct stat st {};
      ASSERT_EQ(::lstat((fs::path(work.path()) / f.name).c_str(), &st), 0) << f.name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << f.name;
      EXPECT_EQ(st.st_mode & 07133, 0u)
          << f.name << " arrived with mode " << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(read_file(fs::path(work.path()) / f.name), hostile) << f.name;
    }
    // The next archiver call: pkunzip -o MYBBS.REP *.* in the work directory.
    EXPECT_EQ(programs::archive_expand(rig.kit, spawn, "MYBBS", 0), 1);
    EXPECT_TRUE(fs::exists(marks / "real"));
    EXPECT_FALSE(fs::exists(marks / "caller"));
  }
}

}  // namespace
}  // namespace satchel::hxprot
