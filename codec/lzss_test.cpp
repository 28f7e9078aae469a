#include "codec/lzss.h"
#include "codec/lzss_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace satchel::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using reference::BitWriter;
using reference::ReferenceCompressor;

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// ---- Helpers -----------------------------------------------------------------

Bytes compress(const Bytes &text) {
  std::vector<std::uint8_t> work(kLzssCompressWork);
  Bytes stream(lzss_compress_bound(static_cast<std::uint16_t>(text.size())));
  const std::int32_t length =
      lzss_compress(text.data(), static_cast<std::uint16_t>(text.size()), stream.data(), work.data());
  EXPECT_GE(length, 0);
  EXPECT_LE(static_cast<std::size_t>(length), stream.size());
  stream.resize(static_cast<std::size_t>(length));
  return stream;
}

// Expands into a destination of exactly the documented size, so that the
// sanitizer build catches a write past it. Returns the full destination.
Bytes expand_into_limit(const Bytes &stream, std::int32_t &length) {
  std::vector<std::uint8_t> work(kLzssExpandWork);
  Bytes text(static_cast<std::size_t>(kLzssExpandLimit));
  length = lzss_expand(stream.data(), static_cast<std::uint16_t>(stream.size()), text.data(), work.data());
  return text;
}

Bytes expand(const Bytes &stream) {
  std::int32_t length = 0;
  Bytes text = expand_into_limit(stream, length);
  EXPECT_GE(length, 0);
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  return text;
}

// One item of a stream, as a reader sees it.
struct Item {
  bool literal = false;
  unsigned value = 0;     // the byte of a literal
  unsigned position = 0;  // ring position of a reference
  unsigned length = 0;    // bytes copied by a reference
};

// Splits a complete stream into its items, stopping at the end marker.
std::vector<Item> parse(const Bytes &stream) {
  std::size_t bit = 0;
  const auto take = [&](int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i, ++bit) {
      EXPECT_LT(bit / 8, stream.size()) << "stream ran out before its end marker";
      const unsigned byte = bit / 8 < stream.size() ? stream[bit / 8] : 0xFFu;
      value = (value << 1) | ((byte >> (7 - bit % 8)) & 1u);
    }
    return value;
  };
  std::vector<Item> items;
  for (;;) {
    Item item;
    if (take(1) == 1) {
      item.literal = true;
      item.value = take(8);
    } else {
      item.position = take(10);
      if (item.position == 0) {
        break;
      }
      item.length = take(4) + 2;
    }
    items.push_back(item);
  }
  EXPECT_EQ((bit + 7) / 8, stream.size()) << "bytes follow the end marker";
  return items;
}

// A small fixed generator, so that every build and machine sees the same
// texts (the library's distributions are not portable).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 16);
  }
  std::uint32_t below(std::uint32_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// Message text as the door stores it: lines ended by NUL, with quoted
// replies, greetings, signatures and a tagline or two.
Bytes message_text(std::size_t length, std::uint64_t seed) {
  static const std::array<const char *, 24> kWords = {
      "the",     "door", "packet", "reply",   "message", "conference", "caller", "QWK",
      "sysop",   "node", "upload", "offline", "reader",  "mail",       "thanks", "for",
      "netmail", "echo", "and",    "I",       "think",   "you",        "file",   "modem"};
  static const std::array<const char *, 4> kTaglines = {
      "... Satchel: the mail goes where the caller goes", " * Origin: Harbor Lights BBS (1:234/567)",
      "--- If at first you don't succeed, redial.", "... Backup not found: (A)bort (R)etry (P)anic"};
  Random random(seed);
  Bytes text;
  std::string line;
  while (text.size() < length) {
    line.clear();
    switch (random.below(8)) {
      case 0: line = kTaglines[random.below(static_cast<std::uint32_t>(kTaglines.size()))]; break;
      case 1:
      case 2: line = "> "; [[fallthrough]];
      default:
        for (std::uint32_t words = 3 + random.below(10); words > 0; --words) {
          line += kWords[random.below(static_cast<std::uint32_t>(kWords.size()))];
          line += words > 1 ? " " : ".";
        }
    }
    text.insert(text.end(), line.begin(), line.end());
    text.push_back('\0');
  }
  text.resize(length);
  return text;
}

// Text over a small alphabet with short and long echoes of what came
// before: much matching, deep trees, every tree operation.
Bytes echoing_text(std::size_t length, std::uint64_t seed, std::uint32_t alphabet) {
  Random random(seed);
  Bytes text(length);
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 20 && random.below(4) != 0) {
      const std::size_t back = 1 + random.below(static_cast<std::uint32_t>(std::min<std::size_t>(i, 1500)));
      text[i] = text[i - back];
    } else {
      text[i] = static_cast<std::uint8_t>('a' + random.below(alphabet));
    }
  }
  return text;
}

