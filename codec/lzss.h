// The LZSS coding of stored message text. The BBS and every other program
// that reads or writes the message base share this stream, so it is written
// and read bit for bit the same way by all of them:
//
//   literal     flag 1, 8 bits of text
//   reference   flag 0, 10 bits ring position P (1..1023), 4 bits length - 2
//   end marker  flag 0, 10 zero bits; the last byte is filled with 0 bits
//
// Fields go most significant bit first, bits fill bytes from 0x80 down. Both
// sides keep a 1024-byte ring, all 0 at the start, whose position 1 takes the
// first byte of text.
//
// The caller supplies the work area; each call zeroes it and keeps the rest of
// its state (bit buffer, staging counters, totals) in a context on its own
// stack, so calls with separate work areas never disturb one another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace satchel::codec {

// Work area sizes: ring 1024 + input block 4096 + output block 4096, and for
// the compressor its search tree of 1025 nodes of three 16-bit fields.
inline constexpr std::size_t kLzssRingSize = 1024;
inline constexpr std::size_t kLzssBlockSize = 4096;
inline constexpr std::size_t kLzssTreeNodes = 1025;
inline constexpr std::size_t kLzssExpandWork = 9216;
inline constexpr std::size_t kLzssCompressWork = 15366;

// The expander gives up on a text once it reaches this many bytes (nine
// output blocks); the destination of lzss_expand must hold this many bytes.
inline constexpr std::int32_t kLzssExpandLimit = 36864;

// The longest match a reference can carry.
inline constexpr int kLzssMaxMatch = 17;

// One node of the compressor's search tree, indexed by ring position; index
// 1024 is the root holder, whose larger_child names the top node.
struct LzssNode {
  std::int16_t parent;         // 1024 for the top node, 0 when not in the tree
  std::int16_t smaller_child;  // 0 for none
  std::int16_t larger_child;   // 0 for none
};
static_assert(sizeof(LzssNode) == 6);
static_assert(kLzssCompressWork == kLzssRingSize + 2 * kLzssBlockSize + kLzssTreeNodes * sizeof(LzssNode));
static_assert(kLzssExpandWork == kLzssRingSize + 2 * kLzssBlockSize);

// Largest stream lzss_compress writes for a text of `source_length` bytes: a
// text without a single match costs 9 bits a byte, plus the 11-bit end marker.
constexpr std::size_t lzss_compress_bound(std::uint16_t source_length) {
  return (9 * static_cast<std::size_t>(source_length) + 11 + 7) / 8;
}

// Compresses `source_length` bytes of text into `destination`, which must
// hold lzss_compress_bound(source_length) bytes; `work` points to at least
// kLzssCompressWork bytes (any alignment). Returns the stream length.
std::int32_t lzss_compress(const std::uint8_t *source, std::uint16_t source_length, std::uint8_t *destination,
                           void *work);

// Expands a stream of `source_length` bytes into `destination`, which must
// hold kLzssExpandLimit bytes; `work` points to at least kLzssExpandWork bytes
// (any alignment). Returns the text length. A text that reaches
// kLzssExpandLimit bytes becomes the one-line text " \0\0" and 3 is returned;
// a stream without an end marker reads on as 1-bits until it does.
std::int32_t lzss_expand(const std::uint8_t *source, std::uint16_t source_length, std::uint8_t *destination,
                         void *work);

}  // namespace satchel::codec
