// What the packet builder and its delivery work with, by name: the
// services (machine, door kit, host data, the programs it runs), the call's
// session (configuration, caller, buffers, per-conference arrays, counters),
// the hooks the application wires in, and the builder's own spinner state.
// The application makes one of these over its session and keeps it for the
// run; qwk/ never reaches above itself for anything else.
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

namespace satchel::qwk {

inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kBufferBlocks = 511;
inline constexpr std::size_t kLargeBufferSize = session::kLargeBufferSize;

struct QwkContext {
  platform::Machine &machine;
  doorkit::DoorKit &kit;
  programs::SpawnKit &spawn;
  store::FileAccess &files;
  store::DataStore &store;
  programs::Protocols &protocols;
  session::Session &session;

  // Empties the work directory (the application's clear_work_dir).
  std::function<void()> clear_work_dir{};
  // Takes the three large buffers anew after the new-files listing gave
  // them back (session.release_large_buffers), through the application's
  // allocation, which tells the caller when there is no room.
  std::function<void()> reallocate_large_buffers{};
  // Reply upload with pre_received set, for a REP the transfer left behind.
  std::function<int(int pre_received)> rep_receive{};

  // The progress spinner's state (spinner_start, spinner_step,
  // spinner_stop): whether it turns, the next character's position in
  // "|/-\\", and the colours it puts back.
  bool spinner_running = false;
  int spinner_next = 0;
  int spinner_fg = 0;
  int spinner_bg = 0;
};

}  // namespace satchel::qwk
