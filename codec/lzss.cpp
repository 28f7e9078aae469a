#include "codec/lzss.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace satchel::codec {
namespace {

// Layout of the work area. The tree comes last so that the expander's area is
// a prefix of the compressor's.
constexpr std::size_t kRingOffset = 0;
constexpr std::size_t kInputOffset = kRingOffset + kLzssRingSize;
constexpr std::size_t kOutputOffset = kInputOffset + kLzssBlockSize;
constexpr std::size_t kTreeOffset = kOutputOffset + kLzssBlockSize;

constexpr unsigned kRingMask = kLzssRingSize - 1;
constexpr int kRootHolder = 1024;
constexpr int kPositionBits = 10;
constexpr int kLengthBits = 4;
constexpr int kMinMatch = 2;

// Where one call stands: its share of the work area, the source and
// destination, the bit buffer and the staging counters. Each call has its own.
struct Context {
  std::uint8_t *ring = nullptr;
  std::uint8_t *input_block = nullptr;
  std::uint8_t *output_block = nullptr;

  const std::uint8_t *source = nullptr;
  std::size_t source_left = 0;  // bytes not yet taken into the input block
  std::size_t input_length = 0; // bytes in the input block
  std::size_t input_next = 0;   // next byte of the input block

  std::uint8_t *destination = nullptr;
  std::int32_t total = 0;       // bytes copied to the destination so far
  std::size_t output_length = 0;

