// CRC-32 of names and texts, as the BBS keys its user and message indexes:
// reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
// Names are summed exactly as held; "All" and "ALL" differ.
#pragma once

#include <cstddef>
#include <cstdint>

namespace satchel::store {

// CRC of a NUL-terminated text, the NUL not included.
std::uint32_t crc32_string(const char *text);

// CRC of `count` bytes, NUL bytes included.
std::uint32_t crc32_buffer(const void *bytes, std::uint16_t count);
// The same for a buffer of any length.
std::uint32_t crc32_bytes(const void *bytes, std::size_t count);

}  // namespace satchel::store
