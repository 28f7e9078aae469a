// Mirrors the text cells the display adapter shows onto the sysop's
// terminal: each cell's CP437 glyph as UTF-8 in its 16-colour attribute, the
// hardware cursor, and the beeps. Only what changed since the last picture
// is sent, so an idle door writes nothing at all.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/video.h"

namespace satchel::platform {

// SGR parameters for a PC attribute: "0", blink ";5", foreground 30-37 or
// 90-97 for the bright half, background 40-47.
std::string sgr_for_attribute(std::uint8_t attr);

class Renderer {
 public:
  // write sends bytes to the terminal and returns false once it is gone.
  Renderer(const VideoAdapter &video, std::function<bool(std::string_view)> write);

  // Takes over the terminal: alternate screen, cleared, attributes reset.
  void start();
  // Sends what changed since the last picture. Nothing while the adapter's
  // video signal is off (a CGA block copy in progress).
  void flush();
  // Forgets what the terminal shows (someone else drew on it): the next
  // flush redraws every cell and the cursor.
  void invalidate();
  // Gives the terminal back: attributes reset, cursor shown, main screen.
  void stop();
  // The escape sequence stop() sends, for a signal handler to send itself.
  static std::string_view stop_sequence();

  [[nodiscard]] bool alive() const { return alive_; }
  [[nodiscard]] std::uint64_t pictures() const { return pictures_; }

 private:
  void send(std::string_view bytes);

  const VideoAdapter &video_;
  std::function<bool(std::string_view)> write_;
  bool alive_ = true;
  bool started_ = false;
  std::array<Cell, kScreenRows * kScreenColumns> shown_{};
  std::array<bool, kScreenRows * kScreenColumns> known_{};
  std::uint64_t seen_changes_ = ~0ULL;
  std::uint64_t seen_bells_ = 0;
  int term_row_ = -1;  // where the terminal's cursor is, -1 unknown
  int term_col_ = -1;
  int term_attr_ = -1;
  int cursor_shown_ = -1;
  std::uint64_t pictures_ = 0;
};

}  // namespace satchel::platform
