#include "codec/lzss.h"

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

  unsigned bit_buffer = 0;
  unsigned bit_mask = 0;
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

// The tree inside the caller's work area, which may sit at any alignment:
// fields are read and written through memcpy.
class Tree {
public:
  explicit Tree(std::uint8_t *nodes) : nodes_(nodes) {}

  [[nodiscard]] int get(int node, Field field) const {
    std::int16_t value = 0;
    std::memcpy(&value, address(node, field), sizeof value);
    return value;
  }
  void set(int node, Field field, int value) {
    const auto stored = static_cast<std::int16_t>(value);
    std::memcpy(address(node, field), &stored, sizeof stored);
  }

private:
  [[nodiscard]] std::uint8_t *address(int node, Field field) const {
    return nodes_ + static_cast<std::size_t>(node) * sizeof(LzssNode) +
           static_cast<std::size_t>(field);
  }
  std::uint8_t *nodes_;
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
    remove_node(tree, greatest);
    replace(tree, position, greatest);
  }
}

struct Match {
  int length = 0;
  int position = 0;
};

// Puts `position` into the tree and finds the longest string in it that
// matches the one starting there; of equal lengths the one met last on the
// way down wins. A full-length match takes the older node's place.
// Position 0 is never put in, so no reference can name it.
void insert_node(Tree &tree, const std::uint8_t *ring, int position, Match &match) {
  if (position == 0) {
    match.length = 0;
    return;
  }
  int node = tree.get(kRootHolder, Field::larger_child);
  int best_length = 0;
  int best_position = 0;
  for (;;) {
    int equal = 0;
    int difference = 0;
    for (; equal < kLzssMaxMatch; ++equal) {
      difference = ring[(static_cast<unsigned>(position) + static_cast<unsigned>(equal)) & kRingMask] -
                   ring[(static_cast<unsigned>(node) + static_cast<unsigned>(equal)) & kRingMask];
      if (difference != 0) {
        break;
      }
    }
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

void put_bits(Context &context, unsigned value, int count) {
  for (int bit = count - 1; bit >= 0; --bit) {
    if (((value >> bit) & 1u) != 0) {
      context.bit_buffer |= context.bit_mask;
    }
    context.bit_mask >>= 1;
    if (context.bit_mask == 0) {
      put_byte(context, static_cast<std::uint8_t>(context.bit_buffer));
      context.bit_buffer = 0;
      context.bit_mask = 0x80;
    }
  }
}

// ---- Expander -------------------------------------------------------------

// Reads `count` bits, most significant first. A byte is fetched only when its
// first bit is wanted; past the end of the source every bit reads as 1.
unsigned get_bits(Context &context, int count) {
  unsigned value = 0;
  for (int bit = 0; bit < count; ++bit) {
    if (context.bit_mask == 0) {
      std::uint8_t byte = 0xFF;
      take_byte(context, byte);
      context.bit_buffer = byte;
      context.bit_mask = 0x80;
    }
    value = (value << 1) | ((context.bit_buffer & context.bit_mask) != 0 ? 1u : 0u);
    context.bit_mask >>= 1;
  }
  return value;
}

// Puts one text byte out and into the ring. False once the text has reached
// the size limit; the limit is seen when the ninth output block is copied.
bool put_text(Context &context, unsigned &current, std::uint8_t byte) {
  put_byte(context, byte);
  context.ring[current] = byte;
  current = (current + 1) & kRingMask;
  return context.total < kLzssExpandLimit;
}

}  // namespace

std::int32_t lzss_compress(const std::uint8_t *source, std::uint16_t source_length,
                           std::uint8_t *destination, void *work) {
  Context context;
  open_context(context, work, kLzssCompressWork, source, source_length, destination);
  context.bit_mask = 0x80;
  std::uint8_t *const ring = context.ring;
  Tree tree(static_cast<std::uint8_t *>(work) + kTreeOffset);

  unsigned current = 1;
  int look_ahead = 0;
  while (look_ahead < kLzssMaxMatch) {
    std::uint8_t byte = 0;
    if (!take_byte(context, byte)) {
      break;
    }
    ring[current + static_cast<unsigned>(look_ahead)] = byte;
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
      put_bits(context, 1, 1);
      put_bits(context, ring[current], 8);
    } else {
      put_bits(context, 0, 1);
      put_bits(context, static_cast<unsigned>(match.position), kPositionBits);
      put_bits(context, static_cast<unsigned>(match.length - kMinMatch), kLengthBits);
      advance = match.length;
    }
    for (int step = 0; step < advance; ++step) {
      const unsigned incoming = (current + kLzssMaxMatch) & kRingMask;
      remove_node(tree, static_cast<int>(incoming));
      std::uint8_t byte = 0;
      if (take_byte(context, byte)) {
        ring[incoming] = byte;
      } else {
        --look_ahead;
      }
      current = (current + 1) & kRingMask;
      if (look_ahead != 0) {
        insert_node(tree, ring, static_cast<int>(current), match);
      }
    }
  }

  put_bits(context, 0, 1 + kPositionBits);
  if (context.bit_mask != 0x80) {
    put_byte(context, static_cast<std::uint8_t>(context.bit_buffer));
  }
  flush_output(context);
  return context.total;
}

std::int32_t lzss_expand(const std::uint8_t *source, std::uint16_t source_length,
                         std::uint8_t *destination, void *work) {
  Context context;
  open_context(context, work, kLzssExpandWork, source, source_length, destination);
  const std::uint8_t *const ring = context.ring;

  unsigned current = 1;
  bool within_limit = true;
  while (within_limit) {
    if (get_bits(context, 1) != 0) {
      within_limit = put_text(context, current, static_cast<std::uint8_t>(get_bits(context, 8)));
      continue;
    }
    const unsigned position = get_bits(context, kPositionBits);
    if (position == 0) {
      flush_output(context);
      return context.total;
    }
    const unsigned length = get_bits(context, kLengthBits) + kMinMatch;
    for (unsigned k = 0; k < length && within_limit; ++k) {
      within_limit = put_text(context, current, ring[(position + k) & kRingMask]);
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
