#include "tools/hxprot/hxprot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/dos_text.h"
#include "platform/environment.h"
#include "platform/spawn.h"
#include "platform/telnet.h"
#include "satchel_version.h"

namespace satchel::hxprot {
namespace {

namespace fs = std::filesystem;

constexpr const char *kHelp =
    "usage: hxprot <port> <rate> Y <protocol><direction> <file> [<irq>]\n"
    "       hxprot --help | --version\n"
    "\n"
    "The BBS's protocol driver: runs lrzsz on the caller's line of COM <port>.\n"
    "<protocol> is X (Xmodem), 1 (Xmodem-1K), Y (Ymodem), G (Ymodem-G) or\n"
    "Z (Zmodem); <direction> is U to send <file> to the caller, D to receive\n"
    "into the current directory. The line is SATCHEL_COM<port> (tty:<device>,\n"
    "fd:<n>, telnet:<n>), else /dev/ttyS<port-1>. Exit code 0 only for a\n"
    "complete transfer. Example: hxprot 1 38400 Y ZU MYBBS.QWK\n";

// Messages go to standard error: standard output may be the caller's line.
void say(const std::string &text) {
  const std::string line = "hxprot: " + text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// A decimal number of at most `max_digits` digits and nothing else.
std::optional<long> number(std::string_view word, std::size_t max_digits) {
  if (word.empty() || word.size() > max_digits) {
    return std::nullopt;
  }
  long value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

bool is_plain_file(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file to send: the name as given, else a plain file of the current
// directory whose name differs only in case (the door writes DOS names, a
// sysop may have made the file by hand).
std::optional<std::string> file_to_send(const std::string &name) {
  if (is_plain_file(name)) {
    return name;
  }
  if (name.find('/') != std::string::npos) {
    return std::nullopt;
  }
  DIR *d = ::opendir(".");
  if (d == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (const dirent *e = ::readdir(d)) {
    if (platform::dos_same_name(e->d_name, name) && is_plain_file(e->d_name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Clears O_NONBLOCK on a descriptor; the flags it had, or -1.
int make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return flags;
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// The host path of an lrzsz program: the first executable regular file of
// that name in an absolute PATH directory. Empty and relative entries are
// passed over, and so is the current directory by any name: it is the
// door's work directory, where a caller's files lie, and a caller who sent
// a file named rz must not have it run. The system's own directories come
// after PATH, so a PATH that lacks lrzsz (or none at all) still finds it.
std::optional<std::string> find_lrzsz(const std::string &name) {
  const char *env = std::getenv("PATH");
  std::string path = env != nullptr ? env : "";
  char system_path[512];
  const std::size_t n = ::confstr(_CS_PATH, system_path, sizeof system_path);
  path +=
      std::string(":/usr/local/bin:") + (n > 0 && n <= sizeof system_path ? system_path : "/usr/bin:/bin");
  struct stat here {};
  const bool have_here = ::stat(".", &here) == 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') {
      continue;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !have_here ||
        (st.st_dev == here.st_dev && st.st_ino == here.st_ino)) {
      continue;
    }
    const std::string candidate = dir + "/" + name;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

struct ChildResult {
  int code = 1;          // exit code, 128 + signal, or 1 when not started
  bool skipped = false;  // the receiver skipped a file
};

// Runs lrzsz with the line as its standard input and output, in `dir`, and
// waits for it. What it prints is passed on to our standard error and
// watched for a receiver's refusal of the file.
ChildResult run_lrzsz(const std::vector<std::string> &args, const Line &line, const std::string &dir) {
  ChildResult result;
  const auto program = find_lrzsz(args[0]);
  if (!program) {
    say("cannot find " + args[0] + " on PATH (install lrzsz)");
    return result;
  }
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    say(std::string("cannot make a pipe: ") + std::strerror(errno));
    return result;
  }
  std::vector<char *> c_args;
  std::vector<std::string> copies = args;
  for (std::string &a : copies) {
    c_args.push_back(a.data());
  }
  c_args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    say(std::string("cannot start ") + args[0] + ": " + std::strerror(errno));
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return result;
  }
  if (pid == 0) {
    // Through spare numbers first, so moving one onto 0-2 cannot clobber
    // another still to be moved.
    const int in = ::fcntl(line.input_fd(), F_DUPFD, 10);
    const int out = ::fcntl(line.output_fd(), F_DUPFD, 10);
    const int err = ::fcntl(err_pipe[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    for (const int fd : {in, out, err, line.input_fd(), line.output_fd()}) {
      if (fd > 2) {
        ::close(fd);
      }
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    std::signal(SIGPIPE, SIG_DFL);
    // Untranslated messages, so a skipped file is recognised.
    ::setenv("LC_ALL", "C", 1);
    ::execv(program->c_str(), c_args.data());
    const std::string why = std::string("hxprot: cannot run ") + args[0] + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, why.data(), why.size());
    ::_exit(127);
  }
  ::close(err_pipe[1]);

  // lrzsz says "<name>: skipped: <file>" when the receiver declined a file
  // (it already has one of that name, or the name is not allowed), and still
  // ends with exit code 0. Seen across reads through a short overlap.
  static constexpr std::string_view kSkipped = "skipped:";
  std::string window;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(2, buf + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w <= 0) {
        break;  // our standard error is gone; keep reading regardless
      }
      done += static_cast<std::size_t>(w);
    }
    window.append(buf, static_cast<std::size_t>(n));
    if (window.find(kSkipped) != std::string::npos) {
      result.skipped = true;
    }
    if (window.size() > kSkipped.size()) {
      window.erase(0, window.size() - kSkipped.size());
    }
  }
  ::close(err_pipe[0]);

  if (const int code = platform::wait_child(pid); code >= 0) {
    result.code = code;
  }
  line.stop_input_feed();
  return result;
}

int send_file(const Request &request, const Line &line) {
  const auto file = file_to_send(request.file);
  if (!file) {
    say("cannot find " + request.file);
    return 1;
  }
  const ChildResult r = run_lrzsz(lrzsz_command(request, *file), line, "");
  if (r.code != 0) {
    say("transfer of " + *file + " failed");
    return r.code;
  }
  if (r.skipped) {
    say("the receiver skipped " + *file);
    return 1;
  }
  return 0;
}

// Makes a received file plain: read and write for its owner, at most read
// for others, never executable, set-user-ID, set-group-ID or sticky, and
// never world- or group-writable, whatever mode the sender's header asked
// for. False when it is no regular file or its mode cannot be set.
bool make_plain(const fs::path &p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  ::fchmod(fd, static_cast<mode_t>((st.st_mode & 0644) | 0600)) == 0;
  ::close(fd);
  return ok;
}

// Moves every plain file lrzsz left in `dir` into the current directory
// under its bare name, made plain (see make_plain). A name the sender gave
// with a path, a drive or backslashes is stored under its last part, and
// said so. The number moved, or -1 when one could not be.
int move_received(const std::string &dir) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Symbolic links are neither followed nor taken.
    if (it->symlink_status(ec).type() == fs::file_type::regular) {
      found.push_back(it->path());
    }
  }
  if (ec) {
    say("cannot read " + dir + ": " + ec.message());
    return -1;
  }
  int moved = 0;
  for (const fs::path &p : found) {
    const std::string sent = p.lexically_relative(dir).string();
    const std::string name = bare_name(sent);
    if (name.empty()) {
      say("refused a file without a usable name: " + sent);
      continue;
    }
    if (!make_plain(p)) {
      say("cannot set the mode of " + name + ": " + std::strerror(errno));
      return -1;
    }
    if (name != sent) {
      say("stored " + sent + " as " + name);
    }
    if (::rename(p.c_str(), name.c_str()) != 0) {
      say("cannot store " + name + ": " + std::strerror(errno));
      return -1;
    }
    ++moved;
  }
  return moved;
}

int receive_files(const Request &request, const Line &line) {
  std::string xmodem_name;
  if (request.protocol == 'X' || request.protocol == '1') {
    xmodem_name = bare_name(request.file);
    if (xmodem_name.empty()) {
      say("no file name to receive into: " + request.file);
      return 1;
    }
  }
  char templ[] = ".hxprot-XXXXXX";
  if (::mkdtemp(templ) == nullptr) {
    say(std::string("cannot make a directory to receive into: ") + std::strerror(errno));
    return 1;
  }
  const std::string dir = templ;
  const ChildResult r = run_lrzsz(lrzsz_command(request, xmodem_name), line, dir);
  int code = r.code;
  if (code != 0) {
    say("receive failed");
  } else {
    const int moved = move_received(dir);
    if (moved < 0) {
      code = 1;
    } else if (moved == 0) {
      say("no file was received");
      code = 1;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return code;
}

}  // namespace

std::optional<Request> parse_tail(const std::vector<std::string> &words, std::string *error) {
  const auto fail = [error](const std::string &why) -> std::optional<Request> {
    if (error != nullptr) {
      *error = why;
    }
    return std::nullopt;
  };
  if (words.size() != 5 && words.size() != 6) {
    return fail("expected <port> <rate> Y <protocol><direction> <file> [<irq>]");
  }
  Request r;
  const auto port = number(words[0], 2);
  if (!port || *port < 1) {
    return fail("bad port number: " + words[0]);
  }
  r.port = static_cast<int>(*port);
  const auto rate = number(words[1], 9);
  if (!rate) {
    return fail("bad line rate: " + words[1]);
  }
  r.rate = *rate;
  // words[2] is the door's fixed Y.
  if (words[3].size() != 2) {
    return fail("expected a protocol and a direction letter: " + words[3]);
  }
  r.protocol = platform::dos_toupper(words[3][0]);
  if (std::string_view("X1YGZ").find(r.protocol) == std::string_view::npos) {
    return fail(std::string("unknown protocol ") + words[3][0]);
  }
  switch (platform::dos_toupper(words[3][1])) {
    case 'U': r.direction = Direction::send; break;
    case 'D': r.direction = Direction::receive; break;
    default: return fail(std::string("unknown direction ") + words[3][1]);
  }
  r.file = words[4];
  if (r.file.empty()) {
    return fail("no file name");
  }
  if (words.size() == 6) {
    const auto irq = number(words[5], 2);
    if (!irq || *irq > 15) {
      return fail("bad IRQ: " + words[5]);
    }
    r.irq = static_cast<int>(*irq);
  }
  return r;
}

std::vector<std::string> lrzsz_command(const Request &request, const std::string &file) {
  // -b everywhere: packets are binary, never converted as text, whatever
  // the other end asks for.
  if (request.direction == Direction::send) {
    switch (request.protocol) {
      case 'X': return {"sx", "-b", "--", file};
      case '1': return {"sx", "-b", "-k", "--", file};
      case 'Y':
      case 'G':
        // sb streams without acknowledgements when the receiver asks for
        // Ymodem-G.
        return {"sb", "-b", "--", file};
      default: return {"sz", "-b", "--", file};
    }
  }
  switch (request.protocol) {
    case 'X':
    case '1':
      // rx takes 128- and 1024-byte blocks alike; CRC mode as 1K needs.
      return {"rx", "-b", "-c", "--", file};
    case 'Y':
    case 'G':
      // rb has no Ymodem-G request of its own: it asks for plain Ymodem.
      return {"rb", "-b"};
    default: return {"rz", "-b"};
  }
}

speed_t speed_for(long rate) {
  struct Pair {
    long rate;
    speed_t speed;
  };
  static constexpr Pair kSpeeds[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  if (rate <= 0) {
    return 0;
  }
  speed_t best = B50;
  for (const Pair &p : kSpeeds) {
    if (p.rate <= rate) {
      best = p.speed;
    }
  }
  return best;
}

std::string bare_name(std::string_view sent) {
  const std::size_t at = sent.find_last_of("/\\:");
  const std::string_view name = at == std::string_view::npos ? sent : sent.substr(at + 1);
  if (name.empty() || name == "." || name == "..") {
    return {};
  }
  return std::string(name);
}

std::optional<Line> Line::open(const platform::LineSetting &setting, long rate, std::string *error) {
  const auto fail = [error](const std::string &why) -> std::optional<Line> {
    if (error != nullptr) {
      *error = why;
    }
    return std::nullopt;
  };
  Line line;
  switch (setting.kind) {
    case platform::LineSetting::Kind::loop:
      return fail("a loop line lives inside the door; there is nothing to transfer over");
    case platform::LineSetting::Kind::fd: {
      if (setting.fd > 1 && is_open(setting.fd)) {
        line.in_ = line.out_ = setting.fd;
      } else {
        line.in_ = 0;
        line.out_ = 1;
      }
      for (const int fd : {line.in_, line.out_}) {
        if (!is_open(fd)) {
          return fail("descriptor " + std::to_string(fd) + " is not open");
        }
      }
      line.in_flags_ = make_blocking(line.in_);
      if (line.out_ != line.in_) {
        line.out_flags_ = make_blocking(line.out_);
      }
      if (setting.telnet && !line.start_telnet_relay(error)) {
        return std::nullopt;
      }
      if (!setting.telnet && ::isatty(line.in_) != 0 && !line.start_input_feed(error)) {
        return std::nullopt;
      }
      return line;
    }
    case platform::LineSetting::Kind::tty: {
      const int fd = ::open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        return fail(setting.device + ": " + std::strerror(errno));
      }
      if (::isatty(fd) == 0) {
        ::close(fd);
        return fail(setting.device + " is not a terminal device");
      }
      make_blocking(fd);  // our own open: nobody else sees the change
      line.owned_fd_ = line.in_ = line.out_ = fd;
      termios t{};
      if (::tcgetattr(fd, &t) != 0) {
        return fail(setting.device + ": " + std::strerror(errno));
      }
      line.saved_ = t;
      line.restore_termios_ = true;
      ::cfmakeraw(&t);
      // 8N1 with RTS/CTS, as the door runs the line; no XON/XOFF, which
      // Xmodem and Ymodem data would trip; DCD is not waited for, and DTR
      // is not dropped when the device is let go.
      t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | HUPCL);
      t.c_cflag |= CS8 | CLOCAL | CREAD | CRTSCTS;
      t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      if (const speed_t speed = speed_for(rate); speed != 0) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
      }
      if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        return fail(setting.device + ": " + std::strerror(errno));
      }
      return line;
    }
  }
  return fail("unknown line kind");
}

namespace {

// Starts a helper process that runs `body` on its end of a new pipe (the
// write end) or socket pair, and gives us the other end in *ours. Its
// process id, or -1 with the reason in *error.
pid_t start_helper(bool pipe_only, const char *what, std::string *error, int *ours,
                   const std::function<void(int)> &body) {
  int fds[2];
  const bool made = pipe_only ? ::pipe2(fds, O_CLOEXEC) == 0
                              : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
  if (!made) {
    if (error != nullptr) {
      *error = std::string(pipe_only ? "cannot make a pipe: " : "cannot make a socket pair: ") +
               std::strerror(errno);
    }
    return -1;
  }
  const int helper_end = pipe_only ? fds[1] : fds[0];
  const int our_end = pipe_only ? fds[0] : fds[1];
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error != nullptr) {
      *error = std::string("cannot start the ") + what + ": " + std::strerror(errno);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(our_end);
    body(helper_end);
    ::_exit(0);
  }
  ::close(helper_end);
  *ours = our_end;
  return pid;
}

}  // namespace

bool Line::start_telnet_relay(std::string *error) {
  int ours = -1;
  const pid_t pid = start_helper(false, "telnet relay", error, &ours, [this](int plain) {
    // The door has negotiated binary both ways before a transfer starts.
    platform::TelnetCodec codec(platform::TelnetCodec::Role::server, platform::TelnetCodec::Lines::exact);
    std::string data;
    std::string reply;
    static constexpr std::uint8_t kBinaryBothWays[] = {255, 253, 0, 255, 251, 0};
    codec.decode(kBinaryBothWays, sizeof kBinaryBothWays, &data, &reply);
    platform::telnet_relay(codec, in_, out_, plain);
  });
  if (pid < 0) {
    return false;
  }
  net_in_ = in_;
  net_out_ = out_;
  in_ = out_ = ours;
  relay_ = pid;
  return true;
}

bool Line::start_input_feed(std::string *error) {
  int ours = -1;
  const pid_t pid = start_helper(true, "line feeder", error, &ours, [this](int to_lrzsz) {
    // Blocking reads of the terminal (made blocking above) until lrzsz's
    // end of the pipe is gone or we are stopped.
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(in_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return;
      }
      ssize_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(to_lrzsz, buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) {
          continue;
        }
        if (w <= 0) {
          return;
        }
        done += w;
      }
    }
  });
  if (pid < 0) {
    return false;
  }
  line_in_ = in_;
  in_ = ours;
  feeder_ = pid;
  return true;
}

void Line::stop_input_feed() const {
  if (feeder_ > 0) {
    ::kill(feeder_, SIGTERM);
  }
}

Line::Line(Line &&other) noexcept
    : in_(other.in_),
      out_(other.out_),
      owned_fd_(other.owned_fd_),
      restore_termios_(other.restore_termios_),
      saved_(other.saved_),
      in_flags_(other.in_flags_),
      out_flags_(other.out_flags_),
      net_in_(other.net_in_),
      net_out_(other.net_out_),
      relay_(other.relay_),
      line_in_(other.line_in_),
      feeder_(other.feeder_) {
  other.owned_fd_ = -1;
  other.restore_termios_ = false;
  other.in_flags_ = other.out_flags_ = -1;
  other.relay_ = -1;
  other.feeder_ = -1;
}

Line::~Line() {
  if (feeder_ > 0) {
    stop_input_feed();
    platform::wait_child(feeder_);
    ::close(in_);
    in_ = line_in_;
  }
  if (relay_ > 0) {
    // Our end closed, the relay sends what lrzsz left and ends.
    ::close(in_);
    platform::wait_child(relay_);
    in_ = net_in_;
    out_ = net_out_;
  }
  if (owned_fd_ >= 0) {
    if (restore_termios_) {
      // At once, not after draining: lrzsz has flushed what it sent, and a
      // line held by flow control (a caller gone with CTS low) would never
      // drain.
      termios t = saved_;
      t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
      ::tcsetattr(owned_fd_, TCSANOW, &t);
    }
    ::close(owned_fd_);
    return;
  }
  if (in_flags_ >= 0) {
    ::fcntl(in_, F_SETFL, in_flags_);
  }
  if (out_flags_ >= 0) {
    ::fcntl(out_, F_SETFL, out_flags_);
  }
}

int transfer(const Request &request, const Line &line) {
  return request.direction == Direction::send ? send_file(request, line) : receive_files(request, line);
}

int hxprot_main(int argc, char **argv) {
  // A line that goes away shows as a write error, not as our death.
  std::signal(SIGPIPE, SIG_IGN);
  // For the sysop at a shell; the door never passes these.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("hxprot " SATCHEL_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    words.emplace_back(argv[i]);
  }
  std::string error;
  const auto request = parse_tail(words, &error);
  if (!request) {
    say(error);
    say("usage: hxprot <port> <rate> Y <protocol><direction> <file> [<irq>]");
    return 1;
  }
  const auto setting = platform::line_setting_for(platform::Environment::from_host(), request->port, &error);
  if (!setting) {
    say("SATCHEL_COM" + std::to_string(request->port) + ": " + error);
    return 1;
  }
  auto line = Line::open(*setting, request->rate, &error);
  if (!line) {
    say("COM" + std::to_string(request->port) + ": " + error);
    return 1;
  }
  return transfer(*request, *line);
}

}  // namespace satchel::hxprot
