// The caller of a packet-building node, at the local console of a door
// started in `start_dir` as `satchel SATCH1.CFG LOCAL` (a local caller is on
// the node LOCAL names, 1, so each such door needs a start directory of its
// own): logs on, then D and Enter over and over while `more` says so, then Q.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"

namespace satchel::e2e {

class LocalDownloader {
 public:
  // `in_child` sets the door's environment (its PATH at least).
  LocalDownloader(const std::string &start_dir, const std::string &caller,
                  const std::function<void()> &in_child)
      : caller_(caller) {
    door_ = std::make_unique<PtyDoor>(start_dir, std::vector<std::string>{"SATCH1.CFG", "LOCAL"}, in_child);
  }
  // One look at the console and one step when the door waits for one.
  void step(bool more) {
    int turns = 0;
    door_->wait_for([&] { return turns++ > 0; });
    // What the door waits for shows on the cursor's row.
    const TinyTerminal &screen = door_->screen();
    const auto asks = [&](const char *prompt) {
      return screen.row(screen.cursor_row()).find(prompt) != std::string::npos;
    };
    if (stage_ == 0 && asks("Please enter your name: ")) {
      door_->type(caller_ + "\r");
      stage_ = 1;
    } else if (stage_ == 1 && asks("Command? ")) {
      door_->type(more ? "D\r" : "Q\r");
      stage_ = more ? 2 : 3;
    } else if (stage_ == 2 && asks("Download This Packet (Y/n)? ")) {
      door_->type("\r");
      stage_ = 4;
    } else if (stage_ == 4 && asks("Command? ")) {
      ++packets_;
      stage_ = 1;
    }
  }
  [[nodiscard]] bool quitting() const { return stage_ == 3; }
  int wait_exit() { return door_->wait_exit(); }
  [[nodiscard]] int packets() const { return packets_; }
  [[nodiscard]] std::string screen() const { return door_->screen().dump(); }
  PtyDoor &door() { return *door_; }

 private:
  std::string caller_;
  std::unique_ptr<PtyDoor> door_;
  int stage_ = 0;  // 0 logon, 1 menu, 2 asked to download, 3 quitting, 4 delivering
  int packets_ = 0;
};

}  // namespace satchel::e2e
