/*
 * Turns what a terminal sends, or a script of key codes, into 16-bit key words with the scan code
 * in the high byte and the character in the low one, and queues them for the door. TerminalKeys
 * reads bytes and feeds them to KeyDecoder, a state machine that keeps an unfinished sequence
 * between calls; ScriptedKeys releases its words by the clock. Keyboard::pump moves a source's
 * words into buffer_ through stuff. peek_key pumps only when that buffer is empty, and read_key
 * repeats it, calling idle between tries, until a word is there.
 */
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/cp437.h"
#include "platform/decimal.h"

namespace satchel::platform {
namespace {

std::uint16_t word_of(std::uint8_t scan_code, std::uint8_t ch) {
  return static_cast<std::uint16_t>(scan_code << 8 | ch);
}

// US layout: the scan code of the key that types a character.
std::uint8_t scan_of_char(std::uint8_t ch) {
  // The place in a row is added to the row's entry in kFirst, so both tables must keep the same
  // order: d is at 2 in the third row, 0x1E + 2 = 0x20.
  static constexpr std::string_view kRows[] = {
      "1234567890-=",  // 02h-0Dh
      "qwertyuiop[]",  // 10h-1Bh
      "asdfghjkl;'`",  // 1Eh-29h
      "zxcvbnm,./",    // 2Ch-35h
  };
  static constexpr std::uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2C};
  switch (ch) {
    case 27: return 0x01;
    case 8: return 0x0E;
    case 9: return 0x0F;
    case 13: return 0x1C;
    case ' ': return 0x39;
    case '\\': return 0x2B;
    default: break;
  }
  if (ch >= 'A' && ch <= 'Z') {
    ch = static_cast<std::uint8_t>(ch + 32);
  }
  for (std::size_t row = 0; row < 4; ++row) {
    const std::size_t at = kRows[row].find(static_cast<char>(ch));
    if (at != std::string_view::npos) {
      return static_cast<std::uint8_t>(kFirst[row] + at);
    }
  }
  // No key of its own, as for ! or a letter above 127: plain still passes the character on, with
  // scan code 0.
  return 0;
}

std::uint16_t plain(std::uint8_t ch) { return word_of(scan_of_char(ch), ch); }
std::uint16_t extended(std::uint8_t scan_code) { return word_of(scan_code, 0); }

// Scan code of a VT "CSI n ~" key, 0 when unknown.
std::uint8_t tilde_key(int n) {
  switch (n) {
    case 1:
    case 7: return scan::kHome;
    case 2: return scan::kIns;
    case 3: return scan::kDel;
    case 4:
    case 8: return scan::kEnd;
    case 5: return scan::kPgUp;
    case 6: return scan::kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<std::uint8_t>(scan::kF1 + (n - 11));  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    // Number 16 names no key, so this run counts from 17: 19 gives kF6 + 2, which is F8.
    case 21: return static_cast<std::uint8_t>(scan::kF6 + (n - 17));  // F6-F10
    case 23: return scan::kF11;
    case 24: return scan::kF12;
    default: return 0;
  }
}

// Scan code of a letter final (CSI or SS3), 0 when unknown.
std::uint8_t letter_key(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return scan::kUp;
    case 'B': return scan::kDown;
    case 'C': return scan::kRight;
    case 'D': return scan::kLeft;
    case 'H': return scan::kHome;
    case 'F': return scan::kEnd;
    case 'P': return scan::kF1;
    case 'Q': return static_cast<std::uint8_t>(scan::kF1 + 1);
    case 'R': return static_cast<std::uint8_t>(scan::kF1 + 2);
    case 'S': return static_cast<std::uint8_t>(scan::kF1 + 3);
    default: return 0;
  }
}

}  // namespace

std::uint16_t bios_word(int key_code) {
  if (key_code >= 256) {
    return extended(static_cast<std::uint8_t>(key_code - 256));
  }
  return plain(static_cast<std::uint8_t>(key_code));
}

