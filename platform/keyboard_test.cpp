#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace satchel::platform {
namespace {

std::vector<int> decode(std::string_view bytes, bool then_timeout = true) {
  KeyDecoder decoder;
  std::vector<std::uint16_t> words;
  for (const char c : bytes) {
    decoder.feed(static_cast<std::uint8_t>(c), words);
  }
  if (then_timeout) {
    decoder.timeout(words);
  }
  std::vector<int> codes;
  for (const std::uint16_t w : words) {
    codes.push_back(key_code(w));
  }
  return codes;
}

TEST(KeyDecoder, TerminalSequencesBecomeBiosKeyCodes) {
  struct Case {
    const char *bytes;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"\x1b[17~", {320}},           // F6
      {"\x1b[18~", {321}},           // F7
      {"\x1b[20~", {323}},           // F9
      {"\x1b[21~", {324}},           // F10
      {"\x1b[17;2~", {320}},         // Shift-F6 counts as F6
      {"\x1bOP", {315}},             // F1, xterm
      {"\x1b[11~", {315}},           // F1, VT
      {"\x1b[[A", {315}},            // F1, Linux console
      {"\x1b[[E", {319}},            // F5, Linux console
      {"\x1b[15~", {319}},           // F5
      {"\x1b[23~", {256 + 0x85}},    // F11
      {"\x1b[H", {327}},             // Home
      {"\x1b[1~", {327}},            // Home, VT
      {"\x1bOH", {327}},             // Home, application mode
      {"\x1b[F", {335}},             // End
      {"\x1b[A\x1b[B", {328, 336}},  // Up, Down
      {"\x1b[3~", {339}},            // Del
      {"\x1b"
       "d",
       {288}},  // Alt-D
      {"\x1b"
       "D",
       {288}},
      {"\x1b"
       "1",
       {256 + 0x78}},  // Alt-1
      {"a\rB", {'a', 13, 'B'}},
      {"\x7f", {8}},             // the terminal's Backspace
      {"\x03", {3}},             // Ctrl-C is an ordinary key
      {"\xc3\xa9", {0x82}},      // é in UTF-8 is CP437 82h
      {"\xe2\x96\x88", {0xDB}},  // full block
      {"\xe2\x82\xac", {}},      // the euro sign has no CP437 byte
      {"\x1b", {27}},            // a lone Escape, once nothing follows
      {"\x1b\x1b[21~", {27, 324}},
      {"\x1b[99~x", {'x'}},      // unknown key dropped
      {"\x1b[4294967313~", {}},  // 2^32 + 17: no key, not F6 after wrapping
      {"\x1b[9999999999999999~", {}},
      {"\x1b[0000000000000017~", {320}},  // leading zeros: still F6
  };
  for (const Case &c : cases) {
    EXPECT_EQ(decode(c.bytes), c.codes) << "bytes: " << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(KeyDecoder, EscapeWaitsForWhatFollows) {
  KeyDecoder decoder;
  std::vector<std::uint16_t> words;
  decoder.feed(27, words);
  EXPECT_TRUE(decoder.pending());
  EXPECT_TRUE(words.empty());
  decoder.feed('[', words);
  decoder.feed('2', words);
  EXPECT_TRUE(decoder.pending());
  decoder.timeout(words);  // a broken sequence is dropped
  EXPECT_TRUE(words.empty());
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyCodes, WordsAndCodesRoundTrip) {
  for (const int code :
       std::initializer_list<int>{'A', 'z', 13, 8, 27, 0xFE, 288, 315, 320, 321, 323, 324, 327}) {
    EXPECT_EQ(key_code(bios_word(code)), code);
  }
  EXPECT_EQ(bios_word('a'), 0x1E61);
  EXPECT_EQ(bios_word(13), 0x1C0D);
  EXPECT_EQ(bios_word(324), 0x4400);
}

TEST(ScriptedKeys, KeysHeldBackUntilTheirMoment) {
  VirtualClock clock;
  auto keys = std::make_unique<ScriptedKeys>(clock);
  ScriptedKeys *script = keys.get();
  Keyboard keyboard;
  keyboard.set_source(std::move(keys));
  int idles = 0;
  keyboard.idle = [&] {
    ++idles;
    clock.advance_ms(55);
  };
  script->push_at(1000, 321);
  EXPECT_FALSE(keyboard.peek_key(nullptr));
  EXPECT_EQ(key_code(keyboard.read_key()), 321);
  EXPECT_GE(clock.monotonic_ms(), 1000);
  EXPECT_EQ(idles, 19);  // 19 ticks of 55 ms reach 1045 ms
  script->type("ok");
  std::uint16_t word = 0;
  ASSERT_TRUE(keyboard.peek_key(&word));
  EXPECT_EQ(key_code(word), 'o');
  EXPECT_EQ(key_code(keyboard.read_key()), 'o');
  EXPECT_EQ(key_code(keyboard.read_key()), 'k');
  EXPECT_EQ(keyboard.reads(), 3u);
}

TEST(Keyboard, BufferDropsKeysBeyondItsSize) {
  Keyboard keyboard;
  for (std::size_t i = 0; i < Keyboard::kBufferKeys + 10; ++i) {
    keyboard.stuff(bios_word('x'));
  }
  std::size_t n = 0;
  while (keyboard.peek_key(nullptr)) {
    keyboard.read_key();
    ++n;
  }
  EXPECT_EQ(n, Keyboard::kBufferKeys);
}

TEST(TerminalKeys, ReadsAndDecodesWhatTheTerminalSent) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes =
      "\x1b[17~h\x1b"
      "d";
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  TerminalKeys keys(fds[0]);
  std::vector<std::uint16_t> words;
  keys.pump(words);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(key_code(words[0]), 320);
  EXPECT_EQ(key_code(words[1]), 'h');
  EXPECT_EQ(key_code(words[2]), 288);
  EXPECT_EQ(keys.wait_fd(), fds[0]);
  ::close(fds[1]);
  keys.pump(words);  // end of file: the terminal is gone
  EXPECT_TRUE(keys.closed());
  EXPECT_EQ(keys.wait_fd(), -1);
  ::close(fds[0]);
}

}  // namespace
}  // namespace satchel::platform
