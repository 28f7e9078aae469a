/*
 * Keeps 256 bytes that are read and written by offset, except that reads of the four timer bytes
 * are computed from the clock, so a value poked there is never read back.
 */
#include "platform/bios_data.h"

namespace satchel::platform {

std::uint8_t BiosDataArea::peek(std::uint16_t offset) const {
  offset &= 0xFF;
  if (offset >= kBdaTimerTicks && offset < kBdaTimerTicks + 4) {
    const std::uint32_t ticks = clock_.bios_ticks();
    return static_cast<std::uint8_t>(ticks >> (8 * (offset - kBdaTimerTicks)));
  }
  return bytes_[offset];
}

std::uint16_t BiosDataArea::peek16(std::uint16_t offset) const {
  // Low byte first; each half masks its own offset, so a word read at 0xFF takes its high byte
  // from 0x00.
  return static_cast<std::uint16_t>(peek(offset) | peek(static_cast<std::uint16_t>(offset + 1)) << 8);
}

void BiosDataArea::poke(std::uint16_t offset, std::uint8_t value) { bytes_[offset & 0xFF] = value; }

void BiosDataArea::poke16(std::uint16_t offset, std::uint16_t value) {
  poke(offset, static_cast<std::uint8_t>(value));
  poke(static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace satchel::platform
