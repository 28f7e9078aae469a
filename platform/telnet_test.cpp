#include "platform/telnet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace satchel::platform {
namespace {

using namespace telnet;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (const int b : list) {
    s += static_cast<char>(b);
  }
  return s;
}

struct Decoded {
  std::string data;
  std::string reply;
};

Decoded decode(TelnetCodec &codec, const std::string &in) {
  Decoded d;
  codec.decode(reinterpret_cast<const std::uint8_t *>(in.data()), in.size(), &d.data, &d.reply);
  return d;
}

TEST(TelnetCodec, TheServerOpensWithEchoSuppressGoAheadAndBinary) {
  TelnetCodec codec;
  EXPECT_EQ(codec.opening(), bytes({kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kSga, kIac, kWill,
                                    kBinary, kIac, kDo, kBinary}));
}

struct KeyCase {
  const char *what;
  std::string in;
  std::string data;
};

TEST(TelnetCodec, TypedKeysComeOutAsASerialLineWouldCarryThem) {
  const KeyCase cases[] = {
      {"CR NUL is Enter", bytes({'o', 'n', 'e', '\r', 0, 't', 'w', 'o', '\r', 0}), "one\rtwo\r"},
      {"CR LF is Enter", "one\r\ntwo\r\n", "one\rtwo\r"},
      {"a bare CR stays", "a\rb", "a\rb"},
      {"a NUL not after CR stays", bytes({'a', 0, 'b'}), bytes({'a', 0, 'b'})},
      {"IAC IAC is one 0xFF", bytes({'x', kIac, kIac, 'y'}), bytes({'x', 0xFF, 'y'})},
      {"negotiation is taken out", bytes({'a', kIac, kWill, 24, 'b', kIac, kDo, kEcho, 'c'}), "abc"},
      {"subnegotiation is taken out",
       bytes({'a', kIac, kSb, 24, 0, 'V', 'T', kIac, kIac, '1', kIac, kSe, 'b'}), "ab"},
      {"two-byte commands are taken out", bytes({'a', kIac, 241, kIac, 249, 'b'}), "ab"},
      {"a subnegotiation of the longest length ends at its IAC SE",
       bytes({kIac, kSb, 24}) + std::string(TelnetCodec::kMaxSubnegotiation - 3, 'x') + bytes({kIac, kSe}) +
           "ab",
       "ab"},
      {"an unended subnegotiation is dropped at that length",
       bytes({kIac, kSb, 24}) + std::string(TelnetCodec::kMaxSubnegotiation - 1, 'x') + "ab", "ab"},
      {"and not a byte before it",
       bytes({kIac, kSb, 24}) + std::string(TelnetCodec::kMaxSubnegotiation - 2, 'x') + "ab", "b"},
      {"Ctrl-C is a byte", bytes({3, 26, 4}), bytes({3, 26, 4})},
  };
  for (const KeyCase &c : cases) {
    TelnetCodec codec;
    EXPECT_EQ(decode(codec, c.in).data, c.data) << c.what;
    // The same bytes one at a time: sequences span reads.
    TelnetCodec split;
    std::string data;
    for (const char ch : c.in) {
      data += decode(split, std::string(1, ch)).data;
    }
    EXPECT_EQ(data, c.data) << c.what << " (a byte at a time)";
  }
}

TEST(TelnetCodec, ATransferKeepsCrLfAndCrNulOnceTheCallerSendsBinary) {
  TelnetCodec codec(TelnetCodec::Role::server, TelnetCodec::Lines::exact);
  (void)codec.opening();
  // Before binary: CR NUL is the network's CR.
  EXPECT_EQ(decode(codec, bytes({'\r', 0, '\r', '\n'})).data, "\r\r\n");
  EXPECT_EQ(decode(codec, bytes({kIac, kWill, kBinary})).reply, "");  // we asked: no answer
  EXPECT_TRUE(codec.theirs(kBinary));
  EXPECT_EQ(decode(codec, bytes({'\r', 0, '\r', '\n', kIac, kIac})).data, bytes({'\r', 0, '\r', '\n', 0xFF}));
}

