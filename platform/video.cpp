/*
 * Models a text-mode display adapter: 64 KB of memory from B0000h, with mode, page and cursor
 * state held in the BIOS data area. Direct memory access, the int10() services and the screen
 * queries work on these two stores, so a program may mix BIOS calls with its own writes to the
 * buffer. changes_ rises as the display state is modified, and touched() also calls on_activity
 * after enough memory changes. set_mode() has to run before the other methods, since they take the
 * width and page size from the data area; the constructor sees to that.
 */
#include "platform/video.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace satchel::platform {
namespace {

constexpr std::uint32_t kMemoryBase = 0xB0000;   // physical address of memory_[0]
// Both buffers are offsets into memory_, not physical addresses: index 0x8000 is physical B8000h.
constexpr std::uint32_t kMonoBuffer = 0x0000;    // B000:0000
constexpr std::uint32_t kColourBuffer = 0x8000;  // B800:0000

// Mode-control register values the BIOS programs for the text modes.
std::uint8_t mode_control_for(int mode) {
  switch (mode) {
    case 0: return 0x2C;
    case 1: return 0x28;
    case 2: return 0x2D;
    default: return 0x29;  // 3 and 7 (and anything else we are asked for)
  }
}

}  // namespace

VideoAdapter::VideoAdapter(Adapter adapter, BiosDataArea &bda, PortBus &ports)
    : adapter_(adapter), bda_(bda), ports_(ports) {
  memory_.fill(0);
  ports_.attach(kMdaModeControl, 8, this);  // 3B8h-3BFh
  ports_.attach(kCgaModeControl, 8, this);  // 3D8h-3DFh
  // Comes after the fill because it writes blanks into the text buffer; memory outside the part it
  // blanks stays zero.
  set_mode(adapter_ == Adapter::mda ? 7 : 3);
}

VideoAdapter::~VideoAdapter() { ports_.detach(this); }

std::uint8_t VideoAdapter::peek(std::uint16_t segment, std::uint16_t offset) const {
  const std::uint32_t physical = static_cast<std::uint32_t>(segment) * 16 + offset;
  // The first test keeps the subtraction from wrapping below the window. B800:0010 is physical
  // B8010h and lands on index 0x8010; an address outside the window reads as FFh.
  if (physical < kMemoryBase || physical - kMemoryBase >= memory_.size()) {
    return 0xFF;
  }
  return memory_[physical - kMemoryBase];
}

void VideoAdapter::poke(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  const std::uint32_t physical = static_cast<std::uint32_t>(segment) * 16 + offset;
  if (physical < kMemoryBase || physical - kMemoryBase >= memory_.size()) {
    return;
  }
  std::uint8_t &cell = memory_[physical - kMemoryBase];
  // Rewriting the same byte is not a change, so a program that redraws an identical screen does
  // not trigger on_activity.
  if (cell != value) {
    cell = value;
    touched();
  }
}

// Cuts a run of bytes into stretches that lie wholly inside or wholly outside video memory. Each
// call of piece gets the index into memory_, or -1 for outside, then the position within the run
// and the length. The pieces come in order and cover the run exactly once. Four bytes at B800:7FFE
// give two at index 0xFFFE and then two outside.
template <typename Piece>
void VideoAdapter::for_each_piece(std::uint16_t segment, std::uint16_t offset, std::size_t count,
                                  Piece piece) {
  constexpr std::uint32_t kMemorySize = 0x10000;
  std::size_t done = 0;
  while (done < count) {
    // Up to the end of the segment, where the offset wraps to 0.
    const auto at = static_cast<std::uint32_t>((offset + done) & 0xFFFF);
    std::size_t left = std::min<std::size_t>(count - done, 0x10000 - at);
    std::uint32_t physical = static_cast<std::uint32_t>(segment) * 16 + at;
    // A segment below the window can still run into it: 32 bytes at AFFF:0000 are 16 outside and
    // then 16 from index 0. Advancing physical here means that any bytes left start exactly at the
    // window, so the subtraction below cannot wrap.
    if (physical < kMemoryBase) {
      const std::size_t below = std::min<std::size_t>(left, kMemoryBase - physical);
      piece(std::ptrdiff_t{-1}, done, below);
      done += below;
      left -= below;
      physical += static_cast<std::uint32_t>(below);
    }
    if (left > 0 && physical - kMemoryBase < kMemorySize) {
      const std::size_t inside = std::min<std::size_t>(left, kMemorySize - (physical - kMemoryBase));
      piece(static_cast<std::ptrdiff_t>(physical - kMemoryBase), done, inside);
      done += inside;
      left -= inside;
    }
    if (left > 0) {
      piece(std::ptrdiff_t{-1}, done, left);
      done += left;
    }
  }
}

