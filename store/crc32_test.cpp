#include "store/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
}  // namespace satchel::store
