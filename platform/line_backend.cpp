#include "platform/line_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/telnet.h"

namespace satchel::platform {
namespace {

// ---- fd: an inherited descriptor --------------------------------------------

bool is_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

class FdLine final : public LineBackend {
 public:
  FdLine(int in, int out, bool telnet_mode)
      : in_(in), out_(out), telnet_(telnet_mode), out_is_socket_(is_socket(out)) {
    // A terminal (a pseudo-terminal behind ssh or a telnet daemon) would
    // edit lines, echo, turn CR into LF and raise signals for the caller's
    // control keys: the door wants every byte as typed.
    make_raw(in_);
    if (out_ != in_ && !same_terminal(in_, out_)) {
      make_raw(out_);
    }
    if (telnet_) {
      pending_ = codec_.opening();
    }
  }
  ~FdLine() override { restore(); }
  FdLine(const FdLine &) = delete;
  FdLine &operator=(const FdLine &) = delete;

  std::size_t read(std::uint8_t *buf, std::size_t max) override {
    if (hung_up_ || max == 0) {
      return 0;
    }
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
      return 0;
    }
    if ((p.revents & POLLNVAL) != 0) {
      hung_up_ = true;
      return 0;
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      return 0;
    }
    std::uint8_t raw[64];
    const std::size_t want = max < sizeof raw ? max : sizeof raw;
    const ssize_t n = ::read(in_, raw, want);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        hung_up_ = true;  // end of file, EIO on a terminal: the caller went away
        pending_.clear();
      }
      return 0;
    }
    if (!telnet_) {
      std::memcpy(buf, raw, static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    // Decoding never makes more data bytes than it was given.
    std::string data;
    std::string reply;
    codec_.decode(raw, static_cast<std::size_t>(n), &data, &reply);
    if (!reply.empty()) {
      pending_ += reply;
      flush();
    }
    std::memcpy(buf, data.data(), data.size());  // NOLINT(bugprone-not-null-terminated-result): bytes
    return data.size();
  }

  bool write_ready() override {
    if (hung_up_) {
      return true;  // nothing will take the byte; do not stall the sender
    }
    if (pending_.size() >= kPendingMax) {
      flush();
    }
    return pending_.size() < kPendingMax;
  }

  void write(std::uint8_t byte) override {
    if (hung_up_) {
      return;
    }
    // The bytes go in runs: one send per byte would cost a whole buffer of
    // a socket's room each and a system call per byte on any descriptor.
    if (telnet_) {
      codec_.encode(byte, &pending_);
    } else {
      pending_ += static_cast<char>(byte);
    }
    if (pending_.size() >= kPendingMax) {
      flush();
    }
  }

  void flush() override {
    while (!pending_.empty() && !hung_up_) {
      ssize_t n = 0;
      if (out_is_socket_) {
        // Never blocks and never raises SIGPIPE, whatever the process does
        // with the signal.
        n = ::send(out_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      } else {
        pollfd p{out_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) {
          hung_up_ = true;
          break;
        }
        if (ready <= 0) {
          return;  // the caller's side is full: the rest goes at the next chance
        }
        n = ::write(out_, pending_.data(), pending_.size());
      }
      if (n > 0) {
        pending_.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;  // the caller's side is full: the rest goes at the next chance
      } else {
        hung_up_ = true;  // a write error counts as carrier loss
      }
    }
    if (hung_up_) {
      pending_.clear();
    }
  }

  void set_control(bool dtr, bool) override {
    if (dtr_ && !dtr && !hung_up_) {
      hang_up();
    }
    dtr_ = dtr;
  }

  bool dcd() override {
    if (hung_up_) {
      return false;
    }
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      // A hang-up with bytes still unread waits until they are read: the
      // read then meets the end.
      if ((p.revents & (POLLERR | POLLNVAL)) != 0 ||
          ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0)) {
        hung_up_ = true;
        pending_.clear();
      }
    }
    return !hung_up_;
  }
  bool cts() override { return true; }

  [[nodiscard]] int input_fd() const override { return hung_up_ ? -1 : in_; }
  [[nodiscard]] int output_fd() const override { return hung_up_ ? -1 : out_; }
  [[nodiscard]] bool telnet() const override { return telnet_; }