Bytes random_bytes(std::size_t length, std::uint64_t seed) {
  Random random(seed);
  Bytes text(length);
  for (auto &byte : text) {
    byte = static_cast<std::uint8_t>(random.next());
  }
  return text;
}

std::uint32_t crc32(const Bytes &bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

// ---- Fixed streams ------------------------------------------------------------

struct FixedCase {
  const char *text;
  Bytes stream;
};

TEST(LzssCompress, KnownStreams) {
  const FixedCase cases[] = {
      {"", {0x00, 0x00}},
      {"a", {0xB0, 0x80, 0x00}},
      // literal, then a run through position 1 by overlap (length 4)
      {"aaaaa", {0xB0, 0x80, 0x12, 0x00, 0x00}},
      // three literals, then position 1 with length 6
      {"abcabcabc", {0xB0, 0xD8, 0xAC, 0x60, 0x05, 0x00, 0x00}},
  };
  for (const FixedCase &c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes stream = compress(bytes_of(c.text));
    EXPECT_EQ(stream, c.stream);
    EXPECT_EQ(expand(stream), bytes_of(c.text));
  }
}

TEST(LzssCompress, FirstItemIsAlwaysALiteral) {
  const Bytes texts[] = {bytes_of("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), Bytes(300, 0),
                         message_text(2000, 3), random_bytes(100, 4)};
  for (const Bytes &text : texts) {
    const std::vector<Item> items = parse(compress(text));
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items.front().literal);
    EXPECT_EQ(items.front().value, text.front());
  }
}

TEST(LzssCompress, TextWithoutMatchesCostsNineBitsAByte) {
  Bytes text(256);
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<std::uint8_t>(i);
  }
  const Bytes stream = compress(text);
  EXPECT_EQ(stream.size(), lzss_compress_bound(256));
  EXPECT_EQ(expand(stream), text);
}

TEST(LzssCompress, FullLengthMatchTakesTheOlderPositionsPlace) {
  // The same 17 bytes three times. The second copy meets the first at full
  // length and takes its place in the tree, so the third is told to copy the
  // second (at 1 + 17 + 3), not the first, which left the tree.
  const std::string seventeen = "QWK-packet-ready!";
  const std::string text = seventeen + "xyz" + seventeen + "uvw" + seventeen;
  const std::vector<Item> items = parse(compress(bytes_of(text)));
  std::vector<Item> references;
  std::copy_if(items.begin(), items.end(), std::back_inserter(references),
               [](const Item &item) { return !item.literal; });
  ASSERT_EQ(references.size(), 2u);
  EXPECT_EQ(references[0].position, 1u);
  EXPECT_EQ(references[0].length, 17u);
  EXPECT_EQ(references[1].position, 21u);
  EXPECT_EQ(references[1].length, 17u);
  EXPECT_EQ(expand(compress(bytes_of(text))), bytes_of(text));
}

TEST(LzssCompress, MatchRunningIntoStaleRingBytesIsCutAtTheTextEnd) {
  // "ab" and 20 zero bytes, then "ab" again: the last two bytes match
  // position 1 for all 17 bytes, since the ring beyond the text still holds
  // zeros, but only two bytes of text remain.
  Bytes text = bytes_of("ab");
  text.insert(text.end(), 20, 0);
  text.push_back('a');
  text.push_back('b');
  const std::vector<Item> items = parse(compress(text));
  ASSERT_FALSE(items.empty());
  EXPECT_FALSE(items.back().literal);
  EXPECT_EQ(items.back().position, 1u);
  EXPECT_EQ(items.back().length, 2u);
  EXPECT_EQ(expand(compress(text)), text);
}

