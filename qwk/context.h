// What the packet builder and its delivery work with: the machine, the door
// kit, the host data, the programs it runs, the configuration and the large
// buffers and per-conference arrays that the application allocates once at
// start-up. The application fills one of these and keeps it for the run;
// qwk/ never reaches above itself for anything else.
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
inline constexpr std::size_t kLargeBufferSize = 40000;

struct QwkContext {
  platform::Machine &machine;
  doorkit::DoorKit &kit;
  programs::SpawnKit &spawn;
  store::FileAccess &files;
  store::DataStore &store;
  programs::Protocols &protocols;
  // The call's state: the caller's record number and his records.
  session::Session &session;

  // Configuration (SATCH<node>.CFG): DOS or host paths, the packet ID (at
  // most 8 characters) and the limits per conference and per packet.
  std::string main_dir{};
  std::string node_dir{};
  std::string packet_id{};
  std::string local_dir{};
  std::int32_t max_per_conf = 0;
  std::int32_t max_per_packet = 0;
  // The node's work directory; the current directory while the door runs.
  std::string work_dir{};

  // Buffers owned by the application: text_buf, aux_buf and codec_work of
  // 40000 bytes each, block_buf of 511 blocks of 128 bytes.
  std::uint8_t *text_buf = nullptr;
  std::uint8_t *aux_buf = nullptr;
  std::uint8_t *codec_work = nullptr;
  std::uint8_t *block_buf = nullptr;
  // Per-conference arrays (conference_count entries; -1 = none).
  std::int32_t *pending_last_read = nullptr;
  std::int32_t *call_first_reply = nullptr;
  std::int32_t *call_last_reply = nullptr;
  // Set when a packet has been delivered during this call.
  std::int16_t *packet_downloaded = nullptr;
  // Packets delivered during this call, for the sysop's log of its end.
  std::int32_t packets_sent = 0;

  // Empties the work directory (the application's clear_work_dir).
  std::function<void()> clear_work_dir{};
  // Gives the three 40000-byte buffers back and takes them again around
  // the new-files listing; the pointers above are updated by the second.
  std::function<void()> release_large_buffers{};
  std::function<void()> reallocate_large_buffers{};
  // The progress spinner's state (spinner_start, spinner_step,
  // spinner_stop): whether it turns, the next character's position in
  // "|/-\\", and the colours it puts back.
  bool spinner_running = false;
  int spinner_next = 0;
  int spinner_fg = 0;
  int spinner_bg = 0;

  // Reply upload with pre_received set, for a REP the transfer left behind.
  std::function<int(int pre_received)> rep_receive{};
};

}  // namespace satchel::qwk
