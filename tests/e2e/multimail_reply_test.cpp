// A real offline reader against the door: MultiMail (the Debian package
// multimail) reads a QWK packet of the sample BBS's Main Board, the caller
// replies to a message in it, and the REP MultiMail writes is uploaded to
// the real satchel binary with Zmodem and imported; the same REP sent again
// in a later call is all duplicates.
//
// MultiMail runs in a tmux session of 80 x 25 with HOME in a scratch
// directory; its editor is a small script that writes the reply's text. The
// QWK packet is made here from the BBS's own messages (header blocks, text
// blocks, CONTROL.DAT, DOOR.ID and the conference's NDX file), in the
// packet layout the door's packet builder writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codec/lzss.h"
#include "qwk/qwk_records.h"
#include "store/crc32.h"
#include "store/records.h"
#include "tests/e2e/rep_caller.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string &command) {
  std::string out;
  FILE *p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    return out;
  }
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) {
    out.append(buf.data(), n);
  }
  ::pclose(p);
  return out;
}

bool have(const char *program) { return run(std::string("command -v ") + program + " 2>/dev/null") != ""; }

// The 4-byte Microsoft binary format number of a block number (NDX files).
std::array<std::uint8_t, 4> mbf(std::int32_t n) {
  std::array<std::uint8_t, 4> out{};
  if (n <= 0) {
    return out;
  }
  int exponent = 0;
  std::uint32_t mantissa = static_cast<std::uint32_t>(n);
  while (mantissa >= (1u << 24)) {
    mantissa >>= 1;
    ++exponent;
  }
  while ((mantissa & (1u << 23)) == 0) {
    mantissa <<= 1;
    --exponent;
  }
  exponent += 24 + 128;
  out[0] = static_cast<std::uint8_t>(mantissa);
  out[1] = static_cast<std::uint8_t>(mantissa >> 8);
  out[2] = static_cast<std::uint8_t>((mantissa >> 16) & 0x7F);  // sign bit 0
  out[3] = static_cast<std::uint8_t>(exponent);
  return out;
}

