// One call's state: who the caller is and his records as the door last
// read or wrote them. The application owns the one Session of the run; the
// packet builder and reply upload reach it by reference through their
// contexts, so each piece of state has one home.
//
// The caller's records here are copies for reading (his name, security,
// settings, conference entries). They are refreshed wherever the door reads
// them fresh or changes them; a change itself always goes through the
// store's update operations, on the record as it is in the file.
#pragma once

#include <cstdint>

#include "store/data_store.h"
#include "store/records.h"

namespace satchel::session {

struct Session {
  // ---- the caller ----

  // His record number in USERS.DAT (and USERS.SUP), found at start-up.
  std::int32_t caller_recno = 0;
  // His USERS.DAT record as last read or written: start-up reads it.
  store::UserRecord caller_record{};
  // His USERS.SUP record as last read or written.
  store::UserSupplement caller_supplement;
};

}  // namespace satchel::session
