// The BIOS data area at 0040:0000: the bytes the BIOS keeps for the video
// services and the timer, which programs read directly. The video BIOS writes
// its bytes here; the tick counter at 0040:006C is read from the clock.
#pragma once

#include <array>
#include <cstdint>

#include "platform/clock.h"

namespace satchel::platform {

// Offsets within segment 0040h.
inline constexpr std::uint16_t kBdaVideoMode = 0x49;    // byte: current mode
inline constexpr std::uint16_t kBdaColumns = 0x4A;      // word: text columns
inline constexpr std::uint16_t kBdaPageSize = 0x4C;     // word: bytes per page
inline constexpr std::uint16_t kBdaPageStart = 0x4E;    // word: offset of the active page
inline constexpr std::uint16_t kBdaCursorPos = 0x50;    // 8 words: column, row per page
inline constexpr std::uint16_t kBdaCursorShape = 0x60;  // word: end line, start line
inline constexpr std::uint16_t kBdaActivePage = 0x62;   // byte
inline constexpr std::uint16_t kBdaCrtcPort = 0x63;     // word: 3D4h colour, 3B4h mono
inline constexpr std::uint16_t kBdaModeControl = 0x65;  // byte: copy of port 3D8h/3B8h
inline constexpr std::uint16_t kBdaTimerTicks = 0x6C;   // dword: ticks since midnight
inline constexpr std::uint16_t kBdaRows = 0x84;         // byte: text rows - 1

class BiosDataArea {
 public:
  explicit BiosDataArea(Clock &clock) : clock_(clock) { bytes_.fill(0); }

  [[nodiscard]] std::uint8_t peek(std::uint16_t offset) const;
  [[nodiscard]] std::uint16_t peek16(std::uint16_t offset) const;
  void poke(std::uint16_t offset, std::uint8_t value);
  void poke16(std::uint16_t offset, std::uint16_t value);

 private:
  Clock &clock_;
  std::array<std::uint8_t, 256> bytes_{};
};

}  // namespace satchel::platform
