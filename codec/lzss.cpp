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
  std::size_t source_left = 0;   // bytes not yet taken into the input block
  std::size_t input_length = 0;  // bytes in the input block
  std::size_t input_next = 0;    // next byte of the input block

  std::uint8_t *destination = nullptr;
  std::int32_t total = 0;  // bytes copied to the destination so far
  std::size_t output_length = 0;

  // Compressor: bits not yet making a whole byte, and how many.
  unsigned bit_buffer = 0;
  unsigned bits_waiting = 0;
};

void open_context(Context &context, void *work, std::size_t work_size, const std::uint8_t *source,
                  std::uint16_t source_length, std::uint8_t *destination) {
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
    const std::size_t count = context.source_left < kLzssBlockSize ? context.source_left : kLzssBlockSize;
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
  // Node numbers are never negative; taken unsigned, they widen to an index
  // for free.
  [[nodiscard]] int get(unsigned node, Field field) const { return links_[index(node, field)]; }
  void set(unsigned node, Field field, int value) {
    links_[index(node, field)] = static_cast<std::uint16_t>(value);
  }
  // The work area's nodes are three 16-bit fields; the table's are four, so
  // that a node's place is its number shifted, with no multiply on the walk.
  void store_in(std::uint8_t *nodes) const {
    for (std::size_t node = 0; node < kLzssTreeNodes; ++node) {
      std::memcpy(nodes + node * sizeof(LzssNode), links_ + node * 4, sizeof(LzssNode));
    }
  }

 private:
  static std::size_t index(unsigned node, Field field) {
    return static_cast<std::size_t>(node) * 4 + static_cast<std::size_t>(field) / sizeof(std::int16_t);
  }
  std::uint16_t links_[kLzssTreeNodes * 4] = {};
};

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
    // Taking out the greatest node, which has no larger child: the same
    // steps as above, written out so that the function does not call itself.
    if (tree.get(greatest, Field::parent) != 0) {
      contract(tree, greatest, tree.get(greatest, Field::smaller_child));
    }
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

// Eight bytes as one number whose order is the bytes' order in memory: the
// first byte is the most significant, so comparing two such numbers compares
// the strings, and the leading zero bits of their exclusive or count the
// equal bytes in front.
std::uint64_t load8_ordered(const std::uint8_t *p) {
  const std::uint64_t v = load8(p);
  if constexpr (std::endian::native == std::endian::little) {
    return __builtin_bswap64(v);
  } else {
    return v;
  }
}

// The 17 bytes of the string at one position, in the order above.
struct Key {
  std::uint64_t head;  // bytes 0..7
  std::uint64_t tail;  // bytes 8..15
  unsigned last;       // byte 16
};

Key key_at(const std::uint8_t *p) { return Key{load8_ordered(p), load8_ordered(p + 8), p[16]}; }

// Equal bytes from the start of `key` and the string at `other` (at most 17),
// and whether key's first unequal byte is the larger. All three parts are
// loaded at once and the answer is picked from them, so the bytes from 8 on
// cost no second trip to memory.
int compare_strings(const Key &key, const std::uint8_t *other, bool &larger) {
  const std::uint64_t head = load8_ordered(other);
  const std::uint64_t tail = load8_ordered(other + 8);
  const unsigned last = other[16];
  const int head_equal = std::countl_zero(key.head ^ head) >> 3;  // 8 when all are
  const int tail_equal = std::countl_zero(key.tail ^ tail) >> 3;
  const int rest = tail_equal + (tail_equal == 8 && key.last == last ? 1 : 0);
  const bool head_larger = key.head > head;
  const bool rest_larger = key.tail != tail ? key.tail > tail : key.last > last;
  larger = head_equal < 8 ? head_larger : rest_larger;
  return head_equal < 8 ? head_equal : 8 + rest;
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
  const Key key = key_at(ring.bytes + position);
  auto node = static_cast<unsigned>(tree.get(kRootHolder, Field::larger_child));
  int best_length = 0;
  unsigned best_position = 0;
  for (;;) {
    bool larger = false;
    const int equal = compare_strings(key, ring.bytes + node, larger);
    // Chosen without a branch: whether a node improves on the best so far
    // is as hard to foresee as which way the walk turns.
    best_position = equal >= best_length ? node : best_position;
    best_length = equal >= best_length ? equal : best_length;
    if (best_length == kLzssMaxMatch) {
      replace(tree, static_cast<int>(node), position);
      match.length = kLzssMaxMatch;
      match.position = static_cast<int>(node);
      return;
    }
    const Field side = larger ? Field::larger_child : Field::smaller_child;
    const auto child = static_cast<unsigned>(tree.get(node, side));
    if (child == 0) {
      tree.set(node, side, position);
      tree.set(static_cast<unsigned>(position), Field::parent, static_cast<int>(node));
      tree.set(position, Field::smaller_child, 0);
      tree.set(position, Field::larger_child, 0);
      match.length = best_length;
      match.position = static_cast<int>(best_position);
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

std::int32_t lzss_compress(const std::uint8_t *source, std::uint16_t source_length, std::uint8_t *destination,
                           void *work) {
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

std::int32_t lzss_expand(const std::uint8_t *source, std::uint16_t source_length, std::uint8_t *destination,
                         void *work) {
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
