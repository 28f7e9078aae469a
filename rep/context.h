// What reply upload and import work with, by name: the services (machine,
// door kit, host data, the programs it runs), the call's session
// (configuration, caller, buffers, per-conference arrays, counters) and the
// hooks the application wires in. The application makes one of these over
// its session and keeps it for the run.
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

inline constexpr std::size_t kDupesTableSize = session::kDupesSize;

struct RepContext {
  platform::Machine &machine;
  doorkit::DoorKit &kit;
  programs::SpawnKit &spawn;
  store::FileAccess &files;
  store::DataStore &store;
  programs::Protocols &protocols;
  session::Session &session;

  // Empties the work directory (the application's clear_work_dir).
  std::function<void()> clear_work_dir{};
  // Ends the call with Goodbye (the application's leave_door(1)).
  std::function<void()> goodbye{};
};

}  // namespace satchel::rep
