// The message-text codec beside the plain transcription its tests keep
// (codec/lzss_reference.h), on the same input in the same run:
//
//   codec_bench [FILE...]
//
// The input is message-like text (lines ended by NUL, quotes, greetings,
// taglines; messages of 300 bytes to 12 KB), and then each FILE given, cut
// into pieces of 30,000 bytes (below the expander's limit). For each input
// both compressors must write the same bytes and both expanders must give
// the text back; a difference stops the bench. Rates are bytes of text per
// second of CPU time; the ratio is the codec's rate over the transcription's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "codec/lzss.h"
#include "codec/lzss_reference.h"

namespace {

using namespace satchel;
using Bytes = std::vector<std::uint8_t>;

Bytes message(std::uint32_t &state, std::size_t length) {
  static const char *kWords[] = {"the",  "door",    "packet", "reply",  "message", "conference", "caller",
                                 "QWK",  "sysop",   "node",   "upload", "offline", "reader",     "mail",
                                 "have", "netmail", "echo",   "and",    "I",       "think",      "you",
                                 "file", "modem",   "baud",   "last",   "night",   "download",   "again"};
  static const char *kTaglines[] = {
      "... Satchel: the mail goes where the caller goes", " * Origin: Harbor Lights BBS (1:234/567)",
      "--- If at first you don't succeed, redial.", "... Backup not found: (A)bort (R)etry (P)anic"};
  const auto below = [&state](std::size_t bound) {
    state = state * 1103515245u + 12345u;
    return static_cast<std::size_t>((state >> 16) % bound);
  };
  Bytes text;
  const auto line = [&text](const std::string &s) {
    text.insert(text.end(), s.begin(), s.end());
    text.push_back('\0');
  };
  line("Hi all,");
  line(" ");
  while (text.size() < length) {
    const bool quoted = below(3) == 0;
    for (std::size_t lines = 1 + below(4); lines > 0; --lines) {
      std::string s = quoted ? "> " : "";
      for (std::size_t words = 4 + below(9); words > 0; --words) {
        s += kWords[below(sizeof kWords / sizeof *kWords)];
        s += words > 1 ? " " : ".";
      }
      line(s);
    }
    line(" ");
  }
  line(kTaglines[below(4)]);
  return text;
}

struct Rates {
  double compress = 0;  // bytes of text per CPU second
  double expand = 0;
};

// Runs `work` over the inputs until at least `budget` CPU seconds have
// passed; bytes of text per CPU second.
template <typename Work>
double rate(const std::vector<Bytes> &texts, double budget, Work work) {
  std::size_t bytes = 0;
  const bench::Stopwatch watch;
  do {
    for (const Bytes &t : texts) {
      work(t);
      bytes += t.size();
    }
  } while (watch.elapsed().cpu < budget);
  return static_cast<double>(bytes) / watch.elapsed().cpu;
}

// Both sides on the same texts; stops when they disagree.
void measure(const char *name, const std::vector<Bytes> &texts) {
  std::vector<std::uint8_t> work(codec::kLzssCompressWork);
  std::vector<Bytes> streams;
  std::size_t text_bytes = 0;
  std::size_t stream_bytes = 0;
  for (const Bytes &t : texts) {
    Bytes s(codec::lzss_compress_bound(static_cast<std::uint16_t>(t.size())));
    s.resize(static_cast<std::size_t>(
        codec::lzss_compress(t.data(), static_cast<std::uint16_t>(t.size()), s.data(), work.data())));
    if (s != codec::reference::ReferenceCompressor().compress(t)) {
      bench::die(std::string(name) + ": the codec's stream differs from the plain transcription's");
    }
    if (codec::reference::ReferenceExpander().expand(s) != t) {
      bench::die(std::string(name) + ": the plain expander does not give the text back");
    }
    Bytes back(static_cast<std::size_t>(codec::kLzssExpandLimit));
    back.resize(static_cast<std::size_t>(
        codec::lzss_expand(s.data(), static_cast<std::uint16_t>(s.size()), back.data(), work.data())));
    if (back != t) {
      bench::die(std::string(name) + ": the codec's expander does not give the text back");
    }
    text_bytes += t.size();
    stream_bytes += s.size();
    streams.push_back(std::move(s));
  }

  std::vector<std::uint8_t> out(static_cast<std::size_t>(codec::kLzssExpandLimit) + 65536);
  const double budget = 0.4;
  Rates ours;
  Rates plain;
  ours.compress = rate(texts, budget, [&](const Bytes &t) {
    codec::lzss_compress(t.data(), static_cast<std::uint16_t>(t.size()), out.data(), work.data());
  });
  plain.compress = rate(texts, budget, [&](const Bytes &t) {
    const Bytes s = codec::reference::ReferenceCompressor().compress(t);
    out[0] = s.empty() ? 0 : s[0];
  });
  // Expansion is counted in bytes of text given back, over the streams.
  std::size_t index = 0;
  ours.expand = rate(texts, budget, [&](const Bytes &) {
    const Bytes &s = streams[index++ % streams.size()];
    codec::lzss_expand(s.data(), static_cast<std::uint16_t>(s.size()), out.data(), work.data());
  });
  index = 0;
  plain.expand = rate(texts, budget, [&](const Bytes &) {
    const Bytes &s = streams[index++ % streams.size()];
    const Bytes t = codec::reference::ReferenceExpander().expand(s);
    out[0] = t.empty() ? 0 : t[0];
  });

  std::printf("codec.%s.bytes %zu\n", name, text_bytes);
  std::printf("codec.%s.stream_ratio %.3f\n", name,
              static_cast<double>(stream_bytes) / static_cast<double>(text_bytes));
  std::printf("codec.%s.compress_mbs %.2f\n", name, ours.compress / 1e6);
  std::printf("codec.%s.compress_plain_mbs %.2f\n", name, plain.compress / 1e6);
  std::printf("codec.%s.compress_ratio %.2f\n", name, ours.compress / plain.compress);
  std::printf("codec.%s.expand_mbs %.2f\n", name, ours.expand / 1e6);
  std::printf("codec.%s.expand_plain_mbs %.2f\n", name, plain.expand / 1e6);
  std::printf("codec.%s.expand_ratio %.2f\n", name, ours.expand / plain.expand);
  std::printf("codec.%s.identical yes\n", name);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<Bytes> texts;
  std::uint32_t state = 2026;
  for (int i = 0; i < 120; ++i) {
    const std::size_t length = 300 + (static_cast<std::size_t>(i) * 7919) % 12000;
    texts.push_back(message(state, length));
  }
  measure("messages", texts);
  for (int a = 1; a < argc; ++a) {
    const Bytes file = bench::read_whole(argv[a]);
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < file.size(); at += 30000) {
      pieces.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + 30000)));
    }
    if (pieces.empty()) {
      continue;
    }
    const std::string name = "file" + std::to_string(a);
    std::printf("codec.%s.path %s\n", name.c_str(), argv[a]);
    measure(name.c_str(), pieces);
  }
  return 0;
}
