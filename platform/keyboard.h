// The INT 16h keyboard: a buffer of BIOS key words (scan code in the high
// byte, character in the low byte; an extended key has character 0). Keys
// come from a source: the sysop's terminal (escape sequences decoded into
// BIOS codes) or a script in tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace satchel::platform {

// Scan codes of the extended keys the door and the sysop use.
namespace scan {
inline constexpr std::uint8_t kF1 = 0x3B;  // F1-F10 are 3Bh-44h
inline constexpr std::uint8_t kF6 = 0x40;
inline constexpr std::uint8_t kF7 = 0x41;
inline constexpr std::uint8_t kF9 = 0x43;
inline constexpr std::uint8_t kF10 = 0x44;
inline constexpr std::uint8_t kF11 = 0x85;
inline constexpr std::uint8_t kF12 = 0x86;
inline constexpr std::uint8_t kHome = 0x47;
inline constexpr std::uint8_t kUp = 0x48;
inline constexpr std::uint8_t kPgUp = 0x49;
inline constexpr std::uint8_t kLeft = 0x4B;
inline constexpr std::uint8_t kRight = 0x4D;
inline constexpr std::uint8_t kEnd = 0x4F;
inline constexpr std::uint8_t kDown = 0x50;
inline constexpr std::uint8_t kPgDn = 0x51;
inline constexpr std::uint8_t kIns = 0x52;
inline constexpr std::uint8_t kDel = 0x53;
inline constexpr std::uint8_t kAltD = 0x20;
}  // namespace scan

// The BIOS word of a key code as the door counts keys: 1-255 is a plain
// character, 256 + scan code an extended key.
std::uint16_t bios_word(int key_code);
// The door's key code of a BIOS word.
int key_code(std::uint16_t bios_word);
// The scan code of Alt with a letter or digit, 0 for anything else.
std::uint8_t alt_scan(char ch);

// Turns the bytes a terminal sends for keys into BIOS words: plain bytes,
// UTF-8 characters (as their CP437 byte), DEL as Backspace, function and
// cursor keys from their CSI / SS3 / Linux console sequences, and ESC
// followed by a letter or digit as that Alt key.
class KeyDecoder {
 public:
  // Feeds one byte; finished keys are appended to out.
  void feed(std::uint8_t byte, std::vector<std::uint16_t> &out);
  // True while a sequence has begun but is not complete yet.
  [[nodiscard]] bool pending() const { return state_ != State::ground; }
  // No more bytes are coming soon: a lone ESC is the Escape key; a broken
  // sequence is dropped.
  void timeout(std::vector<std::uint16_t> &out);

 private:
  enum class State { ground, esc, csi, ss3, linux_fn, utf8 };
  void finish_csi(std::uint8_t final_byte, std::vector<std::uint16_t> &out);

  State state_ = State::ground;
  std::string params_;
  char32_t code_point_ = 0;
  int utf8_left_ = 0;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Moves keys that have arrived into out.
  virtual void pump(std::vector<std::uint16_t> &out) = 0;
  // A descriptor that becomes readable when keys arrive, or -1.
  [[nodiscard]] virtual int wait_fd() const { return -1; }
};

// Keys a test types. A key can be held back until the clock reaches a
// moment, so that a test presses F7 in the middle of a long wait.
class ScriptedKeys final : public KeySource {
 public:
  explicit ScriptedKeys(Clock &clock) : clock_(clock) {}
  // Door key codes: 'A', 13, 256 + scan code.
  void push(int key_code);
  void type(std::string_view text);  // each byte as a plain key
  // Makes the key available once clock.monotonic_ms() reaches at_ms.
  void push_at(std::int64_t at_ms, int key_code);
  [[nodiscard]] std::size_t waiting() const { return keys_.size(); }

  void pump(std::vector<std::uint16_t> &out) override;

 private:
  struct Key {
    std::int64_t at_ms;
    std::uint16_t word;
  };
  Clock &clock_;
  std::deque<Key> keys_;
};

// Keys from a terminal descriptor in raw mode (set up by the host console).
class TerminalKeys final : public KeySource {
 public:
  explicit TerminalKeys(int fd) : fd_(fd) {}
  void pump(std::vector<std::uint16_t> &out) override;
  [[nodiscard]] int wait_fd() const override { return closed_ ? -1 : fd_; }
  // The terminal went away (end of file or a read error).
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
  KeyDecoder decoder_;
};

class Keyboard {
 public:
  // The BIOS buffer holds 15 keys; a host terminal can paste faster than the
  // door reads, so ours holds more, and drops keys beyond that as the BIOS
  // does.
  static constexpr std::size_t kBufferKeys = 256;

  void set_source(std::unique_ptr<KeySource> source) { source_ = std::move(source); }
  [[nodiscard]] KeySource *source() const { return source_.get(); }

  // Waits one idle step while read_key finds no key (the machine installs
  // its input wait here).
  std::function<void()> idle;

  // INT 16h AH=01h: the next key word without removing it, if any.
  bool peek_key(std::uint16_t *word);
  // INT 16h AH=00h: the next key word, waiting for one.
  std::uint16_t read_key();
  // Puts a key word into the buffer, as the keyboard interrupt does.
  void stuff(std::uint16_t word);
  // Reads done so far (AH=00h), each one a sign that the sysop is at the keys.
  [[nodiscard]] std::uint64_t reads() const { return reads_; }

 private:
  void pump();

  std::unique_ptr<KeySource> source_;
  std::deque<std::uint16_t> buffer_;
  std::uint64_t reads_ = 0;
};

}  // namespace satchel::platform
