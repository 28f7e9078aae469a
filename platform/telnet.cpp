/*
 * Turns a telnet byte stream into plain bytes and back, and carries both directions between a
 * connection and a local program. The codec is a state machine fed a byte at a time: decoding
 * splits input into data and negotiation answers, and the option states that result decide how a
 * CR is then treated each way. The relay polls both sides and moves bytes through one codec and
 * two queues. It does not send the opening offers; that is left to its caller.
 */
#include "platform/telnet.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace satchel::platform {

using namespace telnet;

TelnetCodec::TelnetCodec(Role role, Lines lines) : role_(role), lines_(lines) {}

// Checked when the peer sends DO. Echo belongs to the server role alone, and they_may mirrors this
// for WILL, so a server answers a peer's WILL ECHO with DONT.
bool TelnetCodec::we_support(std::uint8_t option) const {
  if (option == kBinary || option == kSga) {
    return true;
  }
  return option == kEcho && role_ == Role::server;
}

bool TelnetCodec::they_may(std::uint8_t option) const {
  if (option == kBinary || option == kSga) {
    return true;
  }
  return option == kEcho && role_ == Role::client;
}

// Each offer is marked as asked, so the peer's agreement is not answered again: after our WILL
// ECHO, its DO ECHO only sets us_[kEcho].
std::string TelnetCodec::opening() {
  std::string out;
  const auto offer = [&](std::uint8_t command, std::uint8_t option) {
    out += static_cast<char>(kIac);
    out += static_cast<char>(command);
    out += static_cast<char>(option);
  };
  if (role_ == Role::server) {
    // The door echoes what the caller types itself; the terminal must not.
    offer(kWill, kEcho);
    asked_us_[kEcho] = true;
  }
  offer(kWill, kSga);
  asked_us_[kSga] = true;
  offer(kDo, kSga);
  asked_him_[kSga] = true;
  offer(kWill, kBinary);
  asked_us_[kBinary] = true;
  offer(kDo, kBinary);
  asked_him_[kBinary] = true;
  return out;
}

// WILL and WONT change the peer's side (him_), DO and DONT ours (us_). Whatever the outcome, the
// asked mark is cleared, so a later change by the peer does get its answer.
void TelnetCodec::negotiate(std::uint8_t command, std::uint8_t option, std::string *reply) {
  const auto answer = [reply, option](std::uint8_t c) {
    *reply += static_cast<char>(kIac);
    *reply += static_cast<char>(c);
    *reply += static_cast<char>(option);
  };
  // An answer goes only when the state changes and we did not ask for the
  // change ourselves, so two ends never echo each other's answers forever.
  switch (command) {
    case kWill:
      if (!they_may(option)) {
        answer(kDont);
      } else if (!him_[option]) {
        him_[option] = true;
        if (!asked_him_[option]) {
          answer(kDo);
        }
      }
      asked_him_[option] = false;
      break;
    case kWont:
      if (him_[option]) {
        him_[option] = false;
        if (!asked_him_[option]) {
          answer(kDont);
        }
      }
      asked_him_[option] = false;
      break;
    case kDo:
      if (!we_support(option)) {
        answer(kWont);
      } else if (!us_[option]) {
        us_[option] = true;
        if (!asked_us_[option]) {
          answer(kWill);
        }
      }
      asked_us_[option] = false;
      break;
    case kDont:
      if (us_[option]) {
        us_[option] = false;
        if (!asked_us_[option]) {
          answer(kWont);
        }
      }
      asked_us_[option] = false;
      break;
    default: break;
  }
}

// A CR is passed on at once and only remembered in the state, so Enter never waits for its second
// byte. At most one byte after it is dropped: with typed keys, CR LF LF gives CR LF.
void TelnetCodec::data_byte(std::uint8_t b, std::string *data) {
  if (state_ == State::cr) {
    state_ = State::data;
    // The second byte of a network end of line.
    if (b == 0 && (lines_ == Lines::keys || !him_[kBinary])) {
      return;
    }
    if (b == '\n' && lines_ == Lines::keys) {
      return;
    }
  }
  *data += static_cast<char>(b);
  if (b == '\r') {
    state_ = State::cr;
  }
}

void TelnetCodec::subnegotiation_byte(std::uint8_t b) {
  // SE ends the block only straight after an IAC. A doubled IAC goes to sb_iac and back to sb, so
  // a 240 after the pair is still content.
  if (state_ == State::sb_iac && b == kSe) {
    state_ = State::data;
    return;
  }
  state_ = state_ == State::sb && b == kIac ? State::sb_iac : State::sb;
  // The closing SE returns above without being counted, so a block whose SE is byte 1024 still
  // ends normally. Any other byte in that place is swallowed, and the next one is data.
  if (++subnegotiation_length_ >= kMaxSubnegotiation) {
    state_ = State::data;  // never ended: dropped
  }
}

