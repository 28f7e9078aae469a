// A plain transcription of the message-text codec, kept apart from the
// codec's own: the compressor's tree as an array of records, the text
// indexed directly, bits put into and taken from vectors one at a time. The
// codec's tests hold the codec to it byte for byte, and the benchmarks
// measure the codec beside it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace satchel::codec::reference {

using Bytes = std::vector<std::uint8_t>;

// Writes streams by hand, most significant bit first.
class BitWriter {
 public:
  void put(unsigned value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
      if (bits_ % 8 == 0) {
        bytes_.push_back(0);
      }
      if (((value >> bit) & 1u) != 0) {
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (bits_ % 8)));
      }
      ++bits_;
    }
  }
  void literal(std::uint8_t byte) {
    put(1, 1);
    put(byte, 8);
  }
  void reference(unsigned position, unsigned length) {
    put(0, 1);
    put(position, 10);
    put(length - 2, 4);
  }
  void end() { put(0, 11); }
  [[nodiscard]] const Bytes &bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t bits_ = 0;
};

// A second, plain transcription of the compressor, kept apart from the
// codec's own: the tree as an array of records instead of fields in the
// caller's work area, the text indexed directly instead of staged in blocks,
// bits appended to a vector. The codec must agree with it byte for byte.
//
// With `zero_links_reach_node0` off, links of 0 handed over by the tree
// operations are not written into node 0: the shortcut the stream's other
// writers do not take, kept here to show which texts tell the two apart.
class ReferenceCompressor {
 public:
  explicit ReferenceCompressor(bool zero_links_reach_node0 = true)
      : zero_links_reach_node0_(zero_links_reach_node0) {}

  Bytes compress(const Bytes &text) {
    std::size_t next = 0;
    int current = 1;
    int look_ahead = 0;
    for (; look_ahead < 17 && next < text.size(); ++look_ahead) {
      ring_[static_cast<std::size_t>(1 + look_ahead)] = text[next++];
    }
    node(1024).larger_child = 1;
    node(1).parent = 1024;
    int match_length = 0;
    int match_position = 0;
    while (look_ahead > 0) {
      match_length = std::min(match_length, look_ahead);
      int advance = 1;
      if (match_length <= 1) {
        bits_.put(1, 1);
        bits_.put(ring_[static_cast<std::size_t>(current)], 8);
      } else {
        bits_.put(0, 1);
        bits_.put(static_cast<unsigned>(match_position), 10);
        bits_.put(static_cast<unsigned>(match_length - 2), 4);
        advance = match_length;
      }
      while (advance-- > 0) {
        const int incoming = (current + 17) % 1024;
        remove(incoming);
        if (next < text.size()) {
          ring_[static_cast<std::size_t>(incoming)] = text[next++];
        } else {
          --look_ahead;
        }
        current = (current + 1) % 1024;
        if (look_ahead != 0) {
          insert(current, match_length, match_position);
        }
      }
    }
    bits_.end();
    return bits_.bytes();
  }

 private:
  struct Node {
    std::int16_t parent = 0;
    std::int16_t smaller_child = 0;
    std::int16_t larger_child = 0;
  };

  Node &node(int index) { return nodes_.at(static_cast<std::size_t>(index)); }
  std::uint8_t ring(int position) const { return ring_[static_cast<std::size_t>(position % 1024)]; }
  void set_parent(int index, int parent) {
    if (index != 0 || zero_links_reach_node0_) {
      node(index).parent = static_cast<std::int16_t>(parent);
    }
  }

  void insert(int n, int &length, int &position) {
    if (n == 0) {
      length = 0;
      return;
    }
    int t = node(1024).larger_child;
    int best = 0;
    for (;;) {
      int i = 0;
      while (i < 17 && ring(n + i) == ring(t + i)) {
        ++i;
      }
      const int d = i < 17 ? ring(n + i) - ring(t + i) : 0;
      if (i >= best) {
        best = i;
        position = t;
        if (best == 17) {
          replace(t, n);
          length = 17;
          return;
        }
      }
      std::int16_t &link = d > 0 ? node(t).larger_child : node(t).smaller_child;
      if (link == 0) {
        link = static_cast<std::int16_t>(n);
        node(n) = Node{static_cast<std::int16_t>(t), 0, 0};
        length = best;
        return;
      }
      t = link;
    }
  }

  void remove(int p) {
    if (node(p).parent == 0) {
      return;
    }
    if (node(p).larger_child == 0) {
      contract(p, node(p).smaller_child);
    } else if (node(p).smaller_child == 0) {
      contract(p, node(p).larger_child);
    } else {
      int r = node(p).smaller_child;
      while (node(r).larger_child != 0) {
        r = node(r).larger_child;
      }
      remove(r);
      replace(p, r);
    }
  }

  void contract(int old_node, int new_node) {
    set_parent(new_node, node(old_node).parent);
    Node &q = node(node(old_node).parent);
    if (q.larger_child == old_node) {
      q.larger_child = static_cast<std::int16_t>(new_node);
    } else {
      q.smaller_child = static_cast<std::int16_t>(new_node);
    }
    node(old_node).parent = 0;
  }

  void replace(int old_node, int new_node) {
    Node &q = node(node(old_node).parent);
    if (q.smaller_child == old_node) {
      q.smaller_child = static_cast<std::int16_t>(new_node);
    } else {
      q.larger_child = static_cast<std::int16_t>(new_node);
    }
    node(new_node) = node(old_node);
    set_parent(node(new_node).smaller_child, new_node);
    set_parent(node(new_node).larger_child, new_node);
    node(old_node).parent = 0;
  }

  bool zero_links_reach_node0_;
  std::array<Node, 1025> nodes_{};
  std::array<std::uint8_t, 1024> ring_{};
  BitWriter bits_;
};

// The expander, step by step as the stream is defined: a flag bit, then a
// literal or a ring position and a length; a byte is fetched only when its
// first bit is wanted, and past the end of the stream every bit reads as 1.
// A text that reaches 36,864 bytes becomes the one-line text " \0\0".
class ReferenceExpander {
 public:
  Bytes expand(const Bytes &stream) {
    std::array<std::uint8_t, 1024> ring{};
    Bytes text;
    std::size_t bit = 0;
    const auto take = [&](int count) {
      unsigned value = 0;
      for (int i = 0; i < count; ++i, ++bit) {
        const unsigned byte = bit / 8 < stream.size() ? stream[bit / 8] : 0xFFu;
        value = (value << 1) | ((byte >> (7 - bit % 8)) & 1u);
      }
      return value;
    };
    unsigned current = 1;
    const auto put = [&](std::uint8_t c) {
      text.push_back(c);
      ring[current] = c;
      current = (current + 1) % 1024;
      return text.size() < 36864;
    };
    for (;;) {
      if (take(1) == 1) {
        if (!put(static_cast<std::uint8_t>(take(8)))) {
          return Bytes{' ', 0, 0};
        }
        continue;
      }
      const unsigned position = take(10);
      if (position == 0) {
        return text;
      }
      const unsigned length = take(4) + 2;
      for (unsigned k = 0; k < length; ++k) {
        if (!put(ring[(position + k) % 1024])) {
          return Bytes{' ', 0, 0};
        }
      }
    }
  }
};

}  // namespace satchel::codec::reference
