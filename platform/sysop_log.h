// The sysop's log: why a call went wrong, where the sysop reads it. Every
// fatal stop, every child program that fails, every refused file or packet,
// every lock wait that gives up, and each call's start and end are written
// here. The caller keeps seeing the door's own texts; this log names the host
// paths that were tried and the system's reasons.
//
// By default entries go to the system log under the ident "satchel" (so
// `journalctl -t satchel` shows them); SATCHEL_LOG names a file instead.
// A machine without a system log (no daemon listens on its socket, as in
// many containers) gets its entries in a fallback file instead of losing
// them. Test machines keep entries in memory.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace satchel::platform {

// The system log's socket on the host.
inline constexpr const char *kSystemLogSocket = "/dev/log";
// The file in the start directory that takes the entries when no system log
// does.
inline constexpr const char *kFallbackLogName = "SATCHEL.LOG";

class SysopLog {
 public:
  enum class Level { info, warning, error };
  enum class Sink { memory, system_log, file };

  SysopLog() = default;
  ~SysopLog();
  SysopLog(const SysopLog &) = delete;
  SysopLog &operator=(const SysopLog &) = delete;

  // The system log listening on the datagram (or stream) socket at
  // `socket_path` (the host's is /dev/log), ident "satchel", facility user.
  // False with the system's reason in *error when nothing takes entries
  // there; the sink is then left as it was.
  bool use_system_log(const std::string &socket_path, std::string *error);
  // The file entries go to once the system log stops taking them (a send
  // fails and a new connection fails too); opened only then. Empty: none.
  void set_fallback_file(std::string host_path) { fallback_path_ = std::move(host_path); }
  [[nodiscard]] const std::string &fallback_file() const { return fallback_path_; }
  // Appends to the file at `host_path` (created 0640 when missing). False
  // with the system's reason in *error; the sink is then left as it was.
  bool use_file(const std::string &host_path, std::string *error);
  // Entries kept in entries() only (the test machine's default).
  void keep_in_memory();
  [[nodiscard]] Sink sink() const { return sink_; }

  // The node every later entry names (0: none yet).
  void set_node(int node) { node_ = node; }

  void write(Level level, std::string_view text);
  void info(std::string_view text) { write(Level::info, text); }
  void warning(std::string_view text) { write(Level::warning, text); }
  void error(std::string_view text) { write(Level::error, text); }

  // Every entry written, as the file would hold it without the time stamp
  // and process number ("node 1: error: ..."). Kept for every sink, so a
  // test of the real machine can look too.
  [[nodiscard]] const std::vector<std::string> &entries() const { return entries_; }

  // "op path: reason" for a failed system call, the form every entry that
  // names a host file uses: reason("open", "/srv/bbs/HARBOR.SYS", ENOENT) is
  // "open /srv/bbs/HARBOR.SYS: No such file or directory".
  static std::string reason(std::string_view op, std::string_view host_path, int err);

  // The text as one line a log can hold, without the blank lines, blanks
  // and bells around it: control bytes (a caller's name or
  // a child's output may carry any) become \xNN, so no entry can forge
  // another or move a terminal's cursor. Those are C0 bytes, DEL and the C1
  // controls: a lone byte 0x80-0x9F, which an 8-bit terminal acts on, and
  // U+0080-U+009F in UTF-8; other UTF-8 characters stay as they are.
  static std::string one_line(std::string_view text);

 private:
  void close_file();
  void close_socket();
  bool connect_socket(std::string *error);
  bool send_to_system_log(Level level, const std::string &entry);
  void append_to_file(const std::string &entry);

  Sink sink_ = Sink::memory;
  int fd_ = -1;
  int node_ = 0;
  int socket_fd_ = -1;
  bool socket_stream_ = false;
  std::string socket_path_;
  std::string fallback_path_;
  std::vector<std::string> entries_;
};

}  // namespace satchel::platform