void VideoAdapter::read(std::uint16_t segment, std::uint16_t offset, std::span<std::uint8_t> out) const {
  for_each_piece(segment, offset, out.size(), [&](std::ptrdiff_t at, std::size_t pos, std::size_t length) {
    if (at < 0) {
      std::memset(out.data() + pos, 0xFF, length);
    } else {
      std::memcpy(out.data() + pos, memory_.data() + at, length);
    }
  });
}

// Bytes that fall outside video memory are dropped. The changes are added up over all pieces and
// reported once, so one call gives at most one on_activity, after the whole run is in place.
void VideoAdapter::write(std::uint16_t segment, std::uint16_t offset, std::span<const std::uint8_t> bytes) {
  std::uint64_t changed = 0;
  for_each_piece(segment, offset, bytes.size(), [&](std::ptrdiff_t at, std::size_t pos, std::size_t length) {
    if (at < 0) {
      return;
    }
    std::uint8_t *cell = memory_.data() + at;
    const std::uint8_t *from = bytes.data() + pos;
    for (std::size_t i = 0; i < length; ++i) {
      if (cell[i] != from[i]) {
        cell[i] = from[i];
        ++changed;
      }
    }
  });
  touched(changed);
}

void VideoAdapter::move(std::uint16_t segment, std::uint16_t from, std::uint16_t to, std::size_t count) {
  const std::uint32_t base = static_cast<std::uint32_t>(segment) * 16;
  const std::uint32_t source = base + from;
  const std::uint32_t target = base + to;
  // A run qualifies for the direct copy only if its offset does not wrap past FFFFh and it lies
  // entirely within video memory.
  const auto inside = [&](std::uint32_t offset, std::uint32_t physical) {
    return offset + count <= 0x10000 && physical >= kMemoryBase &&
           physical - kMemoryBase + count <= memory_.size();
  };
  if (inside(from, source) && inside(to, target)) {
    // Both runs lie in memory without a wrap, so every target byte is
    // written once: it changes when it differs from its source byte as both
    // were before the copy.
    std::uint8_t *dst = memory_.data() + (target - kMemoryBase);
    const std::uint8_t *src = memory_.data() + (source - kMemoryBase);
    std::uint64_t changed = 0;
    // Counted before the copy, because memmove overwrites the old target bytes and, where the runs
    // overlap, part of the source too.
    for (std::size_t i = 0; i < count; ++i) {
      changed += dst[i] != src[i] ? 1 : 0;
    }
    std::memmove(dst, src, count);
    touched(changed);
    return;
  }
  // The other cases go through a buffer. Reading the whole source first keeps overlapping runs
  // correct, and source bytes outside video memory arrive as FFh.
  std::vector<std::uint8_t> bytes(count);
  read(segment, from, bytes);
  write(segment, to, bytes);
}

void VideoAdapter::touched(std::uint64_t count) {
  if (count == 0) {
    return;
  }
  changes_ += count;
  // Every few hundred writes, let the owner mirror the screen if it wants.
  const std::uint64_t pending = writes_since_activity_ + count;
  if (pending >= 512) {
    // The remainder carries over: 500 pending plus 600 new makes 1100, which gives one callback
    // and leaves 76. It is stored before the callback, so any writes made from there count on from
    // the new value.
    writes_since_activity_ = static_cast<std::uint32_t>(pending % 512);
    if (on_activity) {
      on_activity();
    }
  } else {
    writes_since_activity_ = static_cast<std::uint32_t>(pending);
  }
}

int VideoAdapter::columns() const { return bda_.peek16(kBdaColumns) == 40 ? 40 : 80; }

std::uint32_t VideoAdapter::display_base() const {
  if (adapter_ == Adapter::mda) {
    return kMonoBuffer;
  }
  if (adapter_ == Adapter::cga) {
    return kColourBuffer;
  }
  // The remaining adapters can address either buffer, so the current mode decides.
  return mode() == 7 ? kMonoBuffer : kColourBuffer;
}

