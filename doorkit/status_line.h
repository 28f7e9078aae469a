// The sysop's status line in rows 24-25 and the sysop's keys: Home toggles
// the key summary, F6/F7 take and give five minutes, F9 ends the door,
// Alt-D and F10 start the DOS shell and the chat.
#pragma once

#include <functional>

#include "doorkit/door_info.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace satchel::doorkit {

class Input;
class ChatShell;

// Key codes of the sysop's keys (256 + BIOS scan code).
inline constexpr int kKeyAltD = 288;
inline constexpr int kKeyF6 = 320;
inline constexpr int kKeyF7 = 321;
inline constexpr int kKeyF9 = 323;
inline constexpr int kKeyF10 = 324;
inline constexpr int kKeyHome = 327;

class StatusLine {
 public:
  StatusLine(platform::Machine &machine, screen::Screen &screen, DoorInfo &info, const Input &input,
             const ChatShell &chat)
      : m_(machine), screen_(screen), info_(info), input_(input), chat_(chat) {}

  void door_status_line();
  // A key from the sysop's keyboard: a sysop key is served and gives 0,
  // any other key is returned.
  int door_local_key();
  // The key summary is shown instead of the caller's line (Home).
  [[nodiscard]] bool help_shown() const { return help_shown_; }
  // What Alt-D and F10 start; unset, the key is taken and does nothing.
  void set_dos_shell_key(std::function<void()> key) { dos_shell_key_ = std::move(key); }
  void set_chat_key(std::function<void()> key) { chat_key_ = std::move(key); }
  [[nodiscard]] const std::function<void()> &dos_shell_key() const { return dos_shell_key_; }
  [[nodiscard]] const std::function<void()> &chat_key() const { return chat_key_; }

 private:
  platform::Machine &m_;
  screen::Screen &screen_;
  // F6 and F7 change the caller's time limit.
  DoorInfo &info_;
  const Input &input_;
  // F10 does nothing while a chat runs.
  const ChatShell &chat_;
  bool help_shown_ = false;
  std::function<void()> dos_shell_key_;
  std::function<void()> chat_key_;
};

}  // namespace satchel::doorkit