// ---- Expansion limits and damaged streams ----------------------------------------

void expect_one_space_text(const Bytes &destination, std::int32_t length) {
  EXPECT_EQ(length, 3);
  EXPECT_EQ(destination[0], ' ');
  EXPECT_EQ(destination[1], 0);
  EXPECT_EQ(destination[2], 0);
}

TEST(LzssExpand, TextsBelowTheLimitExpandInFull) {
  for (const std::size_t length :
       {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{32768}, std::size_t{36863}}) {
    SCOPED_TRACE(length);
    const Bytes text = message_text(length, length);
    EXPECT_EQ(expand(compress(text)), text);
  }
}

TEST(LzssExpand, TextsAtOrAboveTheLimitBecomeOneSpace) {
  for (const std::size_t length : {std::size_t{36864}, std::size_t{36865}, std::size_t{65535}}) {
    SCOPED_TRACE(length);
    const Bytes text = message_text(length, 7);
    std::int32_t result = 0;
    const Bytes destination = expand_into_limit(compress(text), result);
    expect_one_space_text(destination, result);
    // Everything after the front is the text as far as the limit.
    EXPECT_TRUE(std::equal(destination.begin() + 3, destination.end(), text.begin() + 3));
  }
}

TEST(LzssExpand, EmptyStreamReadsAsLiteralsOf255) {
  std::int32_t result = 0;
  const Bytes destination = expand_into_limit(Bytes{}, result);
  expect_one_space_text(destination, result);
  EXPECT_TRUE(std::all_of(destination.begin() + 3, destination.end(),
                          [](std::uint8_t byte) { return byte == 0xFF; }));
}

TEST(LzssExpand, StreamCutShortReadsOnAsOneBits) {
  // B0 80 is the literal 'a' and seven 0 bits. Read on: a 0 flag, position
  // 000000 followed by four 1-bits from past the end (15), length 1111 + 2
  // (17 zero bytes from the untouched ring), then literals of 255 only.
  std::int32_t result = 0;
  const Bytes destination = expand_into_limit(Bytes{0xB0, 0x80}, result);
  expect_one_space_text(destination, result);
  EXPECT_TRUE(std::all_of(destination.begin() + 3, destination.begin() + 18,
                          [](std::uint8_t byte) { return byte == 0; }));
  EXPECT_TRUE(std::all_of(destination.begin() + 18, destination.end(),
                          [](std::uint8_t byte) { return byte == 0xFF; }));
}

TEST(LzssExpand, BytesAfterTheEndMarkerAreNeverRead) {
  BitWriter stream;
  for (const char c : std::string("hello")) {
    stream.literal(static_cast<std::uint8_t>(c));
  }
  stream.reference(4, 3);  // "lo" from position 4, then the "l" it has just written
  stream.end();
  Bytes padded = stream.bytes();
  padded.insert(padded.end(), {0xFF, 0xFF, 0x80, 0x12});
  EXPECT_EQ(expand(stream.bytes()), bytes_of("hellolol"));
  EXPECT_EQ(expand(padded), bytes_of("hellolol"));
}

TEST(LzssExpand, ReferencesCopyByteByByteThroughTheRingWrap) {
  // 1030 literals carry the ring round once; a reference to position 1020
  // then copies across the wrap (1020..1023, 0, 1, ...).
  BitWriter stream;
  Bytes text;
  for (int i = 0; i < 1030; ++i) {
    const auto byte = static_cast<std::uint8_t>(i * 7);
    stream.literal(byte);
    text.push_back(byte);
  }
  stream.reference(1020, 17);
  stream.end();
  // Text byte k sits at ring position (k + 1) mod 1024; the copy starts at
  // the byte of position 1020 as it stands when the copy reads it.
  std::array<std::uint8_t, 1024> ring{};
  for (std::size_t k = 0; k < text.size(); ++k) {
    ring[(k + 1) % 1024] = text[k];
  }
  std::size_t current = (text.size() + 1) % 1024;
  for (std::size_t k = 0; k < 17; ++k) {
    const std::uint8_t byte = ring[(1020 + k) % 1024];
    text.push_back(byte);
    ring[current] = byte;
    current = (current + 1) % 1024;
  }
  EXPECT_EQ(expand(stream.bytes()), text);
}

