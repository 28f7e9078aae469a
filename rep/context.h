// What reply upload and import work with: the machine, the door kit, the
// host data, the programs it runs, the configuration and the buffers and
// per-conference arrays that the application allocates once at start-up.
// The application fills one of these and keeps it for the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "session/session.h"
#include "store/data_store.h"
#include "store/file_access.h"

namespace satchel::rep {

inline constexpr std::size_t kDupesTableSize = 20004;

struct RepContext {
  platform::Machine &machine;
  doorkit::DoorKit &kit;
  programs::SpawnKit &spawn;
  store::FileAccess &files;
  store::DataStore &store;
  programs::Protocols &protocols;
  // The call's state: the caller's record number and his records.
  session::Session &session;

  std::string main_dir{};
  std::string node_dir{};
  std::string packet_id{};
  std::string local_dir{};
  std::string work_dir{};

  // Buffers owned by the application (40000 bytes each, and the two
  // 20004-byte duplicate tables).
  std::uint8_t *text_buf = nullptr;
  std::uint8_t *aux_buf = nullptr;
  std::uint8_t *codec_work = nullptr;
  std::uint8_t *block_buf = nullptr;
  std::uint8_t *dupes_table = nullptr;
  std::uint8_t *dupes_sorted = nullptr;
  // Per-conference arrays (conference_count entries; -1 = none).
  std::int32_t *pending_last_read = nullptr;
  std::int32_t *call_first_reply = nullptr;
  std::int32_t *call_last_reply = nullptr;

  // Empties the work directory (the application's clear_work_dir).
  std::function<void()> clear_work_dir{};
  // Ends the call with Goodbye (the application's leave_door(1)).
  std::function<void()> goodbye{};

  // Replies posted during this call, for the sysop's log.
  std::int32_t replies_posted = 0;
};

}  // namespace satchel::rep