// Undoes bios_word but for the scan code of a character, which is lost: 0x1E61 gives 97, while
// 0x4800 gives 256 + 72 = 328.
int key_code(std::uint16_t word) {
  const int ch = word & 0xFF;
  return ch != 0 ? ch : 256 + (word >> 8);
}

std::uint8_t alt_scan(char c) {
  if (c >= '1' && c <= '9') {
    // Alt with a digit has codes of its own, not the digit key's: 1 gives 0x78, 9 gives 0x80, and
    // 0 follows at 0x81.
    return static_cast<std::uint8_t>(0x78 + (c - '1'));
  }
  if (c == '0') {
    return 0x81;
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return scan_of_char(static_cast<std::uint8_t>(c));
  }
  return 0;
}

// ---- KeyDecoder -----------------------------------------------------------

void KeyDecoder::feed(std::uint8_t byte, std::vector<std::uint16_t> &out) {
  switch (state_) {
    case State::ground:
      if (byte == 27) {
        state_ = State::esc;
      } else if (byte == 127) {
        out.push_back(plain(8));  // the terminal's Backspace
      } else if (byte < 0x80) {
        if (byte != 0) {
          out.push_back(plain(byte));
        }
      } else if ((byte & 0xE0) == 0xC0) {
        // The lead byte holds the top bits and each following byte adds six: C3 A9 gives 3, then 3
        // << 6 | 0x29 = 0xE9.
        code_point_ = byte & 0x1F;
        utf8_left_ = 1;
        state_ = State::utf8;
      } else if ((byte & 0xF0) == 0xE0) {
        code_point_ = byte & 0x0F;
        utf8_left_ = 2;
        state_ = State::utf8;
      } else if ((byte & 0xF8) == 0xF0) {
        code_point_ = byte & 0x07;
        utf8_left_ = 3;
        state_ = State::utf8;
      }
      // A stray continuation byte is dropped.
      return;
    case State::utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::ground;  // broken character: drop it, read this byte afresh
        // The state is already ground, which never calls feed again, so this goes one level deep.
        feed(byte, out);
        return;
      }
      code_point_ = code_point_ << 6 | (byte & 0x3F);
      if (--utf8_left_ == 0) {
        state_ = State::ground;
        const int ch = cp437_from_unicode(code_point_);
        if (ch > 0) {
          out.push_back(plain(static_cast<std::uint8_t>(ch)));
        }
      }
      return;
    case State::esc:
      if (byte == '[') {
        params_.clear();
        state_ = State::csi;
      } else if (byte == 'O') {
        state_ = State::ss3;
      } else if (byte == 27) {
        // The state stays esc, since the second Escape may begin a sequence: ESC ESC [ A gives
        // Escape, then Up.
        out.push_back(plain(27));  // two Escapes: the first one was a key
      } else if (const std::uint8_t alt = alt_scan(static_cast<char>(byte)); alt != 0) {
        // The tests for [ and O come first, so ESC O always opens an SS3 sequence and gives no
        // Alt-O.
        out.push_back(extended(alt));
        state_ = State::ground;
      } else {
        out.push_back(plain(27));
        state_ = State::ground;
        feed(byte, out);
      }
      return;
    case State::csi:
      if (params_.empty() && byte == '[') {
        state_ = State::linux_fn;  // Linux console F1-F5: ESC [ [ A-E
      } else if ((byte >= '0' && byte <= '9') || byte == ';') {
        // Parameter bytes past the sixteenth are swallowed but not kept, so params_ stays bounded
        // and the sequence still ends at its final byte.
        if (params_.size() < 16) {
          params_ += static_cast<char>(byte);
        }
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finish_csi(byte, out);
        state_ = State::ground;
      } else {
        state_ = State::ground;  // not a key sequence we know: dropped
      }
      return;
    case State::ss3:
      if (const std::uint8_t key = letter_key(byte); key != 0) {
        out.push_back(extended(key));
      }
      state_ = State::ground;
      return;
    case State::linux_fn:
      if (byte >= 'A' && byte <= 'E') {
        out.push_back(extended(static_cast<std::uint8_t>(scan::kF1 + (byte - 'A'))));
      }
      state_ = State::ground;
      return;
  }
}