  // Compressor: bits not yet making a whole byte, and how many.
  unsigned bit_buffer = 0;
  unsigned bits_waiting = 0;
};

void open_context(Context &context, void *work, std::size_t work_size,
                  const std::uint8_t *source, std::uint16_t source_length,
                  std::uint8_t *destination) {
  auto *area = static_cast<std::uint8_t *>(work);
  std::memset(area, 0, work_size);
  context.ring = area + kRingOffset;
  context.input_block = area + kInputOffset;
  context.output_block = area + kOutputOffset;
  context.source = source;
  context.source_left = source_length;
  context.destination = destination;
}

// Takes the next source byte through the input block; false when the source
// is used up.
bool take_byte(Context &context, std::uint8_t &byte) {
  if (context.input_next == context.input_length) {
    if (context.source_left == 0) {
      return false;
    }
    const std::size_t count =
        context.source_left < kLzssBlockSize ? context.source_left : kLzssBlockSize;
    std::memcpy(context.input_block, context.source, count);
    context.source += count;
    context.source_left -= count;
    context.input_length = count;
    context.input_next = 0;
  }
  byte = context.input_block[context.input_next++];
  return true;
}

// Copies the output block to the destination; the total grows by whole
// blocks, and once more by the remainder at the end.
void flush_output(Context &context) {
  std::memcpy(context.destination + context.total, context.output_block, context.output_length);
  context.total += static_cast<std::int32_t>(context.output_length);
  context.output_length = 0;
}

void put_byte(Context &context, std::uint8_t byte) {
  context.output_block[context.output_length++] = byte;
  if (context.output_length == kLzssBlockSize) {
    flush_output(context);
  }
}

// ---- Compressor -----------------------------------------------------------

enum class Field : std::size_t {
  parent = offsetof(LzssNode, parent),
  smaller_child = offsetof(LzssNode, smaller_child),
  larger_child = offsetof(LzssNode, larger_child),
};

// The search tree. It is worked on in a table of the compressor's own, whose
// links the compiler knows apart from the ring's bytes, and left in the
// caller's work area (which may sit at any alignment) when the text is done.
class Tree {
public:
  [[nodiscard]] int get(int node, Field field) const { return links_[index(node, field)]; }
  void set(int node, Field field, int value) { links_[index(node, field)] = static_cast<std::int16_t>(value); }
  void store_in(std::uint8_t *nodes) const { std::memcpy(nodes, links_, sizeof links_); }

private:
  static std::size_t index(int node, Field field) {
    return static_cast<std::size_t>(node) * 3 + static_cast<std::size_t>(field) / sizeof(std::int16_t);
  }
  std::int16_t links_[kLzssTreeNodes * 3] = {};
};
static_assert(sizeof(std::int16_t[kLzssTreeNodes * 3]) == kLzssTreeNodes * sizeof(LzssNode));

// Every value a link can hold is a ring position or the root holder, so the
// tree never reaches outside its 1025 nodes, whatever shape it takes.

// Contract old with new (new is a child of old, possibly 0). With new = 0 the
// first write lands in node 0's parent field; that is part of the stream's
// behaviour (see remove_node) and is kept.
void contract(Tree &tree, int old_node, int new_node) {
  tree.set(new_node, Field::parent, tree.get(old_node, Field::parent));
  const int holder = tree.get(old_node, Field::parent);
  if (tree.get(holder, Field::larger_child) == old_node) {
    tree.set(holder, Field::larger_child, new_node);
  } else {
    tree.set(holder, Field::smaller_child, new_node);
  }
  tree.set(old_node, Field::parent, 0);
}

// Replace old by new: new takes old's place, parent and children. A missing
// child again hands node 0 a parent.
void replace(Tree &tree, int old_node, int new_node) {
  const int holder = tree.get(old_node, Field::parent);
  if (tree.get(holder, Field::smaller_child) == old_node) {
    tree.set(holder, Field::smaller_child, new_node);
  } else {
    tree.set(holder, Field::larger_child, new_node);
  }
  tree.set(new_node, Field::parent, tree.get(old_node, Field::parent));
  tree.set(new_node, Field::smaller_child, tree.get(old_node, Field::smaller_child));
  tree.set(new_node, Field::larger_child, tree.get(old_node, Field::larger_child));
  tree.set(tree.get(new_node, Field::smaller_child), Field::parent, new_node);
  tree.set(tree.get(new_node, Field::larger_child), Field::parent, new_node);
  tree.set(old_node, Field::parent, 0);
}

// Takes a position out of the tree before its ring byte is replaced. Position
// 0 is never a member, but it goes through the same steps once per trip round
// the ring and so acts on whatever node its parent field was last handed:
// the other programs writing this stream do the same, and their output
// depends on it.
void remove_node(Tree &tree, int position) {
  if (tree.get(position, Field::parent) == 0) {
    return;
  }
  if (tree.get(position, Field::larger_child) == 0) {
    contract(tree, position, tree.get(position, Field::smaller_child));
  } else if (tree.get(position, Field::smaller_child) == 0) {
    contract(tree, position, tree.get(position, Field::larger_child));
  } else {
    int greatest = tree.get(position, Field::smaller_child);
    while (tree.get(greatest, Field::larger_child) != 0) {
      greatest = tree.get(greatest, Field::larger_child);
    }
    remove_node(tree, greatest);
    replace(tree, position, greatest);
  }
}

struct Match {
  int length = 0;
  int position = 0;
};

// The compressor's ring, with the first bytes repeated after its end so that
// the 17 bytes from any position lie side by side: two strings are compared
// eight bytes at a time, without folding every index back into the ring.
constexpr std::size_t kMirror = 24;
struct MirroredRing {
  std::uint8_t bytes[kLzssRingSize + kMirror] = {};
  void store(unsigned position, std::uint8_t byte) {
    bytes[position] = byte;
    if (position < kMirror) {
      bytes[kLzssRingSize + position] = byte;
    }
  }
};

std::uint64_t load8(const std::uint8_t *p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Equal bytes from the start of the strings at `a` and `b` (at most 17),
// and the difference of the first unequal pair (a's byte minus b's).
int compare_strings(const std::uint8_t *a, const std::uint8_t *b, int &difference) {
  if (a[0] != b[0]) {  // most strings of the tree part at their first byte
    difference = a[0] - b[0];
    return 0;
  }
  for (int at = 0; at < 16; at += 8) {
    const std::uint64_t wa = load8(a + at);
    const std::uint64_t wb = load8(b + at);
    if (wa != wb) {
      int i = at;
      if constexpr (std::endian::native == std::endian::little) {
        // The lowest unequal byte is the first in memory.
        const int shift = __builtin_ctzll(wa ^ wb) & ~7;
        difference = static_cast<int>((wa >> shift) & 0xFF) - static_cast<int>((wb >> shift) & 0xFF);
        return at + shift / 8;
      } else {
        while (a[i] == b[i]) {
          ++i;
        }
        difference = a[i] - b[i];
        return i;
      }
    }
  }
  difference = a[16] - b[16];
  return difference != 0 ? 16 : kLzssMaxMatch;
}

// Puts `position` into the tree and finds the longest string in it that
// matches the one starting there; of equal lengths the one met last on the
// way down wins. A full-length match takes the older node's place.
// Position 0 is never put in, so no reference can name it.
void insert_node(Tree &tree, const MirroredRing &ring, int position, Match &match) {
  if (position == 0) {
    match.length = 0;
    return;
  }
  int node = tree.get(kRootHolder, Field::larger_child);
  int best_length = 0;
  int best_position = 0;
  for (;;) {
    int difference = 0;
    const int equal = compare_strings(ring.bytes + position, ring.bytes + node, difference);
    if (equal >= best_length) {
      best_length = equal;
      best_position = node;
      if (best_length == kLzssMaxMatch) {
        replace(tree, node, position);
        match.length = kLzssMaxMatch;
        match.position = node;
        return;
      }
    }
    const Field side = difference > 0 ? Field::larger_child : Field::smaller_child;
    const int child = tree.get(node, side);
    if (child == 0) {
      tree.set(node, side, position);
      tree.set(position, Field::parent, node);
      tree.set(position, Field::smaller_child, 0);
      tree.set(position, Field::larger_child, 0);
      match.length = best_length;
      match.position = best_position;
      return;
    }
    node = child;
  }
}

// Appends `count` bits (at most 16), most significant first; every whole
// byte goes out at once.
void put_bits(Context &context, unsigned value, int count) {
  context.bit_buffer = (context.bit_buffer << count) | (value & ((1u << count) - 1u));
  context.bits_waiting += static_cast<unsigned>(count);
  while (context.bits_waiting >= 8) {
    context.bits_waiting -= 8;
    put_byte(context, static_cast<std::uint8_t>(context.bit_buffer >> context.bits_waiting));
  }
  context.bit_buffer &= (1u << context.bits_waiting) - 1u;
}

// ---- Expander -------------------------------------------------------------

// The stream's bits, most significant first. Past the end of the source
// every bit reads as 1; no byte beyond the source is ever touched.
class BitReader {
public:
  BitReader(const std::uint8_t *source, std::size_t length) : next_(source), end_(source + length) {}

  unsigned get(int count) {
    if (waiting_ < count) {
      refill();
    }
    waiting_ -= count;
    return static_cast<unsigned>(buffer_ >> waiting_) & ((1u << count) - 1u);
  }

private:
  void refill() {
    while (waiting_ <= 56) {
      const std::uint64_t byte = next_ < end_ ? *next_++ : 0xFFu;
      buffer_ = (buffer_ << 8) | byte;
      waiting_ += 8;
    }
  }

  const std::uint8_t *next_;
  const std::uint8_t *end_;
  std::uint64_t buffer_ = 0;
  int waiting_ = 0;
};

}  // namespace

std::int32_t lzss_compress(const std::uint8_t *source, std::uint16_t source_length,
                           std::uint8_t *destination, void *work) {
  Context context;
  open_context(context, work, kLzssCompressWork, source, source_length, destination);
  // The ring the compressor searches: the work area's, kept with its first
  // bytes repeated past its end (see MirroredRing). It starts all 0, as the
  // work area does.
  MirroredRing ring;
  Tree tree;

  unsigned current = 1;
  int look_ahead = 0;
  while (look_ahead < kLzssMaxMatch) {
    std::uint8_t byte = 0;
    if (!take_byte(context, byte)) {
      break;
    }
    ring.store(current + static_cast<unsigned>(look_ahead), byte);
    ++look_ahead;
  }

  tree.set(kRootHolder, Field::larger_child, 1);
  tree.set(1, Field::parent, kRootHolder);
  tree.set(1, Field::smaller_child, 0);
  tree.set(1, Field::larger_child, 0);

  Match match;
  while (look_ahead > 0) {
    if (match.length > look_ahead) {
      match.length = look_ahead;
    }
    int advance = 1;
    if (match.length <= 1) {
      put_bits(context, 0x100u | ring.bytes[current], 9);
    } else {
      put_bits(context,
               (static_cast<unsigned>(match.position) << kLengthBits) |
                   static_cast<unsigned>(match.length - kMinMatch),
               1 + kPositionBits + kLengthBits);
      advance = match.length;
    }
    for (int step = 0; step < advance; ++step) {
      const unsigned incoming = (current + kLzssMaxMatch) & kRingMask;
      remove_node(tree, static_cast<int>(incoming));
      std::uint8_t byte = 0;
      if (take_byte(context, byte)) {
        ring.store(incoming, byte);
      } else {
        --look_ahead;
      }
      current = (current + 1) & kRingMask;
      if (look_ahead != 0) {
        insert_node(tree, ring, static_cast<int>(current), match);
      }
    }
  }
  std::memcpy(context.ring, ring.bytes, kLzssRingSize);
  tree.store_in(static_cast<std::uint8_t *>(work) + kTreeOffset);

  put_bits(context, 0, 1 + kPositionBits);
  if (context.bits_waiting != 0) {
    put_byte(context, static_cast<std::uint8_t>(context.bit_buffer << (8 - context.bits_waiting)));
  }
  flush_output(context);
  return context.total;
}

std::int32_t lzss_expand(const std::uint8_t *source, std::uint16_t source_length,
                         std::uint8_t *destination, void *work) {
  // The work area holds the ring; the text goes straight to the
  // destination, which holds kLzssExpandLimit bytes: the limit is met on
  // the byte that fills it, as when the ninth staged block is copied out.
  std::memset(work, 0, kLzssExpandWork);
  std::uint8_t *const ring = static_cast<std::uint8_t *>(work) + kRingOffset;
  BitReader bits(source, source_length);
  std::int32_t total = 0;
  unsigned current = 1;
  for (;;) {
    if (bits.get(1) != 0) {
      const auto c = static_cast<std::uint8_t>(bits.get(8));
      destination[total++] = c;
      ring[current] = c;
      current = (current + 1) & kRingMask;
      if (total == kLzssExpandLimit) {
        break;
      }
      continue;
    }
    const unsigned position = bits.get(kPositionBits);
    if (position == 0) {
      return total;
    }
    const unsigned length = bits.get(kLengthBits) + kMinMatch;
    bool full = false;
    for (unsigned k = 0; k < length; ++k) {
      const std::uint8_t c = ring[(position + k) & kRingMask];
      destination[total++] = c;
      ring[current] = c;
      current = (current + 1) & kRingMask;
      if (total == kLzssExpandLimit) {
        full = true;
        break;
      }
    }
    if (full) {
      break;
    }
  }

  // Too long for the message base: the text becomes a single line holding
  // one space, written over the front of what was already copied.
  destination[0] = ' ';
  destination[1] = '\0';
  destination[2] = '\0';
  return 3;
}

}  // namespace satchel::codec
