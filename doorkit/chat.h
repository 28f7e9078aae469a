// The sysop's DOS shell (Alt-D) and chat (F10). Both run inside
// door_getkey, save the local screen before they start and give the caller
// back the screen he had when they end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "doorkit/door_info.h"
#include "doorkit/input.h"
#include "doorkit/line.h"
#include "doorkit/output.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace satchel::doorkit {

// 25 rows x 80 cells x character and attribute.
inline constexpr std::size_t kScreenSaveBytes = 4000;
// The four rows a half of the split-screen chat keeps when it scrolls.
inline constexpr std::size_t kFourRowBytes = 640;

// Runs a child program through the spawn kit (flag, program, argument list
// ending in a null entry); its exit code or -1. The application sets it.
using SpawnHook = std::function<int(int flag, const char *program, const char *const *argv)>;

class ChatShell {
 public:
  ChatShell(platform::Machine &machine, screen::Screen &screen, DoorInfo &info, ComLine &line, Output &output,
            Input &input)
      : m_(machine), screen_(screen), info_(info), line_(line), out_(output), in_(input) {}

  int door_dos_shell();
  void door_chat();
  // Set while a chat runs.
  [[nodiscard]] bool chat_active() const { return chat_active_; }

  // The application's DOS-shell routine; unset, the shell is COMMAND.COM
  // run through the spawn hook.
  void set_shell_hook(std::function<void()> hook) { shell_hook_ = std::move(hook); }
  [[nodiscard]] const std::function<void()> &shell_hook() const { return shell_hook_; }
  // How the kit runs COMMAND.COM when the application set no shell hook.
  void set_spawn_hook(SpawnHook hook) { spawn_hook_ = std::move(hook); }

  // The split-screen chat's wrap at column 80: the last word of `line` moves to
  // `carry`, which then ends with `c`.
  void chat_split_wrap(char *line, char *carry, int c);

 private:
  enum class ChatSide { none, sysop, caller };
  struct ChatCursor {
    int col;
    int row;
  };
  void repaint(const std::uint8_t *saved, bool colours, int stop_row, int stop_col);
  void give_screen_back(const std::uint8_t *saved, int fg, int bg, int row, int col);
  void chat_split_screen();
  void chat_line_mode();
  void chat_side_key(ChatSide side, ChatCursor &cur, int k);
  void chat_new_line(ChatSide side, ChatCursor &cur);
  void chat_wrap_putc(int c);
  void chat_scroll_half(int color);

  platform::Machine &m_;
  screen::Screen &screen_;
  // A chat with a caller whose terminal answers the ANSI probe uses ANSI
  // while it runs.
  DoorInfo &info_;
  ComLine &line_;
  Output &out_;
  Input &in_;
  bool chat_active_ = false;
  std::function<void()> shell_hook_;
  SpawnHook spawn_hook_;
  std::uint8_t shell_save_[kScreenSaveBytes] = {};
  std::uint8_t chat_save_[kScreenSaveBytes] = {};
  std::uint8_t four_rows_[kFourRowBytes] = {};
};

}  // namespace satchel::doorkit
