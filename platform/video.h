// The display adapter: text video memory at B000h/B800h, the INT 10h video
// services (mode, page, cursor position and shape, EGA information, scrolling,
// character writes and the teletype) and the mode-control and status ports
// with their retrace bits. The renderer reads the cells the monitor would
// show; tests read them directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "platform/bios_data.h"
#include "platform/ports.h"
#include "platform/regs.h"

namespace satchel::platform {

enum class Adapter {
  vga,  // answers the EGA information call; colour modes at B800h, mode 7 at B000h
  ega,  // same as VGA for the door's purposes
  cga,  // no EGA information; colour memory at B800h that snows without care
  mda,  // monochrome: mode 7 only, memory at B000h
};

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

// Port addresses the door touches.
inline constexpr std::uint16_t kCgaModeControl = 0x3D8;
inline constexpr std::uint16_t kCgaStatus = 0x3DA;
inline constexpr std::uint16_t kMdaModeControl = 0x3B8;
inline constexpr std::uint16_t kMdaStatus = 0x3BA;
inline constexpr std::uint8_t kStatusDisplayEnable = 0x01;  // horizontal retrace or border
inline constexpr std::uint8_t kStatusVerticalRetrace = 0x08;
inline constexpr std::uint8_t kModeVideoEnable = 0x08;

// One text cell as the monitor shows it.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell &) const = default;
};

class VideoAdapter final : public PortDevice {
 public:
  // Starts in the mode a host console's BIOS leaves: mode 3 (colour
  // adapters) or mode 7 (MDA), cleared, cursor at the top left.
  VideoAdapter(Adapter adapter, BiosDataArea &bda, PortBus &ports);
  ~VideoAdapter() override;
  VideoAdapter(const VideoAdapter &) = delete;
  VideoAdapter &operator=(const VideoAdapter &) = delete;

  [[nodiscard]] Adapter adapter() const { return adapter_; }

  // Video memory by segment and offset, as a far pointer reaches it. Only
  // B000:0000-BFFF:000F exists; anything else reads FFh and drops writes.
  [[nodiscard]] std::uint8_t peek(std::uint16_t segment, std::uint16_t offset) const;
  void poke(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
  // Runs of bytes at segment:offset in one call. Each byte is treated as
  // peek and poke treat it (the offset wraps within the segment; outside
  // video memory a byte reads FFh and a write is dropped), and a write
  // stores its bytes in order: memory and changes() end as after poking
  // them one by one. on_activity is called once the whole run is in place,
  // when its changed bytes carry the count past one of the every-512 marks.
  void read(std::uint16_t segment, std::uint16_t offset, std::span<std::uint8_t> out) const;
  void write(std::uint16_t segment, std::uint16_t offset, std::span<const std::uint8_t> bytes);
  // Copies count bytes from one offset to another of the same segment as if
  // all of them were read before any is written: overlapping runs come out
  // intact in either direction.
  void move(std::uint16_t segment, std::uint16_t from, std::uint16_t to, std::size_t count);

  // INT 10h.
  void int10(Regs &r);

  // What the monitor shows: the active page of the current mode's buffer.
  [[nodiscard]] Cell shown(int row, int column) const;  // 0-based
  // The hardware cursor of the active page (0-based) and whether its shape
  // makes it visible (start line below 20h).
  [[nodiscard]] int cursor_row() const;
  [[nodiscard]] int cursor_column() const;
  [[nodiscard]] bool cursor_visible() const;
  // Video signal on (mode-control bit 3); a CGA block copy turns it off.
  [[nodiscard]] bool display_enabled() const { return (mode_control_ & kModeVideoEnable) != 0; }
  [[nodiscard]] std::uint8_t mode_control() const { return mode_control_; }
  // Counts every change of memory, cursor or mode, and every beep, so a
  // renderer can tell cheaply whether anything happened.
  [[nodiscard]] std::uint64_t changes() const { return changes_; }
  [[nodiscard]] std::uint64_t bells() const { return bells_; }
  // Status-port reads so far (each read moves the simulated beam on).
  [[nodiscard]] std::uint64_t status_reads() const { return status_reads_; }

  // Called now and then while memory is being written, so that a long
  // stretch of output without any wait still reaches the sysop's terminal.
  std::function<void()> on_activity;

  // PortDevice: mode control and status ports of the colour and mono cards.
  std::uint8_t in(std::uint16_t port) override;
  void out(std::uint16_t port, std::uint8_t value) override;

 private:
  void set_mode(std::uint8_t mode);
  void teletype(std::uint8_t ch);
  void scroll(bool up, int lines, std::uint8_t attr, int top, int left, int bottom, int right);
  [[nodiscard]] std::uint32_t display_base() const;  // offset into memory_ of page 0
  [[nodiscard]] std::uint32_t page_base(int page) const;
  [[nodiscard]] int columns() const;
  [[nodiscard]] int mode() const { return bda_.peek(kBdaVideoMode); }
  void set_cursor(int page, int row, int column);
  void touched(std::uint64_t count = 1);
  // Splits a run of count bytes at segment:offset into pieces, in order:
  // piece(index into memory_ or -1 outside it, position in the run, length).
  template <typename Piece>
  static void for_each_piece(std::uint16_t segment, std::uint16_t offset, std::size_t count, Piece piece);

  Adapter adapter_;
  BiosDataArea &bda_;
  PortBus &ports_;
  // B000:0000 to BFFF:000F, 64 KB.
  std::array<std::uint8_t, 0x10000> memory_{};
  std::uint8_t mode_control_ = 0x29;
  std::uint64_t changes_ = 0;
  std::uint64_t bells_ = 0;
  std::uint64_t status_reads_ = 0;
  std::uint32_t writes_since_activity_ = 0;
};

}  // namespace satchel::platform
