// One call's state: the node's configuration, who the caller is and his
// records as the door last read or wrote them, the large buffers, the
// per-conference arrays and what the call has done so far. The application
// owns the one Session of the run; the packet builder and reply upload
// reach it by reference through their contexts, so each piece of state has
// one home and one name.
//
// The caller's records here are copies for reading (his name, security,
// settings, conference entries). They are refreshed wherever the door reads
// them fresh or changes them; a change itself always goes through the
// store's update operations, on the record as it is in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "store/data_store.h"
#include "store/records.h"

namespace satchel::session {

inline constexpr std::size_t kLargeBufferSize = 40000;      // text_buf, aux_buf, codec_work
inline constexpr std::size_t kBlockBufferSize = 511 * 128;  // block_buf: 65408 bytes, one 64 KB segment
inline constexpr std::size_t kDupesSize = 20004;            // dupes_table, dupes_sorted

// Where a buffer takes its memory: a function that returns `bytes` bytes
// to be given back with std::free, or null when there is no room. The
// application's start-up hands its own (malloc unless a test replaces it),
// so a failing allocation can be shown to the caller.
using MemorySource = std::function<void *(std::size_t bytes)>;

// An allocator over a MemorySource; without one, std::malloc. A source
// that has no room makes the container throw std::bad_alloc.
template <typename T>
class SourcedAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  SourcedAllocator() = default;
  explicit SourcedAllocator(const MemorySource *source) : source_(source) {}
  template <typename U>
  SourcedAllocator(const SourcedAllocator<U> &other) : source_(other.source()) {}  // NOLINT: rebinding

  T *allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void *p = source_ != nullptr && *source_ ? (*source_)(bytes) : std::malloc(bytes);
    if (p == nullptr) {
      throw std::bad_alloc();
    }
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t) noexcept { std::free(p); }
  [[nodiscard]] const MemorySource *source() const { return source_; }

  template <typename U>
  bool operator==(const SourcedAllocator<U> &other) const {
    return source_ == other.source();
  }

 private:
  const MemorySource *source_ = nullptr;
};

template <typename T>
using Buffer = std::vector<T, SourcedAllocator<T>>;

struct Session {
  // ---- configuration (SATCH<node>.CFG and start-up) ----

  // DOS or host paths: the BBS's main directory, the node's directory and
  // the directory a local download is copied to.
  std::string main_dir;
  std::string node_dir;
  std::string local_dir;
  // The packet ID: at most 8 characters, upper case.
  std::string packet_id;
  // Messages at most per conference and per packet.
  std::int32_t max_per_conf = 0;
  std::int32_t max_per_packet = 0;
  // The start directory's WORK<node>; the current directory after start-up.
  // Kept whole, however long the host path is: a cut name would be another
  // directory.
  std::string work_dir;

  // ---- the caller ----

  // His record number in USERS.DAT (and USERS.SUP), found at start-up.
  std::int32_t caller_recno = 0;
  // His USERS.DAT record as last read or written: start-up reads it.
  store::UserRecord caller_record{};
  // His USERS.SUP record as last read or written.
  store::UserSupplement caller_supplement;
  // The kind of packet he gets, from the door's own user file (start-up
  // reads it; the settings menu and an extended reply packet change it).
  store::PacketKind packet_kind = store::PacketKind::qwk;

  // ---- buffers, taken once at start-up ----

  // Message texts as stored, expanded and converted (kLargeBufferSize
  // each); the new-files listing gives these three back for its run and
  // takes them anew after it (release_large_buffers).
  Buffer<std::uint8_t> text_buf;
  Buffer<std::uint8_t> aux_buf;
  Buffer<std::uint8_t> codec_work;
  // MESSAGES.DAT blocks on their way out (kBlockBufferSize).
  Buffer<std::uint8_t> block_buf;
  // The duplicate table as in DUPES.CRC and its sorted copy (kDupesSize).
  Buffer<std::uint8_t> dupes_table;
  Buffer<std::uint8_t> dupes_sorted;

  // ---- per conference (conference_count entries; -1 = none) ----

  // The last-read pointer a delivered packet moves to.
  Buffer<std::int32_t> pending_last_read;
  // The first and last message numbers of replies posted during this call.
  Buffer<std::int32_t> call_first_reply;
  Buffer<std::int32_t> call_last_reply;

  // ---- what the call has done ----

  // Set once a packet has been delivered.
  std::int16_t packet_downloaded = 0;
  // Packets delivered and replies posted, for the sysop's log of the end.
  std::int32_t packets_sent = 0;
  std::int32_t replies_posted = 0;
  // The duplicate-table CRC of the reply being posted, from its duplicate
  // test until it is recorded in dupes_table as posted (rep/dupes.h).
  std::optional<std::uint32_t> dupes_posting;
  // The door's memory of each caller's posted replies (rep/reply_memory.h):
  // the CRC of the caller it is kept for, his text CRCs as the memory held
  // them when the packet began (sorted), and those posted since, in order.
  std::uint32_t memory_caller = 0;
  std::vector<std::uint32_t> memory_known;
  std::vector<std::uint32_t> memory_new;

  // Gives the memory of the three large buffers back (they are empty
  // until taken again).
  void release_large_buffers() {
    for (Buffer<std::uint8_t> *b : {&text_buf, &aux_buf, &codec_work}) {
      *b = Buffer<std::uint8_t>(b->get_allocator());
    }
  }
};

}  // namespace satchel::session
