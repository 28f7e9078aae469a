// Throughput of the message-text codec on text shaped like stored mail:
// lines ended by NUL, quoted replies, greetings and taglines. Rates are bytes
// of text per second in both directions; "ratio" is stream size over text.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/lzss.h"

namespace {

using satchel::codec::kLzssCompressWork;
using satchel::codec::kLzssExpandLimit;
using satchel::codec::lzss_compress;
using satchel::codec::lzss_compress_bound;
using satchel::codec::lzss_expand;

// Builds a repeatable sample text of exactly `length` bytes, which both benchmarks make before
// their timed loops so that neither times the generation. Whole messages are appended until the
// size is reached, then the tail is cut off.
std::vector<std::uint8_t> message_text(std::size_t length) {
  static const std::array<const char *, 28> kWords = {
      "the",  "door",    "packet", "reply",  "message", "conference", "caller",
      "QWK",  "sysop",   "node",   "upload", "offline", "reader",     "mail",
      "have", "netmail", "echo",   "and",    "I",       "think",      "you",
      "file", "modem",   "baud",   "last",   "night",   "download",   "again"};
  static const std::array<const char *, 4> kTaglines = {
      "... Satchel: the mail goes where the caller goes",
      " * Origin: Harbor Lights BBS (1:234/567)",
      "--- If at first you don't succeed, redial.",
      "... Backup not found: (A)bort (R)etry (P)anic"};
  // The seed is fixed and local, so equal lengths give identical text in every run and in both
  // benchmarks, which keeps their rates comparable.
  std::uint32_t state = 12345;
  const auto below = [&state](std::size_t bound) {
    state = state * 1103515245u + 12345u;
    // The upper half of the state is used because the low bits of a generator modulo 2^32 repeat
    // after short periods. The result lies in 0 to bound - 1, so bound must not be 0.
    return static_cast<std::size_t>((state >> 16) % bound);
  };
  std::vector<std::uint8_t> text;
  const auto line = [&text](const std::string &s) {
    text.insert(text.end(), s.begin(), s.end());
    text.push_back('\0');
  };
  while (text.size() < length) {
    line("Hi all,");
    line("");
    for (std::size_t paragraph = 0; paragraph < 3; ++paragraph) {
      const bool quoted = below(2) == 0;
      for (std::size_t lines = 1 + below(4); lines > 0; --lines) {
        std::string s = quoted ? "> " : "";
        // Draws 4 to 12 words; the countdown reaches 1 at the last word, which gets the full stop
        // instead of a blank.
        for (std::size_t words = 4 + below(9); words > 0; --words) {
          s += kWords[below(kWords.size())];
          s += words > 1 ? " " : ".";
        }
        line(s);
      }
      line("");
    }
    line(kTaglines[below(kTaglines.size())]);
    line("");
  }
  // The cut can fall inside a line, so the text need not end with NUL.
  text.resize(length);
  return text;
}

void BM_LzssCompress(benchmark::State &state) {
  const auto text = message_text(static_cast<std::size_t>(state.range(0)));
  const auto length = static_cast<std::uint16_t>(text.size());
  std::vector<std::uint8_t> stream(lzss_compress_bound(length));
  std::vector<std::uint8_t> work(kLzssCompressWork);
  std::int32_t stream_length = 0;
  for (auto _ : state) {
    stream_length = lzss_compress(text.data(), length, stream.data(), work.data());
    // Keeps the optimizer from dropping the call as unused; the clobber below does the same for
    // the bytes written to the stream.
    benchmark::DoNotOptimize(stream_length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["ratio"] = static_cast<double>(stream_length) / static_cast<double>(text.size());
}

void BM_LzssExpand(benchmark::State &state) {
  const auto text = message_text(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> stream(lzss_compress_bound(static_cast<std::uint16_t>(text.size())));
  std::vector<std::uint8_t> work(kLzssCompressWork);
  // Shrinks the buffer from its bound to the length the compressor returned, because stream.size()
  // is the input length given to the expander.
  stream.resize(static_cast<std::size_t>(lzss_compress(
      text.data(), static_cast<std::uint16_t>(text.size()), stream.data(), work.data())));
  std::vector<std::uint8_t> destination(static_cast<std::size_t>(kLzssExpandLimit));
  std::int32_t text_length = 0;
  for (auto _ : state) {
    text_length = lzss_expand(stream.data(), static_cast<std::uint16_t>(stream.size()),
                              destination.data(), work.data());
    benchmark::DoNotOptimize(text_length);
    benchmark::ClobberMemory();
  }
  // Checked once after timing, on the last pass; it compares lengths only, not contents.
  if (static_cast<std::size_t>(text_length) != text.size()) {
    state.SkipWithError("expanded text differs in length");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// Text sizes of 1,024, 8,192 and 30,720 bytes. Any size added must stay within 65,535, or the
// casts to 16 bits would wrap the length.
BENCHMARK(BM_LzssCompress)->Arg(1024)->Arg(8 * 1024)->Arg(30 * 1024);
BENCHMARK(BM_LzssExpand)->Arg(1024)->Arg(8 * 1024)->Arg(30 * 1024);

}  // namespace
