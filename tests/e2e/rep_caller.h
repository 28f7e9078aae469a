// What the reply-upload end-to-end tests share: a sample BBS made by mkbbs
// whose caller is on COM1 (Zmodem his default protocol, no member of the
// restricted conference Sysop Lounge), its files read back independently of
// the door, and a session of the real satchel binary with the caller on a
// socket who uploads a REP with lrzsz's sz.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "store/records.h"
#include "tests/e2e/pty_door.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {

template <typename Record>
std::vector<Record> records_of(const std::string &path) {
  const std::string bytes = read_file(path);
  std::vector<Record> records(bytes.size() / sizeof(Record));
  if (!records.empty()) {
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
  }
  return records;
}

// The kind of the text a header points to in a conference's text file
// `txt` (1: an LZSS stream).
inline std::uint16_t stored_kind_at(const std::string &txt, const store::MessageHeader &h) {
  const auto at = static_cast<std::size_t>(h.text_offset.get());
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(txt.at(at + 2)) |
                                    static_cast<std::uint8_t>(txt.at(at + 3)) << 8);
}
// That text, expanded with the codec when it is an LZSS stream.
inline std::string stored_text_at(const std::string &txt, const store::MessageHeader &h) {
  const auto at = static_cast<std::size_t>(h.text_offset.get());
  const auto length = static_cast<std::uint16_t>(static_cast<std::uint8_t>(txt.at(at)) |
                                                 static_cast<std::uint8_t>(txt.at(at + 1)) << 8);
  const std::string data = txt.substr(at + 4, length);
  if (stored_kind_at(txt, h) != 1) {
    return data;
  }
  std::vector<std::uint8_t> out(codec::kLzssExpandLimit);
  std::vector<std::uint8_t> work(codec::kLzssExpandWork);
  const std::int32_t n = codec::lzss_expand(reinterpret_cast<const std::uint8_t *>(data.data()), length,
                                            out.data(), work.data());
  return {reinterpret_cast<const char *>(out.data()), static_cast<std::size_t>(n)};
}

