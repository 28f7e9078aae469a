// The name CRC-32 computed bit by bit (reflected polynomial 0xEDB88320,
// initial value and final XOR all ones), independently of the store's
// table-driven one, so that tests of the duplicate files can say what a
// text's CRC must be without asking the code they test.
#pragma once

#include <cstdint>
#include <string>

namespace satchel::testkit {

inline std::uint32_t reference_crc(const std::string &bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace satchel::testkit
