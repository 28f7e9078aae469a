// Arbitrary bytes as a stored message body: whatever the stream holds, the
// expander stays inside its 36,864-byte destination and 9,216-byte work area
// (both allocated at exactly that size, so AddressSanitizer sees any byte
// beyond) and returns a length within the destination. The text it gives,
// stored again, reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/lzss.h"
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
  const auto text = std::make_unique<std::uint8_t[]>(kLzssExpandLimit);
  const auto expand_work = std::make_unique<std::uint8_t[]>(kLzssExpandWork);
  const std::int32_t length =
      lzss_expand(data, static_cast<std::uint16_t>(size), text.get(), expand_work.get());
  if (length < 0 || length >= kLzssExpandLimit) {
    std::abort();
  }

  const auto text_length = static_cast<std::uint16_t>(length);
  const auto stream = std::make_unique<std::uint8_t[]>(lzss_compress_bound(text_length));
  const auto compress_work = std::make_unique<std::uint8_t[]>(kLzssCompressWork);
  const std::int32_t stream_length =
      lzss_compress(text.get(), text_length, stream.get(), compress_work.get());
  const auto again = std::make_unique<std::uint8_t[]>(kLzssExpandLimit);
  const std::int32_t again_length =
      lzss_expand(stream.get(), static_cast<std::uint16_t>(stream_length), again.get(), expand_work.get());
  if (again_length != length || std::memcmp(again.get(), text.get(), text_length) != 0) {
    std::abort();
  }
  return 0;
}