// Pages lie one page size apart: in an 80-column colour mode page 1 starts at 0x8000 + 0x1000 =
// 0x9000. The result is not masked, so callers wrap it to 16 bits before indexing memory_.
std::uint32_t VideoAdapter::page_base(int page) const {
  return display_base() + static_cast<std::uint32_t>(page) * bda_.peek16(kBdaPageSize);
}

Cell VideoAdapter::shown(int row, int column) const {
  if (row < 0 || row >= kScreenRows || column < 0 || column >= columns()) {
    return Cell{' ', 0x07};
  }
  // Starts from the page start rather than the active page number, so this is the cell on display.
  // Each cell takes two bytes, character then attribute; in 80 columns, row 1 begins 160 bytes in.
  const std::uint32_t at = (display_base() + bda_.peek16(kBdaPageStart) +
                            static_cast<std::uint32_t>(row * columns() + column) * 2) &
                           0xFFFF;
  return Cell{memory_[at], memory_[(at + 1) & 0xFFFF]};
}

// Each page has two bytes in the data area, the column first and the row after it.
int VideoAdapter::cursor_row() const {
  return bda_.peek(static_cast<std::uint16_t>(kBdaCursorPos + 2 * bda_.peek(kBdaActivePage) + 1));
}

int VideoAdapter::cursor_column() const {
  return bda_.peek(static_cast<std::uint16_t>(kBdaCursorPos + 2 * bda_.peek(kBdaActivePage)));
}

// The high byte is the start line, and 20h or more there hides the cursor: a shape of 0607h is
// visible, 2000h is not.
bool VideoAdapter::cursor_visible() const { return (bda_.peek16(kBdaCursorShape) >> 8) < 0x20; }

void VideoAdapter::set_cursor(int page, int row, int column) {
  // There are eight cursor slots, so the page number wraps: page 9 uses slot 1.
  const auto at = static_cast<std::uint16_t>(kBdaCursorPos + 2 * (page & 7));
  bda_.poke(at, static_cast<std::uint8_t>(column));
  bda_.poke(static_cast<std::uint16_t>(at + 1), static_cast<std::uint8_t>(row));
  ++changes_;
}

void VideoAdapter::set_mode(std::uint8_t requested) {
  // Bit 7 of the mode number asks for the screen contents to stay: 83h sets mode 3 without
  // blanking.
  const bool keep_memory = (requested & 0x80) != 0;
  std::uint8_t mode = requested & 0x7F;
  // A monochrome card has only mode 7; a colour card has no mode 7.
  if (adapter_ == Adapter::mda) {
    mode = 7;
  } else if (adapter_ == Adapter::cga && mode == 7) {
    mode = 3;
  }
  const bool forty = mode == 0 || mode == 1;
  // Written before the blanking below, where display_base() may depend on the mode to choose the
  // buffer.
  bda_.poke(kBdaVideoMode, mode);
  bda_.poke16(kBdaColumns, forty ? 40 : 80);
  bda_.poke16(kBdaPageSize, forty ? 0x800 : 0x1000);
  bda_.poke16(kBdaPageStart, 0);
  for (int page = 0; page < 8; ++page) {
    set_cursor(page, 0, 0);
  }
  bda_.poke16(kBdaCursorShape, mode == 7 ? Regs::word(0x0B, 0x0C) : Regs::word(0x06, 0x07));
  bda_.poke(kBdaActivePage, 0);
  bda_.poke16(kBdaCrtcPort, mode == 7 ? 0x3B4 : 0x3D4);
  bda_.poke(kBdaRows, kScreenRows - 1);
  mode_control_ = mode_control_for(mode);
  bda_.poke(kBdaModeControl, mode_control_);
  if (!keep_memory) {
    const std::uint32_t base = display_base();
    // One 80-column page on the monochrome card; elsewhere four 80-column pages or eight 40-column
    // ones.
    const std::uint32_t size = adapter_ == Adapter::mda ? 0x1000 : 0x4000;
    for (std::uint32_t i = 0; i < size; i += 2) {
      memory_[(base + i) & 0xFFFF] = ' ';
      memory_[(base + i + 1) & 0xFFFF] = 0x07;
    }
  }
  ++changes_;
}

