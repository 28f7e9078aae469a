// The door kit's side of the caller's line: every com_ operation goes
// through the installed Line, and none of them does anything without one.
#include "doorkit/line.h"

namespace satchel::doorkit {

// Whatever was installed before is destroyed by the assignment. The kept hook is copied into the
// new line, so set_line and set_send_wait may be called in either order, and a null line simply
// uninstalls.
void ComLine::set_line(std::unique_ptr<Line> line) {
  line_ = std::move(line);
  if (line_) {
    line_->send_wait = send_wait_;
  }
}

void ComLine::set_send_wait(std::function<bool(std::int64_t stuck_ms)> send_wait) {
  send_wait_ = std::move(send_wait);
  if (line_) {
    line_->send_wait = send_wait_;
  }
}

// info_ is a reference, so a change of baud takes effect at the next call.
bool ComLine::remote() const { return info_.baud != 0 && line_ && line_->is_open(); }

void ComLine::com_open(int port) {
  // A line that is already open is left as it is; changing ports takes a com_close first.
  if (!line_ || line_->is_open() || port < 1 || port > 4) {
    return;
  }
  line_->open(port, info_.irq);
}

void ComLine::com_close() {
  if (line_ && line_->is_open()) {
    line_->close();
  }
}

void ComLine::com_set_params(std::int32_t rate, int data_bits, int parity, int stop_bits) {
  if (line_ && line_->is_open()) {
    line_->set_params(rate, data_bits, parity, stop_bits);
  }
}

void ComLine::com_putc(int byte) {
  if (line_ && line_->is_open()) {
    line_->putc(static_cast<std::uint8_t>(byte));
  }
}

void ComLine::com_send(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    com_putc(static_cast<unsigned char>(*p));
  }
}

// No open line gives the same -1 as no byte waiting.
int ComLine::com_getc() { return line_ && line_->is_open() ? line_->getc() : -1; }

int ComLine::com_char_ready() { return line_ && line_->is_open() && line_->char_ready() ? 1 : 0; }

int ComLine::com_carrier() { return line_ && line_->is_open() && line_->carrier() ? 1 : 0; }

}  // namespace satchel::doorkit