  void lend_to_child() override {
    // A child reads and writes with blocking calls; the BBS may have handed
    // the descriptor over non-blocking.
    lent_flags_.clear();
    for (const int fd : {in_, out_}) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) {
        lent_flags_.emplace_back(fd, flags);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      }
    }
  }
  void take_back() override {
    for (auto it = lent_flags_.rbegin(); it != lent_flags_.rend(); ++it) {
      ::fcntl(it->first, F_SETFL, it->second);
    }
    lent_flags_.clear();
    // A child (an external protocol's lrzsz) may leave a terminal in its
    // own settings, or with output stopped by flow control: the door's raw
    // settings come back, which ends a stop by the caller's XOFF, and output
    // stopped by the child itself is restarted.
    for (const Saved &s : saved_) {
      ::tcsetattr(s.fd, TCSANOW, &s.raw);
      ::tcflow(s.fd, TCOON);
    }
  }

  void restore() override {
    for (const Saved &s : saved_) {
      ::tcsetattr(s.fd, TCSANOW, &s.settings);
    }
    saved_.clear();
  }

 private:
  struct Saved {
    int fd;
    termios settings;  // the terminal's own, put back at the end
    termios raw;       // the door's
  };

  void make_raw(int fd) {
    termios t{};
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &t) != 0) {
      return;
    }
    const termios own = t;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
    saved_.push_back(Saved{fd, own, t});
  }

  static bool same_terminal(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && sa.st_ino == sb.st_ino;
  }

  void hang_up() {
    flush();  // what was sent before the hang-up still goes
    hung_up_ = true;
    pending_.clear();
    restore();  // the terminal's settings, before we let go of it
    for (const int fd : {in_, out_}) {
      if (is_socket(fd)) {
        // Ends the connection for every holder of the socket, the BBS too.
        ::shutdown(fd, SHUT_RDWR);
      } else {
        // A pipe or terminal: let go of our end, keeping the descriptor
        // number taken so nothing else lands on it.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
          ::dup2(null, fd);
          ::close(null);
        }
      }
    }
  }

  static constexpr std::size_t kPendingMax = 4096;

  int in_;
  int out_;
  bool telnet_;
  bool out_is_socket_;
  TelnetCodec codec_{TelnetCodec::Role::server, TelnetCodec::Lines::keys};
  std::string pending_;
  std::vector<Saved> saved_;
  std::vector<std::pair<int, int>> lent_flags_;
  bool dtr_ = true;  // the BBS hands the line over with DTR raised
  bool hung_up_ = false;
};

// ---- tty: a serial device ---------------------------------------------------

