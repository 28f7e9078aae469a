// The telnet protocol on a caller's connection: option negotiation, the
// command escape (IAC, 0xFF) and the network's end-of-line conventions, so
// that the door and the transfer programs see the caller's bytes as a
// serial line would carry them.
//
// The server offers to echo and to suppress go-ahead and asks for the
// binary mode both ways; other options are refused. Option sequences
// (IAC WILL/WONT/DO/DONT x, IAC SB ... IAC SE, the two-byte commands) are
// taken out of the data; IAC IAC is one 0xFF. On the way out 0xFF is
// doubled, and a CR goes as CR NUL while the peer has not agreed to binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace satchel::platform {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSga = 3;
}  // namespace telnet

class TelnetCodec {
 public:
  enum class Role { server, client };
  // What becomes of the end of a line the peer sends.
  enum class Lines {
    keys,   // typed keys: CR NUL and CR LF are both one CR (Enter)
    exact,  // a transfer: bytes as they are, except CR NUL while the peer
            // sends in the network's text mode (not binary)
  };

  explicit TelnetCodec(Role role = Role::server, Lines lines = Lines::keys);

  // The negotiation that opens the connection (the server's offers).
  std::string opening();
  // Decodes bytes from the peer: the data goes to *data, answers to the
  // peer's negotiation to *reply (to be sent as they are).
  void decode(const std::uint8_t *in, std::size_t n, std::string *data, std::string *reply);
  // Encodes one data byte for the peer.
  void encode(std::uint8_t byte, std::string *out) const;
  void encode(const std::uint8_t *in, std::size_t n, std::string *out) const;

  // The longest subnegotiation taken, counted from the byte after IAC SB to
  // its IAC SE: far more than a terminal type or a window size needs. A
  // peer that never ends one would otherwise have all further input taken
  // for it; at this length it is dropped and what follows is data again.
  static constexpr std::size_t kMaxSubnegotiation = 1024;

  // Option states: we do it (WILL agreed), the peer does it.
  [[nodiscard]] bool ours(std::uint8_t option) const { return us_[option]; }
  [[nodiscard]] bool theirs(std::uint8_t option) const { return him_[option]; }

 private:
  enum class State { data, cr, iac, option, sb, sb_iac };
  [[nodiscard]] bool we_support(std::uint8_t option) const;
  [[nodiscard]] bool they_may(std::uint8_t option) const;
  void negotiate(std::uint8_t command, std::uint8_t option, std::string *reply);
  void data_byte(std::uint8_t b, std::string *data);
  void subnegotiation_byte(std::uint8_t b);

  Role role_;
  Lines lines_;
  State state_ = State::data;
  std::uint8_t command_ = 0;
  std::size_t subnegotiation_length_ = 0;
  bool us_[256] = {};
  bool him_[256] = {};
  bool asked_us_[256] = {};   // we sent WILL/WONT and wait for the answer
  bool asked_him_[256] = {};  // we sent DO/DONT and wait for the answer
};

// Relays between a telnet connection (net_in, net_out: the same socket or
// two descriptors) and a plain byte stream `plain` (one end of a socket
// pair whose other end a program has as its standard input and output),
// through the codec. Ends when the plain side has closed and everything it
// sent has gone out, or when the connection has ended; the plain side is
// then shut down for writing, so the program sees the end. The descriptors
// are left open, with their file flags as they were.
void telnet_relay(TelnetCodec &codec, int net_in, int net_out, int plain);

}  // namespace satchel::platform