// The state outlives the call, so a sequence may be cut anywhere between two reads.
void TelnetCodec::decode(const std::uint8_t *in, std::size_t n, std::string *data, std::string *reply) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = in[i];
    switch (state_) {
      case State::data:
      case State::cr:
        if (b == kIac) {
          // A command between CR and its partner ends the pair.
          state_ = State::iac;
        } else {
          data_byte(b, data);
        }
        break;
      case State::iac:
        if (b == kIac) {
          state_ = State::data;
          *data += static_cast<char>(kIac);
        } else if (b >= kWill) {
          // 255 was taken by the test above, so only 251 to 254, the four option commands, get
          // here.
          command_ = b;
          state_ = State::option;
        } else if (b == kSb) {
          state_ = State::sb;
          subnegotiation_length_ = 0;
        } else {
          state_ = State::data;  // NOP, GA, AYT and the like: nothing to pass on
        }
        break;
      case State::option:
        negotiate(command_, b, reply);
        state_ = State::data;
        break;
      case State::sb:
      case State::sb_iac: subnegotiation_byte(b); break;
    }
  }
}

void TelnetCodec::encode(std::uint8_t byte, std::string *out) const {
  *out += static_cast<char>(byte);
  // Looks at us_, not him_: binary is agreed separately for each direction, and this one is ours.
  if (byte == kIac) {
    *out += static_cast<char>(kIac);
  } else if (byte == '\r' && !us_[kBinary]) {
    *out += '\0';
  }
}

void TelnetCodec::encode(const std::uint8_t *in, std::size_t n, std::string *out) const {
  for (std::size_t i = 0; i < n; ++i) {
    encode(in[i], out);
  }
}

// ---- the relay ----------------------------------------------------------------

namespace {

// send works only on sockets, so a pipe or terminal must be told apart and written with write.
bool is_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// Writes what it can of `pending` without waiting; false when the
// descriptor is gone.
bool write_some(int fd, bool socket, std::string &pending) {
  while (!pending.empty()) {
    const ssize_t n = socket ? ::send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(fd, pending.data(), pending.size());
    if (n > 0) {
      pending.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full buffer is no failure: the rest stays in pending for the next POLLOUT.
      return true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void telnet_relay(TelnetCodec &codec, int net_in, int net_out, int plain) {
  // A soft limit that stops reading from a side while the other is slow. With 65535 bytes queued,
  // one more read of 4096 bytes, all 0xFF, still brings the queue to 73727.
  constexpr std::size_t kRoom = 65536;
  // Non-blocking while the relay runs (the flags belong to the open file,
  // so they are put back at the end for whoever else holds it).
  std::vector<std::pair<int, int>> saved;
  for (const int fd : {net_in, net_out, plain}) {
    // The same descriptor may come twice. Saving it again would record flags that already hold
    // O_NONBLOCK, and the restore at the end would leave it set.
    bool seen = false;
    for (const auto &s : saved) {
      seen = seen || s.first == fd;
    }
    if (seen) {
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
      saved.emplace_back(fd, flags);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
  }
  const bool net_socket = is_socket(net_out);
  std::string to_plain;
  std::string to_net;
  bool net_open = true;    // the caller's connection
  bool plain_open = true;  // the program's side still sends
  std::uint8_t buf[4096];
  for (;;) {
    if (!net_open && !to_plain.empty()) {
      // Hand the program what came before the end, as far as it takes it.
      if (!write_some(plain, true, to_plain)) {
        to_plain.clear();
      }
    }
    // The side that is still there gets its queue emptied first; once both have ended, nothing is
    // waited for.
    if ((!plain_open && to_net.empty()) || (!net_open && to_plain.empty()) || (!net_open && !plain_open)) {
      break;
    }
    // poll skips entries with descriptor -1 and leaves their revents 0.
    pollfd fds[3] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    if (net_open && to_plain.size() < kRoom) {
      fds[0] = {net_in, POLLIN, 0};
    }
    if (plain_open && to_net.size() < kRoom) {
      fds[1].fd = plain;
      fds[1].events = POLLIN;
    }
    if (!to_plain.empty()) {
      fds[1].fd = plain;
      // Reading and writing the plain side share one entry, so POLLOUT is added to a POLLIN that
      // may be set.
      fds[1].events = static_cast<short>(fds[1].events | POLLOUT);
    }
    if (net_open && !to_net.empty()) {
      fds[2] = {net_out, POLLOUT, 0};
    }
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(net_in, buf, sizeof buf);
      if (n > 0) {
        // Answers join the queue of the program's output. Both are appended in whole sequences, so
        // an answer never splits a doubled 0xFF.
        codec.decode(buf, static_cast<std::size_t>(n), &to_plain, &to_net);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        net_open = false;
      }
    }
    // poll reports POLLHUP and POLLERR unasked; the read then tells remaining data from the end.
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && plain_open) {
      const ssize_t n = ::read(plain, buf, sizeof buf);
      if (n > 0) {
        codec.encode(buf, static_cast<std::size_t>(n), &to_net);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        plain_open = false;
      }
    }
    if ((fds[1].revents & POLLOUT) != 0 && !write_some(plain, true, to_plain)) {
      // The program takes no more input, but output already read from it still goes out before the
      // loop ends.
      to_plain.clear();
      plain_open = false;
    }
    if (fds[2].revents != 0 && !write_some(net_out, net_socket, to_net)) {
      net_open = false;
      to_net.clear();
    }
  }
  ::shutdown(plain, SHUT_WR);
  for (const auto &[fd, flags] : saved) {
    ::fcntl(fd, F_SETFL, flags);
  }
}

}  // namespace satchel::platform