class UploadBbs {
 public:
  // `node` other than 1 makes another node's tree whose SATCH<node>.CFG
  // names the main directory `shared_main` (the BBS of another UploadBbs).
  explicit UploadBbs(int node = 1, const std::string &shared_main = {}) {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.node = node;
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
    // The caller on COM1 at 2400 bps.
    const std::string drop = bbs.node_dir + "/HARBOR.SYS";
    const std::string text = read_file(drop);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 2;
    }
    lines.at(11) = "1";
    lines.at(12) = "2400";
    std::string out;
    for (const std::string &l : lines) {
      out += l + "\r\n";
    }
    write_file(drop, out);
    if (!shared_main.empty()) {
      std::string cfg = read_file(bbs.config_file);
      const std::string old_main = bbs.main_dir;
      cfg.replace(cfg.find(old_main + "\r\n"), old_main.size(), shared_main);
      write_file(bbs.config_file, cfg);
      bbs.main_dir = shared_main;
      return;  // the shared BBS's records belong to its own UploadBbs
    }
    const std::size_t users = read_file(mwork("USERS.DAT")).size() / sizeof(store::UserRecord);
    sup_record = read_file(mwork("USERS.SUP")).size() / users;
    set_caller([](store::UserRecord &u) { u.protocol = 'Z'; });
    set_sup(bbs.caller_recno, 1, [](store::UserConfEntry &e) { e.member = 0; });
    headers_before = {headers(0).size(), headers(1).size()};
    system_before = system();
    caller_before = user(bbs.caller_recno);
    waiting_before = waiting(2, 0);
    callers_log_before = callers_log();
  }

  [[nodiscard]] std::string mwork(const std::string &name) const { return bbs.main_dir + "/MWORK/" + name; }
  [[nodiscard]] std::string conf_file(int c, const char *ext) const {
    char name[48];
    std::snprintf(name, sizeof name, "M%04d.%s", c + 1, ext);
    return mwork(name);
  }

  [[nodiscard]] std::vector<store::MessageHeader> headers(int c) const {
    return records_of<store::MessageHeader>(conf_file(c, "PTR"));
  }
  [[nodiscard]] std::vector<store::MessageIndexEntry> index(int c) const {
    return records_of<store::MessageIndexEntry>(conf_file(c, "IDX"));
  }
  [[nodiscard]] std::uint16_t stored_kind(int c, const store::MessageHeader &h) const {
    return stored_kind_at(read_file(conf_file(c, "TXT")), h);
  }
  // The stored text, expanded with the codec when it is an LZSS stream.
  [[nodiscard]] std::string stored_text(int c, const store::MessageHeader &h) const {
    return stored_text_at(read_file(conf_file(c, "TXT")), h);
  }
  [[nodiscard]] store::ConferenceRecord conference(int c) const {
    return records_of<store::ConferenceRecord>(mwork("MCONF.DAT")).at(static_cast<std::size_t>(c));
  }
  [[nodiscard]] store::SystemRecord system() const {
    return records_of<store::SystemRecord>(bbs.main_dir + "/SYSDAT1.DAT").at(0);
  }
  [[nodiscard]] store::UserRecord user(int recno) const {
    return records_of<store::UserRecord>(mwork("USERS.DAT")).at(static_cast<std::size_t>(recno - 1));
  }
  [[nodiscard]] std::string user_name(int recno) const {
    return std::string(store::get_text(user(recno).name));
  }
  [[nodiscard]] store::UserConfEntry sup(int recno, int c) const {
    const std::string bytes = read_file(mwork("USERS.SUP"));
    store::UserConfEntry e{};
    std::memcpy(
        &e,
        bytes.data() + static_cast<std::size_t>(recno - 1) * sup_record + static_cast<std::size_t>(c) * 10,
        sizeof e);
    return e;
  }
  [[nodiscard]] std::int16_t waiting(int recno, int c) const { return sup(recno, c).waiting; }
  [[nodiscard]] std::string callers_log() const { return read_file(bbs.node_dir + "/NWORK/CALLERS.LOG"); }
  [[nodiscard]] std::string doors_tmp() const { return read_file(bbs.node_dir + "/NWORK/DOORS.TMP"); }
  [[nodiscard]] std::string sysdat_bytes() const { return read_file(bbs.main_dir + "/SYSDAT1.DAT"); }
  // Every file of MWORK, names and bytes.
  [[nodiscard]] std::string mwork_bytes() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(bbs.main_dir + "/MWORK")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &n : names) {
      all += n + ":" + read_file(mwork(n)) + "\n";
    }
    return all;
  }

  void set_caller(const std::function<void(store::UserRecord &)> &change) const {
    std::string bytes = read_file(mwork("USERS.DAT"));
    store::UserRecord u{};
    const std::size_t at = static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof u;
    std::memcpy(&u, bytes.data() + at, sizeof u);
    change(u);
    std::memcpy(bytes.data() + at, &u, sizeof u);
    write_file(mwork("USERS.DAT"), bytes);
  }
  void set_sup(int recno, int c, const std::function<void(store::UserConfEntry &)> &change) const {
    std::string bytes = read_file(mwork("USERS.SUP"));
    store::UserConfEntry e{};
    const std::size_t at =
        static_cast<std::size_t>(recno - 1) * sup_record + static_cast<std::size_t>(c) * 10;
    std::memcpy(&e, bytes.data() + at, sizeof e);
    change(e);
    std::memcpy(bytes.data() + at, &e, sizeof e);
    write_file(mwork("USERS.SUP"), bytes);
  }

  TempDir dir;
  mkbbs::BbsSummary bbs;
  std::size_t sup_record = 0;
  std::vector<std::size_t> headers_before;
  store::SystemRecord system_before{};
  store::UserRecord caller_before{};
  std::int16_t waiting_before = 0;
  std::string callers_log_before;
};