// ---- Round trips and the reference model ------------------------------------------

struct Sample {
  std::string name;
  Bytes text;
};

std::vector<Sample> varied_texts() {
  std::vector<Sample> samples;
  Bytes all_bytes;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) {
      all_bytes.push_back(static_cast<std::uint8_t>((b * (round + 1)) & 0xFF));
    }
  }
  samples.push_back({"every byte value", all_bytes});
  samples.push_back({"long run", Bytes(30000, 'x')});
  samples.push_back({"runs of NUL and spaces", [] {
                       Bytes t;
                       for (int i = 0; i < 200; ++i) {
                         t.insert(t.end(), static_cast<std::size_t>(i % 37 + 1), 0);
                         t.insert(t.end(), static_cast<std::size_t>(i % 23 + 1), ' ');
                       }
                       return t;
                     }()});
  samples.push_back({"message 1 KB", message_text(1024, 11)});
  samples.push_back({"message 30 KB", message_text(30000, 12)});
  samples.push_back({"message 36863", message_text(36863, 13)});
  samples.push_back({"random bytes", random_bytes(20000, 14)});
  samples.push_back({"echoes, 2 letters", echoing_text(25000, 15, 2)});
  samples.push_back({"echoes, 5 letters", echoing_text(36000, 16, 5)});
  samples.push_back({"single byte", Bytes{0xFF}});
  samples.push_back({"seventeen", Bytes(17, 'z')});
  samples.push_back({"eighteen", Bytes(18, 'z')});
  return samples;
}

TEST(LzssRoundTrip, VariedTextsExpandToThemselves) {
  for (const Sample &sample : varied_texts()) {
    SCOPED_TRACE(sample.name);
    const Bytes stream = compress(sample.text);
    EXPECT_LE(stream.size(), lzss_compress_bound(static_cast<std::uint16_t>(sample.text.size())));
    EXPECT_EQ(expand(stream), sample.text);
    EXPECT_EQ(stream, ReferenceCompressor().compress(sample.text));
  }
}

TEST(LzssRoundTrip, AgreesWithTheReferenceModelOnManyTexts) {
  Random random(2024);
  for (int round = 0; round < 120; ++round) {
    const auto length = static_cast<std::size_t>(random.below(round % 10 == 0 ? 65536 : 12000));
    const std::uint64_t seed = random.next();
    Bytes text;
    switch (round % 3) {
      case 0: text = message_text(length, seed); break;
      case 1: text = echoing_text(length, seed, 1 + random.below(6)); break;
      default:
        text = random_bytes(length, seed);
        for (std::size_t i = 0; i < text.size(); ++i) {  // sprinkle repeats
          if (i > 30 && (text[i] & 1u) != 0) {
            text[i] = text[i - 1 - text[i] % 30];
          }
        }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", length " << length);
    const Bytes stream = compress(text);
    ASSERT_EQ(stream, ReferenceCompressor().compress(text));
    if (text.size() < static_cast<std::size_t>(kLzssExpandLimit)) {
      ASSERT_EQ(expand(stream), text);
    }
    // The plain expander reads the stream to the same text, or to the same
    // one-space text once the limit is reached.
    std::int32_t length_out = 0;
    Bytes expanded = expand_into_limit(stream, length_out);
    expanded.resize(static_cast<std::size_t>(length_out));
    ASSERT_EQ(reference::ReferenceExpander().expand(stream), expanded);
  }
}

// Streams no compressor writes (cut short, or none at all) read the same
// through the plain expander as through the codec's.
TEST(LzssExpand, AgreesWithThePlainExpanderOnBrokenStreams) {
  Random random(77);
  for (int round = 0; round < 40; ++round) {
    Bytes stream = random_bytes(random.below(3000), random.next());
    SCOPED_TRACE(::testing::Message() << "round " << round << ", length " << stream.size());
    std::int32_t length = 0;
    Bytes expanded = expand_into_limit(stream, length);
    expanded.resize(static_cast<std::size_t>(length));
    ASSERT_EQ(reference::ReferenceExpander().expand(stream), expanded);
  }
}

