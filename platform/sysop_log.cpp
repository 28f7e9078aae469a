#include "platform/sysop_log.h"

#include <fcntl.h>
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

}  // namespace

SysopLog::~SysopLog() {
  close_file();
  if (system_log_open_) {
    ::closelog();
  }
}

void SysopLog::close_file() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void SysopLog::use_system_log() {
  close_file();
  if (!system_log_open_) {
    ::openlog("satchel", LOG_PID, LOG_USER);
    system_log_open_ = true;
  }
  sink_ = Sink::system_log;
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
  fd_ = fd;
  sink_ = Sink::file;
  return true;
}

void SysopLog::keep_in_memory() {
  close_file();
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

  if (sink_ == Sink::system_log) {
    ::syslog(syslog_priority(level), "%s", entry.c_str());
  } else if (sink_ == Sink::file && fd_ >= 0) {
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
  errno = saved_errno;
}

}  // namespace satchel::platform
