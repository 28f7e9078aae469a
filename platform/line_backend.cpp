#include "platform/line_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace satchel::platform {
namespace {

// ---- fd: an inherited descriptor --------------------------------------------

class FdLine final : public LineBackend {
public:
  FdLine(int in, int out) : in_(in), out_(out) {
    int type = 0;
    socklen_t len = sizeof type;
    out_is_socket_ = ::getsockopt(out_, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
  }

  std::size_t read(std::uint8_t *buf, std::size_t max) override {
    if (hung_up_ || max == 0) {
      return 0;
    }
    pollfd p{in_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      if ((p.revents & POLLNVAL) != 0) {
        hung_up_ = true;
      }
      return 0;
    }
    const ssize_t n = ::read(in_, buf, max);
    if (n > 0) {
      return static_cast<std::size_t>(n);
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      hung_up_ = true;  // the caller went away
    }
    return 0;
  }

  bool write_ready() override {
    if (hung_up_) {
      return true;  // nothing will take the byte; do not stall the sender
    }
    if (out_is_socket_) {
      if (pending_.size() >= kPendingMax) {
        flush();
      }
      return pending_.size() < kPendingMax;
    }
    pollfd p{out_, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void write(std::uint8_t byte) override {
    if (hung_up_) {
      return;
    }
    if (out_is_socket_) {
      // A socket gets the bytes in runs: one send per byte would cost a
      // whole buffer of the connection's room each, and stall the sender
      // after a few dozen bytes the caller has not read yet.
      pending_ += static_cast<char>(byte);
      if (pending_.size() >= kPendingMax) {
        flush();
      }
      return;
    }
    while (!hung_up_) {
      const ssize_t n = ::write(out_, &byte, 1);
      if (n == 1) {
        return;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return;  // the descriptor was made non-blocking by someone: dropped
      }
      hung_up_ = true;  // a write error counts as carrier loss
    }
  }

  void flush() override {
    while (!pending_.empty() && !hung_up_) {
      // Never blocks and never raises SIGPIPE, whatever the process does
      // with the signal.
      const ssize_t n = ::send(out_, pending_.data(), pending_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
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
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) {
      hung_up_ = true;
    }
    return !hung_up_;
  }
  bool cts() override { return true; }

  [[nodiscard]] int input_fd() const override { return hung_up_ ? -1 : in_; }
  [[nodiscard]] int output_fd() const override { return hung_up_ ? -1 : out_; }

private:
  void hang_up() {
    flush();  // what was sent before the hang-up still goes
    hung_up_ = true;
    pending_.clear();
    int type = 0;
    socklen_t len = sizeof type;
    for (const int fd : {in_, out_}) {
      if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0) {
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
  std::string pending_;
  bool out_is_socket_ = false;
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
      {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
      {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
      {57600, B57600}, {115200, B115200},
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
    if (max == 0) {
      return 0;
    }
    const ssize_t n = ::read(fd_, buf, max);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool write_ready() override {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  void write(std::uint8_t byte) override {
    ssize_t n = 0;
    do {
      n = ::write(fd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
  }
  void set_control(bool dtr, bool rts) override {
    int dtr_bit = TIOCM_DTR;
    int rts_bit = TIOCM_RTS;
    ::ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit);
    ::ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &rts_bit);
  }
  // A device without modem lines (a pseudo-terminal, a null-modem cable
  // without them) reports carrier and clear-to-send.
  bool dcd() override { return (status() & TIOCM_CAR) != 0; }
  bool cts() override { return (status() & TIOCM_CTS) != 0; }
  bool dsr() override { return (status() & TIOCM_DSR) != 0; }
  bool ri() override { return (status() & TIOCM_RNG) != 0; }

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

private:
  int status() {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) {
      return TIOCM_CAR | TIOCM_CTS | TIOCM_DSR;
    }
    return bits;
  }

  int fd_;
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
  if (value.starts_with("fd:")) {
    const std::string_view digits = value.substr(3);
    if (digits.empty() || digits.size() > 9) {
      return fail("fd: needs a descriptor number");
    }
    int fd = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') {
        return fail("fd: needs a descriptor number");
      }
      fd = fd * 10 + (c - '0');
    }
    s.kind = LineSetting::Kind::fd;
    s.fd = fd;
    return s;
  }
  return fail("expected tty:<device>, fd:<number> or loop");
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

std::unique_ptr<LineBackend> open_line_backend(const LineSetting &setting, std::string *error) {
  switch (setting.kind) {
    case LineSetting::Kind::loop:
      return std::make_unique<LoopLine>();
    case LineSetting::Kind::fd: {
      // fd:0 and fd:1 are the BBS's standard input and output together.
      const bool stdio = setting.fd == 0 || setting.fd == 1;
      const int in = stdio ? 0 : setting.fd;
      const int out = stdio ? 1 : setting.fd;
      for (const int fd : {in, out}) {
        if (::fcntl(fd, F_GETFD) < 0) {
          if (error != nullptr) {
            *error = "descriptor " + std::to_string(fd) + " is not open";
          }
          return nullptr;
        }
      }
      return std::make_unique<FdLine>(in, out);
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