void KeyDecoder::finish_csi(std::uint8_t final_byte, std::vector<std::uint16_t> &out) {
  // Modifiers (";2" and so on) are ignored: Shift-F6 still counts as F6.
  // No key is numbered past two digits; a longer number is held at 9999
  // (and names no key) rather than overflowing.
  constexpr DecimalPolicy kKeyNumber{.overflow = DecimalOverflow::clamp,
                                     .skip = DecimalSkip::nothing,
                                     .sign = false,
                                     .low = 0,
                                     .high = 9999};
  const auto first = static_cast<int>(parse_decimal(params_, kKeyNumber));
  std::uint8_t key = 0;
  if (final_byte == '~') {
    key = tilde_key(first);
  } else {
    key = letter_key(final_byte);
  }
  if (key != 0) {
    out.push_back(extended(key));
  }
}

// Called when no more bytes came in time: a lone Escape was the key itself, while a half-read
// character or longer sequence is dropped.
void KeyDecoder::timeout(std::vector<std::uint16_t> &out) {
  if (state_ == State::esc) {
    out.push_back(plain(27));
  }
  state_ = State::ground;
}

// ---- sources --------------------------------------------------------------

void ScriptedKeys::push(int key_code) { keys_.push_back(Key{0, bios_word(key_code)}); }

void ScriptedKeys::type(std::string_view text) {
  for (const char c : text) {
    push(static_cast<std::uint8_t>(c));
  }
}

void ScriptedKeys::push_at(std::int64_t at_ms, int key_code) {
  keys_.push_back(Key{at_ms, bios_word(key_code)});
}

// Only the front key is looked at, so keys leave in the order they were queued: one due at 500
// holds back a later entry due at 100.
void ScriptedKeys::pump(std::vector<std::uint16_t> &out) {
  const std::int64_t now = clock_.monotonic_ms();
  while (!keys_.empty() && keys_.front().at_ms <= now) {
    out.push_back(keys_.front().word);
    keys_.pop_front();
  }
}

void TerminalKeys::pump(std::vector<std::uint16_t> &out) {
  if (closed_) {
    return;
  }
  std::uint8_t bytes[256];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // Inside an escape sequence, give the rest of it a moment to arrive.
    const int wait_ms = decoder_.pending() ? 30 : 0;
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) {
      // No timeout here: a signal says nothing about the sequence, which stays pending for the
      // next pump.
      return;
    }
    if (ready <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      decoder_.timeout(out);
      return;
    }
    const ssize_t n = ::read(fd_, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      return;
    }
    if (n <= 0) {
      // End of input or a read error is final; later calls return at once and poll no more.
      closed_ = true;
      decoder_.timeout(out);
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      decoder_.feed(bytes[i], out);
    }
  }
}

// ---- Keyboard -------------------------------------------------------------

void Keyboard::pump() {
  if (!source_) {
    return;
  }
  std::vector<std::uint16_t> arrived;
  source_->pump(arrived);
  for (const std::uint16_t word : arrived) {
    stuff(word);
  }
}

void Keyboard::stuff(std::uint16_t word) {
  // When full, the new word is dropped and the older ones keep their places.
  if (buffer_.size() < kBufferKeys) {
    buffer_.push_back(word);
  }
}

bool Keyboard::peek_key(std::uint16_t *word) {
  if (buffer_.empty()) {
    pump();
  }
  if (buffer_.empty()) {
    return false;
  }
  if (word != nullptr) {
    *word = buffer_.front();
  }
  return true;
}

std::uint16_t Keyboard::read_key() {
  // Without a source, a word must reach the buffer through stuff, for instance from idle, or the
  // loop goes on.
  while (!peek_key(nullptr)) {
    if (idle) {
      idle();
    }
  }
  const std::uint16_t word = buffer_.front();
  buffer_.pop_front();
  ++reads_;
  return word;
}

}  // namespace satchel::platform
