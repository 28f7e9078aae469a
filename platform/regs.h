// The general registers of a software-interrupt call (INT 10h, 15h, 16h, 21h,
// 2Fh): the caller loads them, the service answers in them.
#pragma once

#include <cstdint>

namespace satchel::platform {

// Holds four 16-bit registers and the carry flag, and gives byte-wide access to the halves of each
// register. The halves are not stored: a getter cuts its byte out of the word and a setter
// rebuilds the word around the new byte, so a write to AL shows in ax at once and leaves AH as it
// was. Everything starts at zero with carry clear.
struct Regs {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  bool carry = false;

  [[nodiscard]] std::uint8_t al() const { return lo(ax); }
  [[nodiscard]] std::uint8_t ah() const { return hi(ax); }
  [[nodiscard]] std::uint8_t bl() const { return lo(bx); }
  [[nodiscard]] std::uint8_t bh() const { return hi(bx); }
  [[nodiscard]] std::uint8_t cl() const { return lo(cx); }
  [[nodiscard]] std::uint8_t ch() const { return hi(cx); }
  [[nodiscard]] std::uint8_t dl() const { return lo(dx); }
  [[nodiscard]] std::uint8_t dh() const { return hi(dx); }
  void set_al(std::uint8_t v) { ax = set_lo(ax, v); }
  void set_ah(std::uint8_t v) { ax = set_hi(ax, v); }
  void set_bl(std::uint8_t v) { bx = set_lo(bx, v); }
  void set_bh(std::uint8_t v) { bx = set_hi(bx, v); }
  void set_cl(std::uint8_t v) { cx = set_lo(cx, v); }
  void set_ch(std::uint8_t v) { cx = set_hi(cx, v); }
  void set_dl(std::uint8_t v) { dx = set_lo(dx, v); }
  void set_dh(std::uint8_t v) { dx = set_hi(dx, v); }

  // Puts high in the upper byte: word(22, 0) is 1600h, which in DX is DH = 22 and DL = 0.
  static constexpr std::uint16_t word(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
  }

 private:
  static constexpr std::uint8_t lo(std::uint16_t r) { return static_cast<std::uint8_t>(r); }
  static constexpr std::uint8_t hi(std::uint16_t r) { return static_cast<std::uint8_t>(r >> 8); }
  static constexpr std::uint16_t set_lo(std::uint16_t r, std::uint8_t v) {
    return static_cast<std::uint16_t>((r & 0xFF00) | v);
  }
  // The shift binds tighter than the | and is done in int, so no bit of v is lost: 0200h with v =
  // 0Eh gives 0E00h.
  static constexpr std::uint16_t set_hi(std::uint16_t r, std::uint8_t v) {
    return static_cast<std::uint16_t>((r & 0x00FF) | v << 8);
  }
};

}  // namespace satchel::platform