TEST(TelnetCodec, AnswersOnlyWhatChanges) {
  TelnetCodec codec;
  (void)codec.opening();
  // Agreement to what we offered: nothing to answer.
  EXPECT_EQ(decode(codec, bytes({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kWill, kSga})).reply, "");
  EXPECT_TRUE(codec.ours(kEcho));
  EXPECT_TRUE(codec.theirs(kSga));
  // The same again: already so, still nothing.
  EXPECT_EQ(decode(codec, bytes({kIac, kDo, kEcho})).reply, "");
  // Options we do not do are refused, both ways.
  EXPECT_EQ(decode(codec, bytes({kIac, kWill, 31, kIac, kDo, 24})).reply,
            bytes({kIac, kDont, 31, kIac, kWont, 24}));
  // The client turning our echo off is confirmed once.
  EXPECT_EQ(decode(codec, bytes({kIac, kDont, kEcho})).reply, bytes({kIac, kWont, kEcho}));
  EXPECT_FALSE(codec.ours(kEcho));
  EXPECT_EQ(decode(codec, bytes({kIac, kDont, kEcho})).reply, "");
  // A client asking for binary on its own is agreed to.
  TelnetCodec fresh;
  EXPECT_EQ(decode(fresh, bytes({kIac, kWill, kBinary, kIac, kDo, kBinary})).reply,
            bytes({kIac, kDo, kBinary, kIac, kWill, kBinary}));
}

TEST(TelnetCodec, OutgoingFfIsDoubledAndCrCarriesNulUntilBinary) {
  TelnetCodec codec;
  (void)codec.opening();
  const std::string data = bytes({'a', 0xFF, '\r', '\n'});
  std::string out;
  codec.encode(reinterpret_cast<const std::uint8_t *>(data.data()), data.size(), &out);
  EXPECT_EQ(out, bytes({'a', 0xFF, 0xFF, '\r', 0, '\n'}));
  (void)decode(codec, bytes({kIac, kDo, kBinary}));
  out.clear();
  codec.encode(reinterpret_cast<const std::uint8_t *>(data.data()), data.size(), &out);
  EXPECT_EQ(out, bytes({'a', 0xFF, 0xFF, '\r', '\n'}));
}

// Round trip through the relay: what the program sends reaches the
// connection encoded, what the connection sends reaches the program decoded,
// and the program's end ends the relay.
TEST(TelnetRelay, CarriesEveryByteBothWaysAndEndsWithTheProgram) {
  int net[2];
  int plain[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, net), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, plain), 0);
  std::string all;
  for (int i = 0; i < 256 * 40; ++i) {
    all += static_cast<char>(i % 3 == 0 ? 0xFF : i & 0xFF);
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(net[1]);
    ::close(plain[1]);
    TelnetCodec codec(TelnetCodec::Role::server, TelnetCodec::Lines::exact);
    // The caller already agreed to binary both ways.
    std::string data;
    std::string reply;
    codec.decode(reinterpret_cast<const std::uint8_t *>("\xFF\xFD\x00\xFF\xFB\x00"), 6, &data, &reply);
    telnet_relay(codec, net[0], net[0], plain[0]);
    ::_exit(0);
  }
  ::close(net[0]);
  ::close(plain[0]);
  // The program's side sends everything and closes; the caller sends the
  // same doubled, after a negotiation.
  std::string encoded;
  for (const char c : all) {
    encoded += c;
    if (static_cast<unsigned char>(c) == 0xFF) {
      encoded += c;
    }
  }
  encoded.insert(0, bytes({kIac, kWill, 24}));
  ASSERT_EQ(::write(net[1], encoded.data(), encoded.size()), static_cast<ssize_t>(encoded.size()));
  std::string to_program;
  char buf[4096];
  while (to_program.size() < all.size()) {
    const ssize_t n = ::read(plain[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    to_program.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(to_program, all);
  ASSERT_EQ(::write(plain[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
  ::shutdown(plain[1], SHUT_WR);
  std::string to_caller;
  for (;;) {
    const ssize_t n = ::read(net[1], buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    to_caller.append(buf, static_cast<std::size_t>(n));
    if (to_caller.size() >= encoded.size()) {
      break;
    }
  }
  // The refusal of option 24, then the data with 0xFF doubled.
  std::string expected = bytes({kIac, kDont, 24});
  for (const char c : all) {
    expected += c;
    if (static_cast<unsigned char>(c) == 0xFF) {
      expected += c;
    }
  }
  EXPECT_EQ(to_caller, expected);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  ::close(net[1]);
  ::close(plain[1]);
}

}  // namespace
}  // namespace satchel::platform