std::string field(const std::string &text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// HARBOR.QWK of the first messages of Main Board, for the caller.
void make_qwk(const UploadBbs &bbs, const std::string &dir, int count) {
  std::string messages = field("Produced By Satchel...A QWK packet made by the reply tests", 128);
  std::string ndx;
  const auto headers = bbs.headers(0);
  for (int i = 0; i < count; ++i) {
    const store::MessageHeader &h = headers.at(static_cast<std::size_t>(i));
    std::string text;
    const std::string stored = bbs.stored_text(0, h);
    for (std::size_t at = 0; at < stored.size() && stored[at] != '\0';) {
      const std::size_t end = stored.find('\0', at);
      text += stored.substr(at, end - at) + '\xE3';
      at = end == std::string::npos ? stored.size() : end + 1;
    }
    text.resize((text.size() + 127) / 128 * 128, ' ');
    std::string head = std::string(h.private_ != 0 ? "*" : " ") + field(std::to_string(h.number.get()), 7) +
                       field(std::string(h.date, 8), 8) + field(std::string(h.time, 5), 5) +
                       field(std::string(store::get_text(h.to)), 25) +
                       field(std::string(store::get_text(h.from)), 25) +
                       field(std::string(store::get_text(h.subject)), 25) + field("", 12) +
                       field(std::to_string(h.reply_to.get()), 8) + field(std::to_string(1 + text.size() / 128), 6) +
                       '\xE1' + std::string(2, '\0') + "   ";
    const auto block = static_cast<std::int32_t>(messages.size() / 128 + 1);
    const auto b = mbf(block);
    ndx.append(reinterpret_cast<const char *>(b.data()), 4);
    ndx += '\0';
    messages += head + text;
  }
  const std::vector<std::string> control = {"Harbor Lights BBS", "Portsmouth, NH", "603-555-0100", "THE SYSOP",
                                            "00000,HARBOR", "12-16-2026,13:30:00", bbs.user_name(bbs.bbs.caller_recno),
                                            "", "0", std::to_string(count), "0", "0", "Main Board", "", "", ""};
  std::string control_dat;
  for (const std::string &l : control) {
    control_dat += l + "\r\n";
  }
  fs::create_directories(dir + "/pkt");
  put_file(dir + "/pkt/MESSAGES.DAT", messages);
  put_file(dir + "/pkt/000.NDX", ndx);
  put_file(dir + "/pkt/CONTROL.DAT", control_dat);
  put_file(dir + "/pkt/DOOR.ID",
           "DOOR = Satchel\r\nVERSION = 8.1\r\nSYSTEM = Harbor\r\nCONTROLNAME = SATCHEL\r\n"
           "CONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n");
  ASSERT_EQ(std::system(("cd '" + dir + "/pkt' && zip -q -j ../HARBOR.QWK MESSAGES.DAT 000.NDX CONTROL.DAT DOOR.ID")
                            .c_str()),
            0);
}

// MultiMail in its own tmux server.
class Reader {
public:
  explicit Reader(const std::string &dir) : dir_(dir), socket_("satchel-mm-" + std::to_string(::getpid())) {
    fs::create_directories(dir_ + "/home");
    put_file(dir_ + "/editor.sh",
             "#!/bin/sh\n"
             "# The caller's reply; a second passes so the reader sees the file changed.\n"
             "sleep 1\n"
             "printf 'Thanks, that answers it.\\nSee you at the harbor.\\n' > \"$1\"\n");
    ::chmod((dir_ + "/editor.sh").c_str(), 0755);
    const std::string home = dir_ + "/home";
    put_file(home + "/.mmailrc", "Version: 0.52\nmmHomeDir: " + home + "/mmail\nTempDir: " + home +
                                     "/mmail\neditor: " + dir_ + "/editor.sh\nPacketDir: " + home +
                                     "/mmail/down\nReplyDir: " + home +
                                     "/mmail/up\nUseTaglines: No\nAutoSaveReplies: Yes\nUseColors: No\n"
                                     "BackFill: No\nMouse: No\nUseLynxNav: Yes\nLetterSort: Number\n");
  }
  ~Reader() { run("tmux -L " + socket_ + " kill-server 2>/dev/null"); }

  void start(const std::string &packet) {
    run("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"env HOME='" + dir_ + "/home' TERM=xterm mm '" + packet +
        "'; sleep 60\"");
  }
  void keys(const std::string &keys) { run("tmux -L " + socket_ + " send-keys " + keys); }
  std::string screen() { return run("tmux -L " + socket_ + " capture-pane -p"); }
  bool shows(const std::string &text) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      if (screen().find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  [[nodiscard]] std::string reply_packet() const { return dir_ + "/home/mmail/up/harbor.rep"; }

private:
  std::string dir_;
  std::string socket_;
};

TEST(MultiMail, ARepItWritesToAPacketOfOursIsImportedAndSentAgainIsAllDuplicates) {
  if (!have("mm") || !have("tmux")) {
    GTEST_SKIP() << "MultiMail (mm) and tmux are needed: scripts/packages.sh installs them";
  }
  UploadBbs bbs;
  const std::string work = bbs.dir.path() + "/reader";
  make_qwk(bbs, work, 3);
  const store::MessageHeader answered = bbs.headers(0).at(0);  // the lowest number: first in the list

  Reader mm(work);
  mm.start(work + "/HARBOR.QWK");
  ASSERT_TRUE(mm.shows("Main Board")) << mm.screen();
  mm.keys("/ 'Main Board' Enter");
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Msg#")) << mm.screen();  // the letter list
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Subj: ")) << mm.screen();  // the letter
  mm.keys("r");
  ASSERT_TRUE(mm.shows("Reply goes to area")) << mm.screen();
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Subj: Re: ")) << mm.screen();
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Make letter private?")) << mm.screen();
  mm.keys("Enter");
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(mm.reply_packet()) && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(mm.reply_packet())) << mm.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the archiver has finished
  const std::string rep = file_bytes(mm.reply_packet());

  const std::size_t before = bbs.headers(0).size();
  for (int call = 0; call < 2; ++call) {
    UploadSession s(bbs);
    ASSERT_TRUE(s.at_menu()) << s.caller_text();
    put_file(bbs.dir.path() + "/caller/harbor.rep", rep);
    s.send_file("harbor.rep");
    ASSERT_TRUE(s.caller_sees("Command? ", 2)) << s.caller_text();
    const std::string seen = s.caller_text();
    EXPECT_NE(seen.find("   0 Main Board     To: "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("<Duplicate Message>") != std::string::npos, call == 1) << seen;
    s.quit();
  }

  const auto headers = bbs.headers(0);
  ASSERT_EQ(headers.size(), before + 1);
  const store::MessageHeader &h = headers.back();
  EXPECT_EQ(h.number, static_cast<std::int32_t>(before + 1));
  EXPECT_EQ(h.reply_to, answered.number);
  EXPECT_EQ(store::get_text(h.from), bbs.user_name(bbs.bbs.caller_recno));
  EXPECT_EQ(store::get_text(h.to), store::get_text(answered.from));
  EXPECT_EQ(std::string(store::get_text(h.subject)),
            ("Re: " + std::string(store::get_text(answered.subject))).substr(0, 25));
  EXPECT_EQ(headers.front().has_reply, 1);
  // The reader's text: its lines, and whatever it adds after them.
  const std::string text = bbs.stored_text(0, h);
  EXPECT_EQ(text.rfind(std::string("Thanks, that answers it.\0See you at the harbor.\0", 48), 0), 0u) << text;
  EXPECT_EQ(bbs.conference(0).high_msg, static_cast<std::int32_t>(before + 1));
  EXPECT_NE(bbs.callers_log().find("    Entered message " + std::to_string(before + 1) +
                                   " in Main Board.\r\n    Tried to enter a duplicate message in Main Board.\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace satchel::e2e
