// The door kit's side of the caller's line: every com_ operation goes
// through the installed Line, and none of them does anything without one.
#include "doorkit/doorkit.h"

namespace satchel::doorkit {

// Passing null takes the line away; the other com_ calls then do nothing or report no data.
void DoorKit::set_line(std::unique_ptr<Line> line) {
  line_ = std::move(line);
  if (line_) {
    // Each wait to send is handed to door_send_wait, so the kit decides whether a stuck byte is
    // given up. The hook captures this, so the kit must stay at one address while the line can
    // call it.
    line_->send_wait = [this](std::int64_t stuck_ms) { return door_send_wait(stuck_ms); };
  }
}

bool DoorKit::remote() const { return door_info.baud != 0 && line_ && line_->is_open(); }

void DoorKit::com_open(int port) {
  // A second open is ignored, not turned into a reopen, so changing ports takes com_close first.
  if (!line_ || line_->is_open() || port < 1 || port > 4) {
    return;
  }
  line_->open(port, door_info.irq);
}

void DoorKit::com_close() {
  if (line_ && line_->is_open()) {
    line_->close();
  }
}

void DoorKit::com_set_params(std::int32_t rate, int data_bits, int parity, int stop_bits) {
  if (line_ && line_->is_open()) {
    line_->set_params(rate, data_bits, parity, stop_bits);
  }
}

void DoorKit::com_putc(int byte) {
  if (line_ && line_->is_open()) {
    line_->putc(static_cast<std::uint8_t>(byte));
  }
}

void DoorKit::com_send(const char *text) {
  // The NUL ends the text, so a zero byte can only go out through com_putc.
  for (const char *p = text; *p != '\0'; ++p) {
    com_putc(static_cast<unsigned char>(*p));
  }
}

int DoorKit::com_getc() { return line_ && line_->is_open() ? line_->getc() : -1; }

int DoorKit::com_char_ready() { return line_ && line_->is_open() && line_->char_ready() ? 1 : 0; }

int DoorKit::com_carrier() { return line_ && line_->is_open() && line_->carrier() ? 1 : 0; }

}  // namespace satchel::doorkit
