// Main menu D with the real satchel binary on a sample BBS made by mkbbs: a
// remote caller on a socket line downloads the packet with Zmodem (lrzsz's
// rz on the caller's end) and the zip front end; the packet unpacks to the
// files the door built, and the caller's last-read pointers in USERS.SUP
// move only once the transfer succeeded. An aborted transfer and an N
// answer move none; a local caller's packet lands in the local directory.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "store/records.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/tiny_terminal.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> dos_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) {
      names.insert(e.path().filename().string());
    }
  }
  return names;
}

// The door's children find the archiver front ends and the protocol driver.
void door_path() {
  const char *path = std::getenv("PATH");
  const std::string hxprot = fs::path(HXPROT_BINARY).parent_path().string();
  ::setenv("PATH", (std::string(ARCHIVERS_DIR) + ":" + hxprot + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

struct SampleBbs {
  SampleBbs() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
    conferences = options.conferences;
    record_size = static_cast<std::size_t>(options.conferences) * sizeof(store::UserConfEntry) +
                  static_cast<std::size_t>(options.file_areas) * 2;
    sup_before = read_file(users_sup());
  }
  [[nodiscard]] std::string users_sup() const { return bbs.main_dir + "/MWORK/USERS.SUP"; }
  [[nodiscard]] std::string work() const { return bbs.node_dir + "/WORK1"; }
  // The caller's last-read pointers, from the file.
  [[nodiscard]] std::vector<std::int32_t> pointers() const {
    const std::string sup = read_file(users_sup());
    std::vector<std::int32_t> out;
    for (int c = 0; c < conferences; ++c) {
      store::UserConfEntry e{};
      std::memcpy(&e, sup.data() + static_cast<std::size_t>(bbs.caller_recno - 1) * record_size +
                          static_cast<std::size_t>(c) * sizeof e,
                  sizeof e);
      out.push_back(e.last_read);
    }
    return out;
  }
  void make_remote() const {
    const std::string path = bbs.node_dir + "/HARBOR.SYS";
    std::vector<std::string> lines = dos_lines(read_file(path));
    lines.at(11) = "1";
    lines.at(12) = "19200";
    std::string s;
    for (const std::string &l : lines) {
      s += l + "\r\n";
    }
    write_file(path, s);
  }

  ScratchDir dir;
  mkbbs::BbsSummary bbs;
  int conferences = 0;
  std::size_t record_size = 0;
  std::string sup_before;
};

// The caller's end of the socket line.
class SocketCaller {
public:
  SocketCaller(int fd, PtyDoor &door) : fd_(fd), door_(door), screen_(24, 80) { screen_.erase_display_homes = true; }
  ~SocketCaller() { ::close(fd_); }
  bool wait_for(const std::function<bool()> &condition) {
    const auto end = Clock::now() + kDeadline;
    while (!condition() && Clock::now() < end) {
      int calls = 0;
      door_.wait_for([&] { return calls++ > 0; });
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
          break;
        }
        raw_.append(buf, static_cast<std::size_t>(n));
        screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      }
    }
    return condition();
  }
  bool shows_after(std::size_t from, const std::string &text) {
    return wait_for([&] { return raw_.find(text, from) != std::string::npos; });
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Runs a program on the caller's end of the line (rz), in `dir`, while
  // the sysop's terminal keeps being read; its exit status.
  int run_on_line(const std::vector<std::string> &args, const std::string &dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fd_, 0);
      ::dup2(fd_, 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      if (::chdir(dir.c_str()) != 0) {
        ::_exit(127);
      }
      std::vector<char *> argv;
      for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      int calls = 0;
      door_.wait_for([&] { return calls++ > 0; });
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  [[nodiscard]] const std::string &raw() const { return raw_; }
  [[nodiscard]] const TinyTerminal &screen() const { return screen_; }

private:
  int fd_;
  PtyDoor &door_;
  TinyTerminal screen_;
  std::string raw_;
};

class RemoteDownload : public ::testing::Test {
protected:
  RemoteDownload() {
    bbs.make_remote();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    door = std::make_unique<PtyDoor>(bbs.bbs.node_dir, std::vector<std::string>{"SATCH1.CFG"}, [&] {
      ::dup2(sv[0], 3);
      ::close(sv[1]);
      ::setenv("SATCHEL_COM1", "fd:3", 1);
      door_path();
    });
    ::close(sv[0]);
    caller = std::make_unique<SocketCaller>(sv[1], *door);
    received = bbs.dir.path() + "/caller";
    fs::create_directories(received);
  }

  // Main menu D up to the protocol menu, answering the question with `answer`.
  void download(const char *answer) {
    ASSERT_TRUE(caller->shows_after(0, "Command? ")) << caller->screen().dump();
    caller->type("D\r");
    ASSERT_TRUE(caller->shows_after(0, "Download This Packet (Y/n)? ")) << caller->screen().dump();
    EXPECT_NE(caller->raw().find("Main Board"), std::string::npos);
    caller->type(answer);
  }
  void choose_zmodem() {
    ASSERT_TRUE(caller->shows_after(0, "Please select a Protocol:")) << caller->screen().dump();
    const std::size_t menu = caller->raw().find("Please select a Protocol:");
    ASSERT_TRUE(caller->shows_after(menu, "Command? ")) << caller->screen().dump();
    caller->type("Z\r");
    ASSERT_TRUE(caller->shows_after(menu, "Press Ctrl-X several times to abort transfer!")) << caller->screen().dump();
  }
  void goodbye() {
    const std::size_t at = caller->raw().size();
    ASSERT_TRUE(caller->shows_after(at > 200 ? at - 200 : 0, "Command? ")) << caller->screen().dump();
    caller->type("G\r");
    EXPECT_EQ(door->wait_exit(), 0);
  }

  SampleBbs bbs;
  std::unique_ptr<PtyDoor> door;
  std::unique_ptr<SocketCaller> caller;
  std::string received;
};

TEST_F(RemoteDownload, ZmodemPacketArrivesAndThePointersMoveAfterIt) {
  const std::vector<std::int32_t> before = bbs.pointers();
  download("Y");
  choose_zmodem();
  // The transfer has not happened yet: nothing is committed.
  EXPECT_EQ(bbs.pointers(), before);
  EXPECT_EQ(caller->run_on_line({"rz", "-b"}, received), 0);
  const std::size_t after = caller->raw().size();
  ASSERT_TRUE(caller->shows_after(after, "Download Successful!")) << caller->screen().dump();
  goodbye();

  // The packet unpacks to the files the door built.
  const std::string qwk = received + "/HARBOR.QWK";
  ASSERT_TRUE(fs::exists(qwk));
  const std::string unpacked = bbs.dir.path() + "/unpacked";
  fs::create_directories(unpacked);
  ASSERT_EQ(std::system(("cd '" + unpacked + "' && unzip -q '" + qwk + "'").c_str()), 0);
  std::set<std::string> built = files_in(bbs.work());
  built.erase("HARBOR.QWK");
  EXPECT_EQ(files_in(unpacked), built);
  for (const char *name : {"MESSAGES.DAT", "CONTROL.DAT", "DOOR.ID", "HARBOR.PTR", "000.NDX"}) {
    EXPECT_TRUE(built.count(name) == 1) << name;
    EXPECT_EQ(read_file(unpacked + "/" + name), read_file(bbs.work() + "/" + name)) << name;
  }
  // MESSAGES.DAT: the banner and whole blocks.
  const std::string messages = read_file(unpacked + "/MESSAGES.DAT");
  EXPECT_EQ(messages.size() % 128, 0u);
  EXPECT_EQ(messages.substr(0, 22), "Produced By Satchel...");

  // The pointers moved to the pointer file's values, and some moved.
  const std::string ptr = read_file(unpacked + "/HARBOR.PTR");
  ASSERT_EQ(ptr.size(), 4u * static_cast<std::size_t>(bbs.conferences));
  std::vector<std::int32_t> expected(static_cast<std::size_t>(bbs.conferences));
  std::memcpy(expected.data(), ptr.data(), ptr.size());
  EXPECT_EQ(bbs.pointers(), expected);
  EXPECT_NE(bbs.pointers(), before);
}

TEST_F(RemoteDownload, AbortedTransferMovesNoPointer) {
  download("Y");
  choose_zmodem();
  const std::vector<std::int32_t> before = bbs.pointers();
  // Once the sender has started, the caller cancels: a run of Ctrl-X, as
  // the door told him.
  const std::size_t at = caller->raw().size();
  ASSERT_TRUE(caller->shows_after(at, "B00000000000000")) << caller->screen().dump();
  caller->type(std::string(10, '\x18'));
  ASSERT_TRUE(caller->shows_after(at, "Download Aborted!")) << caller->screen().dump();
  goodbye();
  EXPECT_EQ(bbs.pointers(), before);
}

// (The scan's received marks and waiting counts stay: they are committed as
// the messages are packed.)
TEST_F(RemoteDownload, NoAnswerMovesNoPointer) {
  const std::vector<std::int32_t> before = bbs.pointers();
  download("N");
  goodbye();
  EXPECT_EQ(bbs.pointers(), before);
  EXPECT_TRUE(fs::exists(bbs.work() + "/MESSAGES.DAT"));
  EXPECT_FALSE(fs::exists(bbs.work() + "/HARBOR.QWK"));
}

TEST(LocalDownload, PacketLandsInTheLocalDirectory) {
  SampleBbs bbs;
  const std::vector<std::int32_t> before = bbs.pointers();
  PtyDoor door(bbs.bbs.node_dir, {"SATCH1.CFG", "LOCAL"}, door_path);
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Please enter your name: "); })) << door.screen().dump();
  door.type(bbs.bbs.caller + "\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Command? "); })) << door.screen().dump();
  door.type("D\r");
  ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Download This Packet (Y/n)? "); })) << door.screen().dump();
  door.type("\r");
  ASSERT_TRUE(door.wait_for([&] { return door.raw().find("minutes.") != std::string::npos; })) << door.screen().dump();
  EXPECT_NE(door.raw().find("0.0 "), std::string::npos);
  const std::string local = bbs.bbs.main_dir + "/LOCAL/HARBOR.QWK";
  ASSERT_TRUE(door.wait_for([&] { return fs::exists(local) && bbs.pointers() != before; }));
  EXPECT_EQ(read_file(local), read_file(bbs.work() + "/HARBOR.QWK"));
  door.type("Q\r");
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
}  // namespace satchel::e2e
