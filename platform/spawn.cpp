#include "platform/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>

#include "platform/child_group.h"
#include "platform/dos_file.h"
#include "platform/dos_text.h"

namespace satchel::platform {
namespace {

bool has_directory_part(std::string_view name) {
  return name.find_first_of("\\/:") != std::string_view::npos;
}

// The name part after the last separator.
std::string_view base_name(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// Whether `dir` ("" = the current directory) is one of the directories
// where a caller's files can lie. Compared as files (device and inode), so
// any spelling of the directory counts; a directory that cannot be looked
// at is not searched either.
bool caller_dir(const Machine &m, const std::string &dir) {
  if (m.caller_dirs.empty()) {
    return false;
  }
  struct stat here {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &here) != 0) {
    return true;
  }
  for (const std::string &c : m.caller_dirs) {
    struct stat st {};
    if (::stat(c.c_str(), &st) == 0 && st.st_dev == here.st_dev && st.st_ino == here.st_ino) {
      return true;
    }
  }
  return false;
}

bool runnable(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The entry of `dir` named `name` without regard to case (the exact name
// first), if it is a runnable file.
std::optional<std::string> find_in(const std::string &dir, const std::string &name) {
  const std::string exact = (dir.empty() ? std::string(".") : dir) + "/" + name;
  if (runnable(exact)) {
    return exact;
  }
  DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (const dirent *e = ::readdir(d)) {
    if (dos_same_name(e->d_name, name)) {
      const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + e->d_name;
      if (runnable(path)) {
        found = path;
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

// The names a program name may stand for, in the order DOS tries them.
std::vector<std::string> candidates(std::string_view name) {
  const std::string n(name);
  if (base_name(name).find('.') != std::string_view::npos) {
    return {n};
  }
  return {n + ".COM", n + ".EXE", n + ".BAT", n};
}

std::vector<std::string> path_entries(const Machine &m) {
  std::vector<std::string> dirs;
  const auto path = m.env.get("PATH");
  if (!path) {
    return dirs;
  }
  // A DOS PATH separates with ';' (its entries may hold a drive's colon);
  // a host PATH with ':'.
  const char sep = path->find(';') != std::string::npos ? ';' : ':';
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(sep, start);
    if (end == std::string::npos) {
      end = path->size();
    }
    if (end > start) {
      dirs.push_back(path->substr(start, end - start));
    }
    start = end + 1;
  }
  return dirs;
}

}  // namespace

std::vector<std::string> system_program_dirs() {
  std::vector<std::string> dirs{"/usr/local/bin"};
  char buffer[512];
  const std::size_t n = ::confstr(_CS_PATH, buffer, sizeof buffer);
  const std::string text = n > 0 && n <= sizeof buffer ? std::string(buffer) : std::string();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    if (end > start && text[start] == '/') {
      dirs.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  dirs.emplace_back("/usr/bin");
  dirs.emplace_back("/bin");
  std::vector<std::string> unique;
  for (std::string &d : dirs) {
    if (std::find(unique.begin(), unique.end(), d) == unique.end()) {
      unique.push_back(std::move(d));
    }
  }
  return unique;
}

namespace {

// PATH's own entries, then the system's directories that PATH lacks.
std::vector<std::string> path_directories(const Machine &m) {
  std::vector<std::string> dirs = path_entries(m);
  for (const std::string &d : m.system_dirs) {
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) {
      dirs.push_back(d);
    }
  }
  return dirs;
}

// The door's helper directories that may be searched: never a caller's.
std::vector<std::string> usable_helper_dirs(const Machine &m) {
  std::vector<std::string> dirs;
  for (const std::string &d : m.helper_dirs) {
    if (!d.empty() && d[0] == '/' && !caller_dir(m, d)) {
      dirs.push_back(d);
    }
  }
  return dirs;
}

// PATH for a child: the door's helper directories first, then PATH's own
// entries in host form. While a caller's directory is known only the
// absolute entries that are not a caller's directory are kept.
std::string child_path(const Machine &m) {
  std::string out;
  for (const std::string &d : usable_helper_dirs(m)) {
    out += (out.empty() ? "" : ":") + d;
  }
  const bool guarded = !m.caller_dirs.empty();
  for (const std::string &d : path_directories(m)) {
    const std::string host = host_path(m, d);
    if (guarded && (host.empty() || host[0] != '/' || caller_dir(m, host))) {
      continue;
    }
    out += (out.empty() ? "" : ":") + host;
  }
  return out;
}

// The descriptors of the caller's lines that are open.
std::vector<int> open_line_fds(const Machine &m) {
  std::vector<int> fds;
  for (const auto &l : m.lines) {
    if (l) {
      fds.push_back(l->input_fd());
      fds.push_back(l->output_fd());
    }
  }
  return fds;
}

std::string trim_white_space(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// Where a bare program name was looked for, for the sysop's log.
std::string search_text(const Machine &m) {
  std::string out = "the current directory";
  for (const std::string &d : usable_helper_dirs(m)) {
    out += ", " + d;
  }
  for (const std::string &d : path_directories(m)) {
    out += ", " + host_path(m, d);
  }
  return out;
}

// A child's standard error: the pipe it writes into and the last bytes it
// wrote (a chatty child cannot grow the door's memory).
class ErrorCapture {
 public:
  static constexpr std::size_t kTailBytes = 2048;

  ErrorCapture() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
    }
  }
  ~ErrorCapture() {
    close_write_end();
    if (fds_[0] >= 0) {
      ::close(fds_[0]);
    }
  }
  ErrorCapture(const ErrorCapture &) = delete;
  ErrorCapture &operator=(const ErrorCapture &) = delete;

  [[nodiscard]] int write_end() const { return fds_[1]; }
  void close_write_end() {
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
      fds_[1] = -1;
    }
  }
  [[nodiscard]] const std::string &tail() const { return tail_; }

  // Reads the child's standard error until the child has ended (copied to
  // `echo_fd` unless that is -1). The child is not reaped: its group's
  // wait does that, so the group's number stays taken until the group is
  // ended. A grandchild that keeps the pipe open does not hold the door:
  // once the child has ended, what is already in the pipe is read and the
  // rest is left.
  //
  // When the door is asked to end meanwhile (`end_fd` readable, and
  // `end_requested` says so), the child's group is killed at once: the
  // wait never outlives a signal to end.
  void read_until_ended(pid_t pid, int echo_fd, int end_fd, const std::function<bool()> &end_requested) {
    bool reading = fds_[0] >= 0;
    // The child's end wakes the poll through its pidfd; without one the
    // poll looks again every kPollMs.
    const int child_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool killed = false;
    for (;;) {
      if (!killed && end_requested && end_requested()) {
        ::kill(-pid, SIGKILL);  // the child leads its own group
        killed = true;
      }
      pollfd p[3] = {
          {reading ? fds_[0] : -1, POLLIN, 0}, {killed ? -1 : end_fd, POLLIN, 0}, {child_fd, POLLIN, 0}};
      const int ready = ::poll(p, 3, child_fd >= 0 ? -1 : kPollMs);
      if (ready > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        reading = read_some(echo_fd);
        continue;
      }
      if (wait_over(pid, echo_fd, reading)) {
        break;
      }
    }
    if (child_fd >= 0) {
      ::close(child_fd);
    }
  }

 private:
  static constexpr int kPollMs = 200;

  // Whether the child has ended (then what is already in the pipe is read,
  // without waiting for more) or can no longer be waited for.
  bool wait_over(pid_t pid, int echo_fd, bool reading) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    if (r == 0 && info.si_pid == pid) {
      if (fds_[0] >= 0) {
        ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        while (reading && read_some(echo_fd)) {
        }
      }
      return true;
    }
    return r < 0 && errno != EINTR;
  }

  // One read from the pipe; false at its end (or an error other than an
  // interruption).
  bool read_some(int echo_fd) {
    char buffer[4096];
    const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
    if (n < 0) {
      return errno == EINTR;
    }
    if (n == 0) {
      return false;
    }
    if (echo_fd >= 0) {
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(n)) {
        const ssize_t w = ::write(echo_fd, buffer + done, static_cast<std::size_t>(n) - done);
        if (w <= 0 && errno != EINTR) {
          break;
        }
        done += w > 0 ? static_cast<std::size_t>(w) : 0;
      }
    }
    tail_.append(buffer, static_cast<std::size_t>(n));
    if (tail_.size() > kTailBytes) {
      tail_.erase(0, tail_.size() - kTailBytes);
    }
    return true;
  }

  int fds_[2] = {-1, -1};
  std::string tail_;
};

// The last lines of a child's standard error that say something, joined
// with " | ": a line without a letter says nothing, and a line a transfer
// program redraws again and again (its progress counters, parted by CRs)
// is only noise; the last few lines hold why it failed.
std::string last_words(const std::string &tail) {
  constexpr std::size_t kLinesKept = 3;
  std::vector<std::string> kept;
  std::size_t at = 0;
  while (at < tail.size()) {
    std::size_t end = tail.find('\n', at);
    if (end == std::string::npos) {
      end = tail.size();
    }
    std::string line = tail.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const bool redrawn = line.find('\r') != std::string::npos;
    const bool worded = std::any_of(line.begin(), line.end(),
                                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (!redrawn && worded) {
      kept.push_back(std::move(line));
    }
  }
  std::string said;
  for (std::size_t i = kept.size() > kLinesKept ? kept.size() - kLinesKept : 0; i < kept.size(); ++i) {
    said += (said.empty() ? "" : " | ") + kept[i];
  }
  return said;
}

// A child that could not start, or ended with anything but 0, goes into
// the sysop's log with its command line and the last lines of its standard
// error that say something.
void log_child_end(Machine &m, const std::string &path, const std::vector<std::string> &args, int spawn_rc,
                   int result, const std::string &tail) {
  if (spawn_rc == 0 && result == 0) {
    return;
  }
  std::string command = path;
  for (std::size_t i = 1; i < args.size(); ++i) {
    command += " " + args[i];
  }
  std::string text;
  if (spawn_rc != 0) {
    text = SysopLog::reason("exec", path, spawn_rc);
  } else if (result > 128) {
    text = command + ": ended by signal " + std::to_string(result - 128);
  } else {
    text = command + ": exit code " + std::to_string(result);
  }
  const std::string said = last_words(tail);
  if (!said.empty()) {
    text += "; it said: " + said;
  }
  m.sysop_log.warning("program failed: " + SysopLog::one_line(text));
}

}  // namespace

std::optional<std::string> find_program(const Machine &machine, std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (has_directory_part(name)) {
    const std::string_view base = base_name(name);
    const std::string dir_part(name.substr(0, name.size() - base.size()));
    const std::string dir = host_path(machine, dir_part.empty() ? "." : dir_part);
    if (caller_dir(machine, dir)) {
      return std::nullopt;
    }
    for (const std::string &c : candidates(base)) {
      if (auto found = find_in(dir, c)) {
        return found;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> dirs;
  if (!caller_dir(machine, "")) {
    dirs.emplace_back();
  }
  const bool in_caller_dir = dirs.empty();
  // The door's own helpers come before PATH, so a front end named arj is
  // found before the real arj it drives.
  for (const std::string &d : usable_helper_dirs(machine)) {
    dirs.push_back(d);
  }
  for (const std::string &d : path_directories(machine)) {
    const std::string host = host_path(machine, d);
    // A relative entry would be read from the current directory.
    if (in_caller_dir && (host.empty() || host[0] != '/')) {
      continue;
    }
    if (!caller_dir(machine, host)) {
      dirs.push_back(host);
    }
  }
  for (const std::string &dir : dirs) {
    for (const std::string &c : candidates(name)) {
      if (auto found = find_in(dir, c)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

std::string command_tail(const std::vector<std::string> &argv) {
  std::string tail;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::vector<std::string> split_command_tail(std::string_view tail) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) {
      ++i;
    }
    if (i >= tail.size() || tail[i] == '\r') {
      break;
    }
    std::string word;
    bool quoted = false;
    while (i < tail.size() && tail[i] != '\r' && (quoted || (tail[i] != ' ' && tail[i] != '\t'))) {
      if (tail[i] == '\\') {
        std::size_t n = 0;
        while (i < tail.size() && tail[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < tail.size() && tail[i] == '"') {
          word.append(n / 2, '\\');
          if (n % 2 == 1) {
            word += '"';
            ++i;
          }
        } else {
          word.append(n, '\\');
        }
        continue;
      }
      if (tail[i] == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      word += tail[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool is_command_interpreter(const Machine &machine, std::string_view program) {
  if (dos_same_name(base_name(program), "COMMAND.COM") || dos_same_name(program, "COMMAND")) {
    return true;
  }
  const auto comspec = machine.env.get("COMSPEC");
  return comspec && !comspec->empty() && dos_same_name(program, *comspec);
}

std::vector<std::string> interpreter_command(const Machine &machine, std::string_view tail) {
  const std::string t = trim_white_space(tail);
  if (t.size() >= 2 && t[0] == '/' && dos_toupper(t[1]) == 'C' &&
      (t.size() == 2 || t[2] == ' ' || t[2] == '\t')) {
    std::string cmd = trim_white_space(std::string_view(t).substr(2));
    // The command word may be a DOS path (C:\BIN\SZ.EXE): it becomes the
    // host path. The rest of the line is the shell's to read.
    const std::size_t end = cmd.find_first_of(" \t");
    const std::string word = cmd.substr(0, end);
    if (word.find_first_of("\\:") != std::string::npos) {
      cmd = host_path(machine, word) + (end == std::string::npos ? "" : cmd.substr(end));
    }
    return {"/bin/sh", "-c", cmd};
  }
  const auto shell = machine.env.get("SHELL");
  return {shell && !shell->empty() ? *shell : std::string("/bin/sh")};
}

int spawn_child(Machine &machine, std::string_view program, const std::vector<std::string> &argv,
                ChildIo io) {
  std::vector<std::string> args;
  std::string path;
  if (is_command_interpreter(machine, program)) {
    args = interpreter_command(machine, command_tail(argv));
    path = args[0];
  } else {
    const auto found = find_program(machine, program);
    if (!found) {
      machine.sysop_log.error("program not found: " + SysopLog::one_line(program) + " (searched " +
                              search_text(machine) + ")");
      return -1;
    }
    path = *found;
    args.push_back(argv.empty() ? std::string(program) : argv[0]);
    for (std::string &w : split_command_tail(command_tail(argv))) {
      args.push_back(std::move(w));
    }
  }

  // Standard input, output and error of the child.
  int in = -1;
  int out = -1;
  int err = -1;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int console_in = machine.host_console ? machine.host_console->input_fd() : null;
  const int console_out = machine.host_console ? machine.host_console->output_fd() : null;
  LineBackend *line = io == ChildIo::line ? machine.child_line() : nullptr;
  if (line != nullptr) {
    in = line->input_fd();
    out = line->output_fd();
  } else {
    in = console_in;
    out = console_out;
  }
  // The child's standard error goes through a pipe: its last words are
  // kept for the sysop's log, and shown on the local screen as before when
  // there is one. They never reach the caller's line.
  ErrorCapture capture;
  err = capture.write_end() >= 0 ? capture.write_end() : console_out;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Through spare descriptors first, so that moving one onto 0-2 cannot
  // clobber another that still has to be moved.
  const int spare_in = ::fcntl(in, F_DUPFD_CLOEXEC, 10);
  const int spare_out = ::fcntl(out, F_DUPFD_CLOEXEC, 10);
  const int spare_err = ::fcntl(err, F_DUPFD_CLOEXEC, 10);
  posix_spawn_file_actions_adddup2(&actions, spare_in, 0);
  posix_spawn_file_actions_adddup2(&actions, spare_out, 1);
  posix_spawn_file_actions_adddup2(&actions, spare_err, 2);
  // The caller's line is never left open to a child that was not given it.
  const std::vector<int> line_fds = open_line_fds(machine);
  for (const int fd : line_fds) {
    if (fd > 2) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
  }
  ChildGroup group({in, out, err}, line_fds);
  group.add_terminal_action(actions);

  std::vector<char *> c_args;
  for (std::string &a : args) {
    c_args.push_back(a.data());
  }
  c_args.push_back(nullptr);
  std::vector<std::string> env_entries = machine.env.entries();
  // The child's own searches (a protocol script's rz, a front end's
  // archiver, #!/usr/bin/env) run in the same directory: its PATH keeps
  // only the entries the door's own search would use, the door's helper
  // directories first (a protocol script finds hxprot there).
  // The system's directories come last, so a child started by a door that
  // had no PATH finds its own tools as well.
  {
    const auto entry = std::find_if(env_entries.begin(), env_entries.end(),
                                    [](const std::string &e) { return e.rfind("PATH=", 0) == 0; });
    if (entry != env_entries.end()) {
      *entry = "PATH=" + child_path(machine);
    } else {
      env_entries.push_back("PATH=" + child_path(machine));
    }
  }
  std::vector<char *> c_env;
  for (std::string &e : env_entries) {
    c_env.push_back(e.data());
  }
  c_env.push_back(nullptr);

  machine.flush_lines();  // the door's output is out before the child runs
  if (machine.host_console) {
    machine.host_console->suspend();
  }
  pid_t pid = -1;
  const bool search = path.find('/') == std::string::npos;  // a bare $SHELL name
  int rc = search
               ? ::posix_spawnp(&pid, path.c_str(), &actions, group.attributes(), c_args.data(), c_env.data())
               : ::posix_spawn(&pid, path.c_str(), &actions, group.attributes(), c_args.data(), c_env.data());
  if (rc == ENOEXEC && !search) {
    // A script without a #! line (a sysop's batch file): the shell reads
    // it, as exec's own search would have it; its arguments stay words and
    // are never read as shell text.
    std::string shell = "/bin/sh";
    std::vector<char *> sh_args{shell.data(), path.data()};
    sh_args.insert(sh_args.end(), c_args.begin() + 1, c_args.end());
    rc = ::posix_spawn(&pid, shell.c_str(), &actions, group.attributes(), sh_args.data(), c_env.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  for (const int fd : {spare_in, spare_out, spare_err}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  if (rc == 0) {
    group.started(pid);
  }
  capture.close_write_end();
  if (line != nullptr && rc == 0) {
    line->lend_to_child();  // blocking reads for the child, the door's settings after
  }
  if (rc == 0) {
    capture.read_until_ended(pid, machine.host_console ? console_out : -1, machine.end_fd,
                             machine.end_requested);
  }
  const int result = rc == 0 ? group.wait(pid) : -1;
  ::close(null);
  log_child_end(machine, path, args, rc, result, capture.tail());
  if (line != nullptr && rc == 0) {
    line->take_back();
  }
  if (machine.host_console) {
    machine.host_console->resume();
  }
  // A signal to end that came while the child ran ends the door now, the
  // child's own end tidied as after any child.
  machine.end_if_requested();
  return result;
}

int wait_child(pid_t pid) {
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) {
    return -1;
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return -1;
}

}  // namespace satchel::platform
