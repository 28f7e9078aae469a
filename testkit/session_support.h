// A session for rigs that build a packet or reply context without the
// application: its buffers and per-conference arrays taken at the sizes
// start-up takes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/session.h"

namespace satchel::session::testing {

// The buffers zeroed; `conferences` entries per array, the pointers to
// commit set to `pending`, no replies posted.
inline void take_buffers(Session &s, std::size_t conferences, std::int32_t pending = -1) {
  s.text_buf.assign(kLargeBufferSize, 0);
  s.aux_buf.assign(kLargeBufferSize, 0);
  s.codec_work.assign(kLargeBufferSize, 0);
  s.block_buf.assign(kBlockBufferSize, 0);
  s.dupes_table.assign(kDupesSize, 0);
  s.dupes_sorted.assign(kDupesSize, 0);
  s.pending_last_read.assign(conferences, pending);
  s.call_first_reply.assign(conferences, -1);
  s.call_last_reply.assign(conferences, -1);
}

}  // namespace satchel::session::testing