// Texts that carry the ring round many times, whose streams depend on the
// writes that empty links make into node 0 and on what removing ring
// position 0 then does. The stream bytes are pinned: the codec agrees with
// the reference model on them, and the model's shortcut variant does not.
// Between them they tell apart a codec that leaves out any one of the three
// writes (contraction with no child, replacement lacking its smaller or its
// larger child).
struct Golden {
  const char *name;
  Bytes text;
  std::size_t stream_length;
  std::uint32_t stream_crc;
};

// With SATCHEL_FUZZ_SEEDS naming a directory, the golden texts and their
// streams are also written there, one file each, as the fuzz targets' seed
// corpus: long texts that wrap the ring and run past the expander's limit,
// which the fuzzers would not reach from nothing in a short run.
void write_fuzz_seed(const char *name, const char *kind, const Bytes &bytes) {
  const char *dir = std::getenv("SATCHEL_FUZZ_SEEDS");
  if (dir == nullptr || *dir == '\0') {
    return;
  }
  std::string file = std::string(dir) + "/golden-" + kind + "-";
  for (const char *c = name; *c != '\0'; ++c) {
    file += (std::isalnum(static_cast<unsigned char>(*c)) != 0) ? *c : '_';
  }
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << file;
}

TEST(LzssGolden, StreamsOfTextsThatWrapTheRingAreFixed) {
  const Golden goldens[] = {
      {"echoes, 2 letters, 36000", echoing_text(36000, 9, 2), 6586, 0x466ECCD0u},
      {"echoes, 4 letters, 65535", echoing_text(65535, 4, 4), 25021, 0xB2606C55u},
      {"message, 30000, seed 10", message_text(30000, 10), 9547, 0xD0BCDACEu},
      {"message, 30000, seed 30", message_text(30000, 30), 9297, 0x9D711163u},
  };
  for (const Golden &golden : goldens) {
    SCOPED_TRACE(golden.name);
    const Bytes stream = compress(golden.text);
    EXPECT_EQ(stream.size(), golden.stream_length);
    EXPECT_EQ(crc32(stream), golden.stream_crc);
    EXPECT_EQ(stream, ReferenceCompressor().compress(golden.text));
    EXPECT_NE(stream, ReferenceCompressor(false).compress(golden.text));
    if (golden.text.size() < static_cast<std::size_t>(kLzssExpandLimit)) {
      EXPECT_EQ(expand(stream), golden.text);
    }
    write_fuzz_seed(golden.name, "text", golden.text);
    write_fuzz_seed(golden.name, "stream", stream);
  }
}

// ---- Work area ------------------------------------------------------------------

TEST(LzssWork, ResultDoesNotDependOnTheWorkAreasContentsOrAlignment) {
  const Bytes text = message_text(9000, 21);
  const Bytes expected = compress(text);

  std::vector<std::uint8_t> work(kLzssCompressWork + 1, 0xA5);
  Bytes stream(lzss_compress_bound(static_cast<std::uint16_t>(text.size())));
  const std::int32_t length =
      lzss_compress(text.data(), static_cast<std::uint16_t>(text.size()), stream.data(), work.data() + 1);
  stream.resize(static_cast<std::size_t>(length));
  EXPECT_EQ(stream, expected);

  std::vector<std::uint8_t> expand_work(kLzssExpandWork + 1, 0x5A);
  Bytes back(static_cast<std::size_t>(kLzssExpandLimit));
  const std::int32_t text_length = lzss_expand(stream.data(), static_cast<std::uint16_t>(stream.size()),
                                               back.data(), expand_work.data() + 1);
  back.resize(static_cast<std::size_t>(text_length));
  EXPECT_EQ(back, text);
}

TEST(LzssWork, CallsWithTheirOwnWorkAreasDoNotDisturbEachOther) {
  std::vector<Bytes> texts;
  std::vector<Bytes> expected;
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    texts.push_back(echoing_text(30000, 100 + seed, 4));
    expected.push_back(ReferenceCompressor().compress(texts.back()));
  }
  std::vector<Bytes> streams(texts.size());
  std::vector<Bytes> round_trips(texts.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int repeat = 0; repeat < 3; ++repeat) {
        streams[i] = compress(texts[i]);
        round_trips[i] = expand(streams[i]);
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(streams[i], expected[i]);
    EXPECT_EQ(round_trips[i], texts[i]);
  }
}

}  // namespace
}  // namespace satchel::codec