// Moves the text of a window on the active page, both corners included, and fills the freed rows
// with blanks in attr. The right and bottom edges are clamped to the screen first, and a window
// that is then empty changes nothing.
void VideoAdapter::scroll(bool up, int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
  const int cols = columns();
  if (right >= cols) {
    right = cols - 1;
  }
  if (bottom >= kScreenRows) {
    bottom = kScreenRows - 1;
  }
  if (top > bottom || left > right) {
    return;
  }
  const int height = bottom - top + 1;
  if (lines == 0 || lines > height) {
    lines = height;  // AL = 0 blanks the whole window
  }
  const std::uint32_t base = page_base(bda_.peek(kBdaActivePage));
  auto cell = [&](int row, int column) {
    return (base + static_cast<std::uint32_t>(row * cols + column) * 2) & 0xFFFF;
  };
  // Rows are handled from the edge the text moves towards, so each source row is read before it is
  // overwritten. Scrolling rows 5-9 up by 2 copies rows 7-9 to 5-7 and blanks 8 and 9.
  for (int i = 0; i < height; ++i) {
    const int row = up ? top + i : bottom - i;
    const int from = up ? row + lines : row - lines;
    const bool blank = up ? from > bottom : from < top;
    for (int column = left; column <= right; ++column) {
      const std::uint32_t dst = cell(row, column);
      if (blank) {
        memory_[dst] = ' ';
        memory_[(dst + 1) & 0xFFFF] = attr;
      } else {
        const std::uint32_t src = cell(from, column);
        memory_[dst] = memory_[src];
        memory_[(dst + 1) & 0xFFFF] = memory_[(src + 1) & 0xFFFF];
      }
    }
  }
  touched();
}

void VideoAdapter::teletype(std::uint8_t ch) {
  const int page = bda_.peek(kBdaActivePage);
  const auto pos = static_cast<std::uint16_t>(kBdaCursorPos + 2 * page);
  int column = bda_.peek(pos);
  int row = bda_.peek(static_cast<std::uint16_t>(pos + 1));
  const int cols = columns();
  switch (ch) {
    case 7:
      ++bells_;
      ++changes_;
      return;
    // Backspace only moves the cursor: it stops at column 0 and leaves the character in place.
    case 8:
      if (column > 0) {
        --column;
      }
      break;
    case 13: column = 0; break;
    case 10: ++row; break;
    default: {
      const std::uint32_t at =
          (page_base(page) + static_cast<std::uint32_t>(row * cols + column) * 2) & 0xFFFF;
      // Only the character byte is written; the cell keeps the attribute it had.
      if (memory_[at] != ch) {
        memory_[at] = ch;
        touched();
      }
      if (++column >= cols) {
        column = 0;
        ++row;
      }
      break;
    }
  }
  if (row >= kScreenRows) {
    // The line scrolled in takes the attribute of the cell at the cursor.
    const std::uint32_t at =
        (page_base(page) + static_cast<std::uint32_t>((kScreenRows - 1) * cols + column) * 2 + 1) & 0xFFFF;
    // The attribute is passed by value, so it is fetched before the scroll moves the cell it came
    // from. After a wrap at the right edge, column is already 0 and the first cell of the last row
    // supplies it.
    scroll(true, 1, memory_[at], 0, 0, kScreenRows - 1, cols - 1);
    row = kScreenRows - 1;
  }
  set_cursor(page, row, column);
}

