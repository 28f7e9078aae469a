#include "platform/sysop_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace satchel::platform {

namespace {

const char *level_name(SysopLog::Level level) {
  switch (level) {
    case SysopLog::Level::info: return "info";
    case SysopLog::Level::warning: return "warning";
    case SysopLog::Level::error: return "error";
  }
  return "info";
}

int syslog_priority(SysopLog::Level level) {
  switch (level) {
    case SysopLog::Level::info: return LOG_INFO;
    case SysopLog::Level::warning: return LOG_WARNING;
    case SysopLog::Level::error: return LOG_ERR;
  }
  return LOG_INFO;
}

// Memory entries are kept for tests and a look at the end of a call; a door
// that logs without end (it never should) must not grow without bound.
constexpr std::size_t kMemoryEntries = 1000;

// The length of the UTF-8 character at text[i] when a valid one of more
// than one byte starts there, else 1.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  }
  if (n == 1 || i + n > text.size()) {
    return 1;
  }
  for (std::size_t k = i + 1; k < i + n; ++k) {
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
      return 1;
    }
  }
  return n;
}

void append_hex(std::string &out, unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

// The log's descriptors are kept above the low numbers a BBS hands a door
// (DOOR32.SYS names a descriptor the door inherits): a handle the BBS left
// closed must be found closed, not taken by the log opened before it is
// looked at.
constexpr int kFirstOwnDescriptor = 100;

int out_of_the_way(int fd) {
  if (fd < 0 || fd >= kFirstOwnDescriptor) {
    return fd;
  }
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
  if (moved < 0) {
    return fd;  // a descriptor limit below it: the low one serves as well
  }
  ::close(fd);
  return moved;
}

}  // namespace

SysopLog::~SysopLog() {
  close_file();
  close_socket();
}

void SysopLog::close_socket() {
  if (socket_fd_ >= 0) {
    ::close(socket_fd_);
    socket_fd_ = -1;
  }
}

void SysopLog::close_file() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The door speaks to the log daemon itself rather than through syslog(3),
// which drops entries without a word when no daemon listens: a failed
// connect or send is how the door learns that nobody reads them.
bool SysopLog::connect_socket(std::string *error) {
  close_socket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof address.sun_path) {
    if (error != nullptr) {
      *error = reason("connect", socket_path_, ENAMETOOLONG);
    }
    return false;
  }
  socket_path_.copy(address.sun_path, socket_path_.size());
  int err = 0;
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
      socket_fd_ = out_of_the_way(fd);
      socket_stream_ = type == SOCK_STREAM;
      return true;
    }
    err = errno;
    ::close(fd);
    if (err != EPROTOTYPE) {
      break;  // only a socket of the other kind is worth a second try
    }
  }
  if (error != nullptr) {
    *error = reason("connect", socket_path_, err);
  }
  return false;
}

bool SysopLog::use_system_log(const std::string &socket_path, std::string *error) {
  const std::string before = socket_path_;
  socket_path_ = socket_path;
  if (!connect_socket(error)) {
    socket_path_ = before;
    return false;
  }
  close_file();
  sink_ = Sink::system_log;
  return true;
}

bool SysopLog::send_to_system_log(Level level, const std::string &entry) {
  // The traditional form every log daemon reads: "<priority>stamp
  // ident[pid]: text", the stamp in local time.
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  }
  std::string packet = "<" + std::to_string(LOG_USER | syslog_priority(level)) + ">" + stamp + " satchel[" +
                       std::to_string(::getpid()) + "]: " + entry;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A daemon that was restarted has a new socket: connect once more.
    if (attempt > 0 && !connect_socket(nullptr)) {
      return false;
    }
    if (socket_stream_) {
      packet.push_back('\0');  // a stream's entries end in a NUL byte
    }
    // A daemon that is behind gets a moment to take the entry; the door
    // never hangs on its log, and a signal to end cuts the moment short.
    constexpr int kBusyDaemonMs = 1000;
    ssize_t n = ::send(socket_fd_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{socket_fd_, POLLOUT, 0};
      if (::poll(&ready, 1, kBusyDaemonMs) == 1) {
        n = ::send(socket_fd_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    if (socket_stream_) {
      packet.pop_back();
    }
    if (n == static_cast<ssize_t>(packet.size() + (socket_stream_ ? 1 : 0))) {
      return true;
    }
  }
  return false;
}

bool SysopLog::use_file(const std::string &host_path, std::string *error) {
  const int fd = ::open(host_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd < 0) {
    if (error != nullptr) {
      *error = reason("open", host_path, errno);
    }
    return false;
  }
  close_file();
  close_socket();
  fd_ = out_of_the_way(fd);
  sink_ = Sink::file;
  return true;
}

void SysopLog::keep_in_memory() {
  close_file();
  close_socket();
  sink_ = Sink::memory;
}

std::string SysopLog::one_line(std::string_view text) {
  // The blank lines, blanks and bells around a message are the screen's,
  // not part of what it says.
  constexpr std::string_view kAround = "\r\n\a ";
  const std::size_t first = text.find_first_not_of(kAround);
  text = first == std::string_view::npos ? std::string_view{}
                                         : text.substr(first, text.find_last_not_of(kAround) - first + 1);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = utf8_length(text, i);
    // U+0080-U+009F, written C2 80 to C2 9F, are a UTF-8 terminal's C1
    // controls; any other character of more than one byte (of a host path,
    // say) is kept whole.
    const bool c1_character = n == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
                              static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (n > 1 && !c1_character) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    for (const char ch : text.substr(i, n)) {
      const auto byte = static_cast<unsigned char>(ch);
      // A lone 0x80-0x9F is a C1 control to an 8-bit terminal (0x9B CSI,
      // 0x9D OSC), whatever letter code page 437 draws for it.
      if (c1_character || byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
        append_hex(out, byte);
      } else {
        out += ch;
      }
    }
    i += n;
  }
  return out;
}

std::string SysopLog::reason(std::string_view op, std::string_view host_path, int err) {
  std::string text(op);
  text += ' ';
  text += host_path;
  text += ": ";
  text += std::strerror(err);
  return text;
}

void SysopLog::write(Level level, std::string_view text) {
  const int saved_errno = errno;  // callers log in the middle of error paths
  std::string entry;
  if (node_ > 0) {
    entry = "node " + std::to_string(node_) + ": ";
  }
  entry += level_name(level);
  entry += ": ";
  entry += one_line(text);

  if (entries_.size() >= kMemoryEntries) {
    entries_.erase(entries_.begin());
  }
  entries_.push_back(entry);

  if (sink_ == Sink::system_log && !send_to_system_log(level, entry)) {
    // Nobody takes the entries any more: the fallback file has them from
    // now on, starting with why.
    close_socket();
    sink_ = Sink::memory;
    if (!fallback_path_.empty() && use_file(fallback_path_, nullptr)) {
      write(Level::warning,
            "the system log at " + socket_path_ + " takes no entries; they go to " + fallback_path_);
    }
  }
  if (sink_ == Sink::file) {
    append_to_file(entry);
  }
  errno = saved_errno;
}

void SysopLog::append_to_file(const std::string &entry) {
  if (fd_ >= 0) {
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) {
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    }
    // One write per entry on an append descriptor: entries of nodes that
    // share the file never interleave.
    const std::string line =
        std::string(stamp) + " satchel[" + std::to_string(::getpid()) + "] " + entry + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;  // a log that cannot be written must not stop the call
      }
      done += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace satchel::platform