speed_t speed_of(std::uint32_t rate) {
  struct Pair {
    std::uint32_t rate;
    speed_t speed;
  };
  static constexpr Pair kSpeeds[] = {
      {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
      {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
      {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
  };
  speed_t best = B50;
  for (const Pair &p : kSpeeds) {
    if (p.rate <= rate) {
      best = p.speed;  // the nearest standard rate not above the divisor's
    }
  }
  return best;
}

class TtyLine final : public LineBackend {
 public:
  explicit TtyLine(int fd) : fd_(fd) {
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
      ::cfmakeraw(&t);
      // Modem lines are read by the door itself (MSR); the device must not
      // block on DCD, nor drop DTR when the door lets go of it.
      t.c_cflag |= CLOCAL | CREAD;
      t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
      t.c_cc[VMIN] = 0;
      t.c_cc[VTIME] = 0;
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~TtyLine() override { ::close(fd_); }
  TtyLine(const TtyLine &) = delete;
  TtyLine &operator=(const TtyLine &) = delete;

  std::size_t read(std::uint8_t *buf, std::size_t max) override {
    if (max == 0 || hung_up_) {
      return 0;
    }
    // With no byte waiting the device answers 0 (VMIN 0) or EAGAIN; a
    // pseudo-terminal whose other side has closed answers EIO.
    const ssize_t n = ::read(fd_, buf, max);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      hung_up_ = true;
    }
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool write_ready() override {
    if (hung_up_) {
      return true;  // nothing will take the byte; do not stall the sender
    }
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void write(std::uint8_t byte) override {
    if (hung_up_) {
      return;
    }
    ssize_t n = 0;
    do {
      n = ::write(fd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN) {
      hung_up_ = true;  // a write error counts as carrier loss
    }
  }
  void set_control(bool dtr, bool rts) override {
    // Only what changed goes to the device: the door raises DTR and RTS
    // again before every byte it sends.
    if (!control_known_ || dtr != dtr_) {
      int bit = TIOCM_DTR;
      ::ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bit);
    }
    if (!control_known_ || rts != rts_) {
      int bit = TIOCM_RTS;
      ::ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bit);
    }
    control_known_ = true;
    dtr_ = dtr;
    rts_ = rts;
  }
  bool dcd() override { return status().dcd; }
  bool cts() override { return status().cts; }
  bool dsr() override { return status().dsr; }
  bool ri() override { return status().ri; }

  // A device without modem lines (a pseudo-terminal, a null-modem cable
  // without them) reports carrier and clear-to-send while it is up.
  Status status() override {
    if (!hung_up_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && ((p.revents & (POLLERR | POLLNVAL)) != 0 ||
                                   ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0))) {
        hung_up_ = true;
      }
    }
    if (!hung_up_) {
      int bits = 0;
      if (::ioctl(fd_, TIOCMGET, &bits) == 0) {
        modem_lines_ = true;
        return Status{(bits & TIOCM_CAR) != 0, (bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0,
                      (bits & TIOCM_RNG) != 0};
      }
      if (modem_lines_) {
        hung_up_ = true;  // the device had modem lines and lost them: unplugged
      } else {
        return Status{true, true, true, false};
      }
    }
    return Status{false, true, false, false};
  }

  void configure(std::uint32_t rate, int data_bits, int parity, int stop_bits) override {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
      return;
    }
    if (rate != 0) {
      ::cfsetispeed(&t, speed_of(rate));
      ::cfsetospeed(&t, speed_of(rate));
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= kSizes[(data_bits - 5) & 3];
    if (parity == 1) {
      t.c_cflag |= PARENB;
    } else if (parity == 2) {
      t.c_cflag |= PARENB | PARODD;
    }
    if (stop_bits == 2) {
      t.c_cflag |= CSTOPB;
    }
    ::tcsetattr(fd_, TCSADRAIN, &t);
  }

  [[nodiscard]] int input_fd() const override { return fd_; }
  [[nodiscard]] int output_fd() const override { return fd_; }

  void lend_to_child() override {
    // The door polls the device (non-blocking, reads that return at once);
    // a transfer program expects reads that wait for a byte.
    lent_flags_ = ::fcntl(fd_, F_GETFL);
    if (lent_flags_ >= 0) {
      ::fcntl(fd_, F_SETFL, lent_flags_ & ~O_NONBLOCK);
    }
    lent_termios_ = ::tcgetattr(fd_, &door_settings_) == 0;
    if (lent_termios_) {
      termios t = door_settings_;
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  void take_back() override {
    if (lent_termios_) {
      ::tcsetattr(fd_, TCSANOW, &door_settings_);
      lent_termios_ = false;
    }
    if (lent_flags_ >= 0) {
      ::fcntl(fd_, F_SETFL, lent_flags_);
      lent_flags_ = -1;
    }
  }

 private:
  int fd_;
  bool hung_up_ = false;
  bool modem_lines_ = false;  // a modem-line read has worked on this device
  bool control_known_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  int lent_flags_ = -1;
  bool lent_termios_ = false;
  termios door_settings_{};
};

}  // namespace

// ---- the setting ------------------------------------------------------------

std::optional<LineSetting> parse_line_setting(std::string_view value, std::string *error) {
  const auto fail = [error](const char *why) -> std::optional<LineSetting> {
    if (error != nullptr) {
      *error = why;
    }
    return std::nullopt;
  };
  LineSetting s;
  if (value == "loop") {
    s.kind = LineSetting::Kind::loop;
    return s;
  }
  if (value.starts_with("tty:")) {
    s.kind = LineSetting::Kind::tty;
    s.device = std::string(value.substr(4));
    if (s.device.empty()) {
      return fail("tty: needs a device path");
    }
    if (s.device.find('\0') != std::string::npos) {
      return fail("the device path holds a NUL");
    }
    return s;
  }
  const bool telnet = value.starts_with("telnet:");
  if (value.starts_with("fd:") || telnet) {
    const char *why = telnet ? "telnet: needs a descriptor number" : "fd: needs a descriptor number";
    const std::string_view digits = value.substr(telnet ? 7 : 3);
    if (digits.empty() || digits.size() > 9) {
      return fail(why);
    }
    int fd = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') {
        return fail(why);
      }
      fd = fd * 10 + (c - '0');
    }
    s.kind = LineSetting::Kind::fd;
    s.fd = fd;
    s.telnet = telnet;
    return s;
  }
  return fail("expected tty:<device>, fd:<number>, telnet:<number> or loop");
}

std::optional<LineSetting> line_setting_for(const Environment &env, int com, std::string *error) {
  if (const auto value = env.get("SATCHEL_COM" + std::to_string(com)); value) {
    return parse_line_setting(*value, error);
  }
  LineSetting s;
  s.kind = LineSetting::Kind::tty;
  s.device = "/dev/ttyS" + std::to_string(com - 1);
  return s;
}

std::pair<int, int> line_descriptors(const LineSetting &setting) {
  // fd:0 and fd:1 are the BBS's standard input and output together.
  const bool stdio = setting.fd == 0 || setting.fd == 1;
  return {stdio ? 0 : setting.fd, stdio ? 1 : setting.fd};
}

bool descriptor_can_carry_line(int fd, std::string *error) {
  const auto fail = [error, fd](const std::string &why) {
    if (error != nullptr) {
      *error = "descriptor " + std::to_string(fd) + " " + why;
    }
    return false;
  };
  if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
    return fail("is not open");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return fail(std::string("cannot be examined: ") + std::strerror(errno));
  }
  if (S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    return true;
  }
  return fail(S_ISDIR(st.st_mode) ? "is a directory, not a connection"
                                  : "is a file, not a connection (socket, terminal or pipe)");
}

std::unique_ptr<LineBackend> open_line_backend(const LineSetting &setting, std::string *error) {
  switch (setting.kind) {
    case LineSetting::Kind::loop: return std::make_unique<LoopLine>();
    case LineSetting::Kind::fd: {
      const auto [in, out] = line_descriptors(setting);
      for (const int fd : {in, out}) {
        if (::fcntl(fd, F_GETFD) < 0) {
          if (error != nullptr) {
            *error = "descriptor " + std::to_string(fd) + " is not open";
          }
          return nullptr;
        }
      }
      return std::make_unique<FdLine>(in, out, setting.telnet);
    }
    case LineSetting::Kind::tty: {
      const int fd = ::open(setting.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        if (error != nullptr) {
          *error = setting.device + ": " + std::strerror(errno);
        }
        return nullptr;
      }
      if (::isatty(fd) == 0) {
        ::close(fd);
        if (error != nullptr) {
          *error = setting.device + " is not a terminal device";
        }
        return nullptr;
      }
      return std::make_unique<TtyLine>(fd);
    }
  }
  return nullptr;
}

// ---- the test caller --------------------------------------------------------

void LoopLine::type(std::string_view bytes) {
  for (const char c : bytes) {
    input_.push_back(static_cast<std::uint8_t>(c));
  }
}

std::string LoopLine::take_output() {
  std::string out;
  out.swap(output_);
  return out;
}

std::size_t LoopLine::read(std::uint8_t *buf, std::size_t max) {
  std::size_t n = 0;
  while (n < max && !input_.empty()) {
    buf[n++] = input_.front();
    input_.pop_front();
  }
  return n;
}

void LoopLine::write(std::uint8_t byte) {
  output_ += static_cast<char>(byte);
  if (on_byte) {
    on_byte(byte);
  }
}

void LoopLine::set_control(bool dtr, bool rts) {
  ++control_calls_;
  if (dtr_ && !dtr) {
    ++dtr_drops_;
    if (hang_up_on_dtr_drop) {
      carrier_ = false;
    }
  }
  dtr_ = dtr;
  rts_ = rts;
}

}  // namespace satchel::platform