// Runs the BIOS video service chosen by AH, taking arguments from r and putting results back into
// it. An unknown function leaves the registers as they were.
void VideoAdapter::int10(Regs &r) {
  switch (r.ah()) {
    case 0x00:  // set mode
      set_mode(r.al());
      break;
    case 0x01:  // cursor shape: CH start line, CL end line
      bda_.poke16(kBdaCursorShape, Regs::word(r.ch(), r.cl()));
      ++changes_;
      break;
    case 0x02:  // cursor position of page BH
      set_cursor(r.bh(), r.dh(), r.dl());
      break;
    case 0x03: {  // read cursor position and shape
      const auto pos = static_cast<std::uint16_t>(kBdaCursorPos + 2 * (r.bh() & 7));
      r.set_dl(bda_.peek(pos));
      r.set_dh(bda_.peek(static_cast<std::uint16_t>(pos + 1)));
      r.cx = bda_.peek16(kBdaCursorShape);
      break;
    }
    case 0x05: {  // select the active page
      const int page = r.al() & 7;
      bda_.poke(kBdaActivePage, static_cast<std::uint8_t>(page));
      // Moves the displayed window to the chosen page: page 2 in an 80-column mode starts at
      // 0x2000. shown() reads from there.
      bda_.poke16(kBdaPageStart, static_cast<std::uint16_t>(page * bda_.peek16(kBdaPageSize)));
      ++changes_;
      break;
    }
    case 0x06:  // scroll window up
    case 0x07:  // scroll window down
      scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
      break;
    case 0x08: {  // read character and attribute at the cursor of page BH
      const int page = r.bh() & 7;
      const auto pos = static_cast<std::uint16_t>(kBdaCursorPos + 2 * page);
      const int at_row = bda_.peek(static_cast<std::uint16_t>(pos + 1));
      const int at_column = bda_.peek(pos);
      const std::uint32_t at =
          (page_base(page) + static_cast<std::uint32_t>(at_row * columns() + at_column) * 2) & 0xFFFF;
      r.set_al(memory_[at]);
      r.set_ah(memory_[(at + 1) & 0xFFFF]);
      break;
    }
    case 0x09:    // write character and attribute CX times
    case 0x0A: {  // write character only CX times
      const int page = r.bh() & 7;
      const auto pos = static_cast<std::uint16_t>(kBdaCursorPos + 2 * page);
      const int at_row = bda_.peek(static_cast<std::uint16_t>(pos + 1));
      const int at_column = bda_.peek(pos);
      // Kept unmasked so that the comparison with end holds; the wrap to 16 bits is applied only
      // when memory_ is indexed. With the cursor on the last cell and CX = 10, one cell is
      // written. The cursor does not move.
      std::uint32_t at = page_base(page) + static_cast<std::uint32_t>(at_row * columns() + at_column) * 2;
      // Never past the end of the page.
      const std::uint32_t end = page_base(page) + static_cast<std::uint32_t>(kScreenRows * columns()) * 2;
      for (std::uint16_t n = 0; n < r.cx && at < end; ++n, at += 2) {
        memory_[at & 0xFFFF] = r.al();
        if (r.ah() == 0x09) {
          memory_[(at + 1) & 0xFFFF] = r.bl();
        }
      }
      touched();
      break;
    }
    case 0x0E:  // teletype output
      teletype(r.al());
      break;
    case 0x0F:  // current mode
      r.set_al(static_cast<std::uint8_t>(mode()));
      r.set_ah(static_cast<std::uint8_t>(columns()));
      r.set_bh(bda_.peek(kBdaActivePage));
      break;
    case 0x12:  // alternate select; BL = 10h asks for EGA information
      // Other adapters leave BL at 10h, which is how a program learns that no EGA is present.
      if (r.bl() == 0x10 && (adapter_ == Adapter::vga || adapter_ == Adapter::ega)) {
        r.set_bh(mode() == 7 ? 1 : 0);  // mono or colour addressing
        r.set_bl(3);                    // 256 KB of video memory
        r.cx = 0x0009;                  // feature bits and switch settings
      }
      break;
    default: break;  // a function this machine has no use for
  }
}

std::uint8_t VideoAdapter::in(std::uint16_t port) {
  if (port == kCgaStatus || port == kMdaStatus) {
    // The beam moves on with every look: horizontal retrace on every other
    // read, vertical retrace on every fourth, so every wait loop ends.
    const std::uint64_t n = status_reads_++;
    // Counting from the first read, four reads return neither bit, display enable, neither bit,
    // then both.
    std::uint8_t status = 0;
    if (n & 1) {
      status |= kStatusDisplayEnable;
    }
    if ((n & 3) == 3) {
      status |= kStatusVerticalRetrace;
    }
    return status;
  }
  return 0xFF;  // mode control and the others are write-only
}

void VideoAdapter::out(std::uint16_t port, std::uint8_t value) {
  if (port == kCgaModeControl || port == kMdaModeControl) {
    mode_control_ = value;
    ++changes_;
  }
}

}  // namespace satchel::platform