// One call of the door for the caller on a socket. The door finds hxprot and
// the archiver front ends first on its PATH, and writes its sysop log into
// the scratch directory.
class UploadSession {
 public:
  // `path_first`, when given, comes first on the door's PATH (programs
  // that stand in for the door's children).
  // `in_child`, when given, runs in the door's process just before it starts.
  explicit UploadSession(const UploadBbs &bbs, const std::string &path_first = {},
                         const std::function<void()> &in_child = {})
      : UploadSession(bbs.bbs.node_dir, std::filesystem::path(bbs.bbs.config_file).filename().string(),
                      bbs.dir.path(), path_first, in_child) {}
  // The door started in `start_dir` with `config`; the caller's files and
  // the sysop log in `scratch`.
  UploadSession(const std::string &start_dir, const std::string &config, const std::string &scratch,
                const std::string &path_first, const std::function<void()> &in_child)
      : caller_dir_(scratch + "/caller"), sysop_log_(scratch + "/sysop.log") {
    std::filesystem::create_directories(caller_dir_);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      throw std::runtime_error("socketpair");
    }
    const std::string path = (path_first.empty() ? "" : path_first + ":") +
                             std::filesystem::path(HXPROT_BINARY).parent_path().string() + ":" +
                             ARCHIVERS_DIR + ":" + kSystemPath;
    door = std::make_unique<PtyDoor>(
        start_dir, std::vector<std::string>{config}, [this, sv, path, path_first, in_child] {
          ::dup2(sv[0], 3);
          ::close(sv[1]);
          ::setenv("SATCHEL_COM1", "fd:3", 1);
          ::setenv("PATH", path.c_str(), 1);
          ::setenv("SATCHEL_LOG", sysop_log_.c_str(), 1);
          if (!path_first.empty()) {
            ::setenv("SATCHEL_HELPERS", path_first.c_str(), 1);  // before the door's own helpers
          }
          if (in_child) {
            in_child();
          }
        });
    ::close(sv[0]);
    fd_ = sv[1];
  }
  ~UploadSession() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UploadSession(const UploadSession &) = delete;
  UploadSession &operator=(const UploadSession &) = delete;

  // What the caller was sent, colours and carriage returns left out.
  [[nodiscard]] std::string caller_text() const {
    std::string s;
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      if (raw_[i] == '\x1b' && i + 1 < raw_.size() && raw_[i + 1] == '[') {
        i += 2;
        while (i < raw_.size() &&
               !((raw_[i] >= 'A' && raw_[i] <= 'Z') || (raw_[i] >= 'a' && raw_[i] <= 'z'))) {
          ++i;
        }
        continue;
      }
      if (raw_[i] != '\r') {
        s += raw_[i];
      }
    }
    return s;
  }
  [[nodiscard]] const std::string &raw() const { return raw_; }
  // What the door wrote into its sysop log so far.
  [[nodiscard]] std::string sysop_log() const { return read_file(sysop_log_); }

  bool wait_for(const std::function<bool()> &condition, std::chrono::seconds deadline = kWaitLimit) {
    return testkit::wait_until(
        condition,
        [this] {
          if (eof_) {
            return false;
          }
          pump(20);
          return true;
        },
        deadline);
  }
  // The text has been sent `times` times in all.
  bool caller_sees(const std::string &text, int times = 1) {
    return wait_for([&] {
      const std::string s = caller_text();
      int n = 0;
      for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) {
        ++n;
      }
      return n >= times;
    });
  }
  bool at_menu() { return caller_sees("Command? "); }

  void type(std::string_view bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // U, then the REP (harbor.rep holding harbor.msg, as offline readers name
  // them) sent with sz once the door asks for it.
  void send_rep(const std::string &msg_bytes, const std::string &rep_name = "harbor.rep") {
    write_file(caller_dir_ + "/harbor.msg", msg_bytes);
    std::filesystem::remove(caller_dir_ + "/" + rep_name);  // sz must send it whole
    const std::string zip =
        "cd '" + caller_dir_ + "' && zip -q -X '" + rep_name + "' harbor.msg && rm harbor.msg";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    send_file(rep_name);
  }
  void send_file(const std::string &name) { end_send(begin_send(name)); }

  // U, and sz started once the door asks for the REP; end_send waits for it.
  pid_t begin_send(const std::string &name) {
    type("U\r");
    EXPECT_TRUE(caller_sees("Please upload your HARBOR.REP file now.\n")) << caller_text();
    return start_on_line(fd_, {"sz", "-b", name}, caller_dir_);
  }
  // Pack the reply file as harbor.rep without sending it.
  void pack_rep(const std::string &msg_bytes) {
    write_file(caller_dir_ + "/harbor.msg", msg_bytes);
    std::filesystem::remove(caller_dir_ + "/harbor.rep");
    const std::string zip = "cd '" + caller_dir_ + "' && zip -q -X harbor.rep harbor.msg && rm harbor.msg";
    ASSERT_EQ(std::system(zip.c_str()), 0);
  }
  bool sz_done(pid_t sz) {
    int status = 0;
    if (::waitpid(sz, &status, WNOHANG) != sz) {
      return false;
    }
    sz_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  void end_send(pid_t sz) {
    // The sysop's terminal is read meanwhile, so the door never stalls on it.
    const bool done = testkit::wait_until([&] { return sz_done(sz); },
                                          [&] {
                                            int turns = 0;
                                            door->wait_for([&] { return turns++ > 0; });
                                            return true;
                                          },
                                          std::chrono::seconds(60));
    if (!done) {
      ::kill(sz, SIGKILL);
      ::waitpid(sz, nullptr, 0);
    }
    EXPECT_EQ(sz_status, 0);
  }

  // Q from the main menu; the door ends with exit code 0.
  void quit() {
    type("Q\r");
    EXPECT_EQ(door->wait_exit(), 0);
  }

  // The caller goes away: his end of the line is closed.
  void hang_up() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Reads the line and the sysop's terminal once.
  void pump_once() { pump(5); }

  // The caller's end has read the end of the line (the door is gone).
  [[nodiscard]] bool line_closed() const { return eof_; }

  // The door dropped the line: the caller's end reads its end.
  bool caller_hung_up() {
    wait_for([] { return false; }, std::chrono::seconds(30));
    return eof_;
  }

  std::unique_ptr<PtyDoor> door;
  int sz_status = -1;

 private:
  void pump(int timeout_ms) {
    int turns = 0;
    door->wait_for([&] { return turns++ > 0; });
    if (fd_ < 0) {
      eof_ = true;
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) > 0) {
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        eof_ = true;
        return;
      }
      raw_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::string caller_dir_;
  std::string sysop_log_;
  int fd_ = -1;
  std::string raw_;
  bool eof_ = false;
};

}  // namespace satchel::e2e
