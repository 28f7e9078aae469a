#include "store/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace satchel::store {
namespace {

TEST(Crc32, CheckValueAndEmptyInputs) {
  EXPECT_EQ(crc32_string("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_buffer("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_string(""), 0u);
  EXPECT_EQ(crc32_buffer("abc", 0), 0u);
}

TEST(Crc32, BufferCountsTheNulAndCaseMatters) {
  const char *name = "SYSOP";
  EXPECT_NE(crc32_buffer(name, 6), crc32_string(name));
  EXPECT_EQ(crc32_buffer(name, 5), crc32_string(name));
  EXPECT_NE(crc32_string("All"), crc32_string("ALL"));
}

TEST(Crc32, BytesAboveOneTwentySevenAreUnsigned) {
  // A code page 437 letter (0x81) summed as an unsigned byte: the value a
  // signed-char table lookup would get wrong.
  const unsigned char bytes[] = {0x81, 0xFF};
  EXPECT_EQ(crc32_buffer(bytes, 2), crc32_string("\x81\xFF"));
  EXPECT_EQ(crc32_buffer(bytes, 1), 0x48BD5C3Bu);
}

// CRC-32 worked out one bit at a time, with no table: the register takes
// each byte into its low end and shifts right eight times, XORing in the
// reflected polynomial whenever a one falls out.
std::uint32_t bitwise_crc32(const unsigned char *bytes, std::size_t count) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) {
    reg ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 1u) != 0 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
  }
  return ~reg;
}

TEST(Crc32, EveryTableEntryAgreesWithTheBitwiseCrc) {
  // A one-byte CRC looks up table entry (byte XOR 0xFF) once, so the 256
  // single bytes between them check each of the 256 entries; a 256-byte run
  // then reaches every entry from a register that is no longer all ones.
  unsigned char all[256];
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    all[b] = byte;
    EXPECT_EQ(crc32_buffer(&byte, 1), bitwise_crc32(&byte, 1)) << "byte " << b;
  }
  EXPECT_EQ(crc32_buffer(all, 256), bitwise_crc32(all, 256));
  unsigned char descending[256];
  for (int b = 0; b < 256; ++b) {
    descending[b] = static_cast<unsigned char>(255 - b);
  }
  EXPECT_EQ(crc32_buffer(descending, 256), bitwise_crc32(descending, 256));
}

// Buffers of every length up to a few words, at every alignment, with bytes
// that exercise every table.
TEST(Crc32, BuffersOfAnyLengthAndAlignmentAgreeWithTheBitwiseCrc) {
  std::vector<unsigned char> bytes(64 + 8);
  std::uint32_t state = 20261216u;
  for (unsigned char &b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 23);
  }
  for (std::size_t at = 0; at < 8; ++at) {
    for (std::size_t n = 0; n <= 64; ++n) {
      EXPECT_EQ(crc32_buffer(bytes.data() + at, static_cast<std::uint16_t>(n)),
                bitwise_crc32(bytes.data() + at, n))
          << "at " << at << ", " << n << " bytes";
    }
  }
}

TEST(Crc32, CallersNamesAsAnotherImplementationSumsThem) {
  // Values from an independent CRC-32 implementation (the zlib routine);
  // the names are the USERS.IDX keys of callers, code page 437 letters
  // included.
  const struct {
    const char *name;
    std::uint32_t crc;
  } names[] = {
      {"JOHN SMITH", 0x4D8F33C5u},
      {"SYSOP", 0x7DE490F9u},
      {"All", 0x0355373Du},
      {"\x8eRIK \x99STER", 0x56E02D9Eu},
      {"Anne-Marie O'Brien", 0x81E0ED26u},
  };
  for (const auto &n : names) {
    EXPECT_EQ(crc32_string(n.name), n.crc) << n.name;
    EXPECT_EQ(crc32_string(n.name),
              bitwise_crc32(reinterpret_cast<const unsigned char *>(n.name), std::strlen(n.name)))
        << n.name;
  }
}

}  // namespace
}  // namespace satchel::store
