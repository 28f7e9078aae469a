// MultiMail (the Debian package multimail) as a caller runs it, and a call
// of the real satchel binary by the local caller: what the MultiMail
// end-to-end tests share.
//
// MultiMail runs in a tmux server of its own (-L) with HOME in a scratch
// directory; its editor is a small script that writes each message's text.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/rep_caller.h"

namespace satchel::e2e {

inline std::string run(const std::string &command) {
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

inline bool have(const char *program) {
  return run(std::string("command -v ") + program + " 2>/dev/null") != "";
}

// The stored form of a typed text: each line ends in a NUL, an empty line
// is a single space.
inline std::string stored_form(const std::string &typed) {
  std::string out;
  for (std::size_t at = 0; at < typed.size();) {
    const std::size_t end = typed.find('\n', at);
    const std::string line = typed.substr(at, end - at);
    out += (line.empty() ? std::string(" ") : line) + '\0';
    at = end + 1;
  }
  return out;
}

// What a stored text should be for a typed one: the typed lines, then the
// blank line and the tear line MultiMail puts under every message
// ("--- MultiMail/<system> v<version>").
inline void expect_typed_text(const std::string &stored, const std::string &typed) {
  const std::string lines = stored_form(typed) + " " + '\0';
  ASSERT_EQ(stored.substr(0, lines.size()), lines);
  const std::string tear = stored.substr(lines.size());
  EXPECT_EQ(tear.rfind("--- MultiMail/", 0), 0u) << tear;
  EXPECT_EQ(tear.find('\0'), tear.size() - 1) << tear;  // one line, and nothing after it
}

// MultiMail in its own tmux server.
class Reader {
 public:
  // `typed`: the texts the editor writes, one per call.
  Reader(const std::string &dir, const std::vector<std::string> &typed)
      : dir_(dir), socket_("satchel-mmr-" + std::to_string(::getpid())) {
    std::filesystem::create_directories(dir_ + "/home");
    std::string editor =
        "#!/bin/sh\n"
        "# The caller's messages in turn; a second passes so the reader sees the file changed.\n"
        "sleep 1\n"
        "n=$(cat '" +
        dir_ +
        "/typed' 2>/dev/null || echo 0)\n"
        "echo $((n + 1)) > '" +
        dir_ +
        "/typed'\n"
        "cat '" +
        dir_ + "/text'$n > \"$1\"\n";
    write_file(dir_ + "/editor.sh", editor);
    ::chmod((dir_ + "/editor.sh").c_str(), 0755);
    for (std::size_t i = 0; i < typed.size(); ++i) {
      write_file(dir_ + "/text" + std::to_string(i), typed[i]);
    }
    const std::string home = dir_ + "/home";
    write_file(home + "/.mmailrc", "Version: 0.52\nmmHomeDir: " + home + "/mmail\nTempDir: " + home +
                                       "/mmail\neditor: " + dir_ + "/editor.sh\nPacketDir: " + home +
                                       "/mmail/down\nReplyDir: " + home +
                                       "/mmail/up\nUseTaglines: No\nAutoSaveReplies: Yes\nUseColors: No\n"
                                       "BackFill: No\nMouse: No\nUseLynxNav: Yes\nLetterSort: Number\n");
  }
  ~Reader() { run("tmux -L " + socket_ + " kill-server 2>/dev/null"); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  void start(const std::string &packet) {
    run("tmux -L " + socket_ + " new-session -d -x 80 -y 25 \"env HOME='" + dir_ + "/home' TERM=xterm mm '" +
        packet + "'; echo READER-ENDED; sleep 60\"");
  }
  void keys(const std::string &keys) { run("tmux -L " + socket_ + " send-keys " + keys); }
  std::string screen() { return run("tmux -L " + socket_ + " capture-pane -p"); }
  bool shows(const std::string &text) {
    return testkit::wait_until([&] { return screen().find(text) != std::string::npos; }, kWaitLimit,
                               std::chrono::milliseconds(100));
  }
  // Out of the packet past its goodbye screen: MultiMail writes the REP
  // and ends. False when it does not get that far.
  bool close_packet() {
    keys("q");
    if (!shows("GOODBYE")) {
      return false;
    }
    keys("q");
    return shows("READER-ENDED");
  }
  // The editor has written `n` messages.
  [[nodiscard]] bool edited(int n) const { return read_file(dir_ + "/typed") == std::to_string(n) + "\n"; }
  // The same, waited for.
  bool waited_edited(int n) const {
    return testkit::wait_until([&] { return edited(n); }, kWaitLimit, std::chrono::milliseconds(100));
  }
  // The REP MultiMail wrote, under the name it gave it.
  [[nodiscard]] std::vector<std::filesystem::path> reply_packets() const {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::exists(dir_ + "/home/mmail/up")) {
      for (const auto &e : std::filesystem::directory_iterator(dir_ + "/home/mmail/up")) {
        out.push_back(e.path());
      }
    }
    return out;
  }

 private:
  std::string dir_;
  std::string socket_;
};

// A call of the real satchel binary by the local caller, who signs on by
// name; the door finds hxprot and the archiver front ends first on its PATH.
class LocalCall {
 public:
  explicit LocalCall(const UploadBbs &bbs) {
    const std::string path =
        std::filesystem::path(HXPROT_BINARY).parent_path().string() + ":" + ARCHIVERS_DIR + ":" + kSystemPath;
    const std::string config = std::filesystem::path(bbs.bbs.config_file).filename().string();
    door = std::make_unique<PtyDoor>(bbs.bbs.node_dir, std::vector<std::string>{config, "LOCAL"},
                                     [path] { ::setenv("PATH", path.c_str(), 1); });
    EXPECT_TRUE(door->wait_for([&] { return door->screen().shows("Please enter your name: "); }))
        << door->raw();
    door->type(bbs.bbs.caller + "\r");
    EXPECT_TRUE(door->wait_for([&] { return at_menu(); })) << door->raw();
  }
  // The door waits at the main menu: the cursor's row ends in its prompt
  // (once a command is typed, the row ends in the command's letter). The
  // console is drawn by differences, so the screen is read, not the bytes.
  [[nodiscard]] bool at_menu() const {
    const TinyTerminal &t = door->screen();
    std::string row = t.row(t.cursor_row());
    row.erase(row.find_last_not_of(' ') + 1);
    return row.size() >= 8 && row.compare(row.size() - 8, 8, "Command?") == 0;
  }
  // Types a command and waits until `done` holds and the door is back at
  // the main menu.
  bool command(std::string_view keys, const std::function<bool()> &done) {
    door->type(keys);
    return door->wait_for([&] { return done() && at_menu(); });
  }
  // How many rows of the screen show the text.
  [[nodiscard]] int rows_showing(std::string_view text) const {
    int n = 0;
    for (int r = 1; r <= 25; ++r) {
      n += door->screen().row(r).find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  // Q from the main menu; the door ends with exit code 0.
  void quit() {
    door->type("Q\r");
    EXPECT_EQ(door->wait_exit(), 0) << door->raw();
  }
  // What the caller was shown, colours and carriage returns left out.
  [[nodiscard]] std::string text() const {
    const std::string &raw = door->raw();
    std::string s;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
        i += 2;
        while (i < raw.size() && !((raw[i] >= 'A' && raw[i] <= 'Z') || (raw[i] >= 'a' && raw[i] <= 'z'))) {
          ++i;
        }
        continue;
      }
      if (raw[i] != '\r') {
        s += raw[i];
      }
    }
    return s;
  }

  std::unique_ptr<PtyDoor> door;
};

}  // namespace satchel::e2e
