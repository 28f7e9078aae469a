// A packet of the real satchel binary opened in a real offline reader,
// MultiMail, driven in a tmux session with its own HOME: a BBS of 301
// conferences whose last message has no text. Every conference of the
// packet is listed with its message count, conference 300 and the message
// without text are there, and MultiMail finds the messages through our NDX
// files (one index record less shows one message less).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// A tmux server of our own with one window running a command.
class Tmux {
 public:
  Tmux(const std::string &command, int rows) : socket_("satchel-mm-" + std::to_string(::getpid())) {
    run("new-session -d -s mm -x 120 -y " + std::to_string(rows) + " " + quoted(command));
  }
  ~Tmux() { run("kill-server"); }
  void keys(const std::string &k) { run("send-keys -t mm " + k); }
  [[nodiscard]] std::string screen() const {
    std::string out;
    const std::string cmd = "tmux -L " + socket_ + " capture-pane -p -t mm 2>/dev/null";
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
      }
      ::pclose(p);
    }
    return out;
  }
  bool wait_for(const std::string &text) const {
    return testkit::wait_until([&] { return screen().find(text) != std::string::npos; }, kWaitLimit,
                               std::chrono::milliseconds(100));
  }

 private:
  void run(const std::string &args) const {
    const std::string cmd = "tmux -L " + socket_ + " " + args + " > /dev/null 2>&1";
    (void)std::system(cmd.c_str());
  }
  std::string socket_;
};

// Conference number -> count in the area list MultiMail shows.
std::map<int, int> area_counts(const std::string &screen) {
  std::map<int, int> counts;
  std::istringstream in(screen);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words;
    std::istringstream w(line);
    for (std::string word; w >> word;) {
      words.push_back(word);
    }
    // x#x <number> <description...> <total> <unread> x#x
    if (words.size() >= 5 && !words[1].empty() && std::isdigit(static_cast<unsigned char>(words[1][0])) &&
        std::isdigit(static_cast<unsigned char>(words[words.size() - 3][0]))) {
      counts[std::stoi(words[1])] = std::stoi(words[words.size() - 3]);
    }
  }
  return counts;
}

// MultiMail on a packet: past its first-run question, the welcome screen
// and the bulletins question, at the list of areas.
std::unique_ptr<Tmux> open_in_multimail(const std::string &home, const std::string &packet, int rows) {
  auto mm = std::make_unique<Tmux>("HOME=" + home + " TERM=screen mm " + packet + "; sleep 600", rows);
  if (mm->wait_for("Edit .mmailrc now?")) {
    mm->keys("n Enter");
  }
  EXPECT_TRUE(mm->wait_for("WELCOME")) << mm->screen();
  mm->keys("q");
  EXPECT_TRUE(mm->wait_for("View bulletins / new files?")) << mm->screen();
  mm->keys("n");
  EXPECT_TRUE(mm->wait_for("Active Areas")) << mm->screen();
  return mm;
}

TEST(MultiMail, OpensThePacketWithEveryConferenceAndMessage) {
  if (std::system("command -v mm > /dev/null && command -v tmux > /dev/null") != 0) {
    GTEST_SKIP() << "MultiMail (mm) or tmux is not installed";
  }
  TempDir dir;
  mkbbs::BbsOptions options;
  mkbbs::apply_preset("tiny", options);
  options.out = dir.path() + "/bbs";
  options.conferences = 301;
  options.messages = 2;
  options.empty_last = true;
  const mkbbs::BbsSummary bbs = mkbbs::build_bbs(options);

  // A local caller builds the packet.
  {
    PtyDoor door(bbs.node_dir, {"SATCH1.CFG", "LOCAL"},
                 [] { ::setenv("PATH", (std::string(ARCHIVERS_DIR) + ":" + kSystemPath).c_str(), 1); });
    ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Please enter your name: "); }));
    door.type(bbs.caller + "\r");
    ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Command? "); }));
    door.type("D\r");
    ASSERT_TRUE(door.wait_for([&] { return door.screen().shows("Download This Packet (Y/n)? "); }));
    door.type("Y");
    // The local copy is the delivery's last step before the main menu.
    ASSERT_TRUE(door.wait_for(
        [&] { return door.screen().shows("Command? ") && fs::exists(bbs.main_dir + "/LOCAL/HARBOR.QWK"); }));
    door.type("Q\r");
    ASSERT_EQ(door.wait_exit(), 0);
  }
  const std::string packet = bbs.main_dir + "/LOCAL/HARBOR.QWK";

  // What the packet holds, read from its MESSAGES.DAT by block counts.
  const std::string messages = read_file(bbs.node_dir + "/WORK1/MESSAGES.DAT");
  std::map<int, int> expected;
  std::size_t b = 1;
  std::size_t last = 0;
  while ((b + 1) * 128 <= messages.size()) {
    const char *h = messages.data() + b * 128;
    const int conf = static_cast<unsigned char>(h[123]) | (static_cast<unsigned char>(h[124]) << 8);
    ++expected[conf];
    last = b;
    b += static_cast<std::size_t>(std::atoi(std::string(h + 116, 6).c_str()));
  }
  ASSERT_EQ(b * 128, messages.size());
  // The last message is conference 300's message without text: one blank
  // line in a block of its own.
  const char *tail = messages.data() + last * 128;
  EXPECT_EQ((static_cast<unsigned char>(tail[123]) | (static_cast<unsigned char>(tail[124]) << 8)), 300);
  EXPECT_EQ(std::string(tail + 116, 6), "2     ");
  EXPECT_EQ(messages.substr((last + 1) * 128, 2), " \xE3");
  ASSERT_GT(expected.size(), 200u);

  const std::string home = dir.path() + "/home";
  fs::create_directories(home);
  const int rows = static_cast<int>(expected.size()) + 30;
  {
    auto mm = open_in_multimail(home, packet, rows);
    const std::map<int, int> shown = area_counts(mm->screen());
    EXPECT_EQ(shown, expected) << mm->screen();
    // The last area is conference 300; its letters list the one without text.
    mm->keys("End");
    mm->keys("Enter");
    // (CONTROL.DAT names conferences with 12 characters.)
    ASSERT_TRUE(mm->wait_for("in Main Board 5,")) << mm->screen();
    const std::string subject = std::string(tail + 71, 25);
    EXPECT_NE(mm->screen().find(subject.substr(0, subject.find_last_not_of(' ') + 1)), std::string::npos)
        << mm->screen();
  }

  // The same packet with one index record less for conference 0: MultiMail
  // shows one message less there, so it found the messages through the NDX
  // files (had it ignored them, it would count them from MESSAGES.DAT).
  const std::string unpacked = dir.path() + "/unpacked";
  fs::create_directories(unpacked);
  ASSERT_EQ(std::system(("cd " + quoted(unpacked) + " && unzip -q " + quoted(packet)).c_str()), 0);
  const int first = expected.begin()->first;
  char ndx[16];
  std::snprintf(ndx, sizeof ndx, "%03d.NDX", first);
  fs::resize_file(unpacked + "/" + ndx, fs::file_size(unpacked + "/" + ndx) - 5);
  const std::string shorter = dir.path() + "/SHORTER.QWK";
  ASSERT_EQ(std::system(("cd " + quoted(unpacked) + " && zip -q " + quoted(shorter) + " *").c_str()), 0);
  {
    auto mm = open_in_multimail(home, shorter, rows);
    std::map<int, int> less = expected;
    if (--less[first] == 0) {
      less.erase(first);
    }
    EXPECT_EQ(area_counts(mm->screen()), less) << mm->screen();
  }
}

}  // namespace
}  // namespace satchel::e2e
