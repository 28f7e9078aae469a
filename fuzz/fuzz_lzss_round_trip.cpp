// Arbitrary bytes as a message text: the compressor stays inside a
// destination of exactly the documented bound and its 15,366-byte work area,
// its stream starts with a literal and is byte for byte the one the plain
// transcription (codec/lzss_reference.h) writes, and the expander gives the
// text back
// (texts from 36,864 bytes on come back as the one-space text, followed by
// the rest of the text as far as the limit).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/lzss.h"
#include "codec/lzss_reference.h"
#include "fuzz/fuzz_max_len.h"

using namespace satchel::codec;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  satchel::fuzz::default_max_len(argc, argv, "-max_len=65535");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 65535) {
    return 0;
  }
  const auto length = static_cast<std::uint16_t>(size);
  const std::size_t bound = lzss_compress_bound(length);
  const auto stream = std::make_unique<std::uint8_t[]>(bound);
  const auto compress_work = std::make_unique<std::uint8_t[]>(kLzssCompressWork);
  const std::int32_t stream_length = lzss_compress(data, length, stream.get(), compress_work.get());
  if (stream_length < 2 || static_cast<std::size_t>(stream_length) > bound) {
    std::abort();
  }
  if (size > 0 && (stream[0] & 0x80) == 0) {
    std::abort();
  }
  const reference::Bytes expected =
      reference::ReferenceCompressor().compress(reference::Bytes(data, data + size));
  if (expected.size() != static_cast<std::size_t>(stream_length) ||
      std::memcmp(expected.data(), stream.get(), expected.size()) != 0) {
    std::abort();
  }

  // A stream's length is 16-bit where it is stored, and an incompressible
  // text of more than 58,253 bytes makes a longer one. The expander stops at
  // its limit long before the 65,535th byte of any stream (a byte of text
  // costs at most 9 bits), so it is handed that much of a longer stream.
  const auto expand_length = static_cast<std::uint16_t>(std::min<std::int32_t>(stream_length, 0xFFFF));
  const auto text = std::make_unique<std::uint8_t[]>(kLzssExpandLimit);
  const auto expand_work = std::make_unique<std::uint8_t[]>(kLzssExpandWork);
  const std::int32_t text_length = lzss_expand(stream.get(), expand_length, text.get(), expand_work.get());
  if (size < static_cast<std::size_t>(kLzssExpandLimit)) {
    if (text_length != static_cast<std::int32_t>(size) ||
        (size > 0 && std::memcmp(text.get(), data, size) != 0)) {
      std::abort();
    }
  } else if (text_length != 3 || text[0] != ' ' || text[1] != 0 || text[2] != 0 ||
             std::memcmp(text.get() + 3, data + 3, kLzssExpandLimit - 3) != 0) {
    std::abort();
  }
  return 0;
}
