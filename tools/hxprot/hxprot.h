// hxprot: the BBS's protocol driver on a POSIX host. The door runs it with a
// command tail of
//
//   <port> <rate> Y <protocol><direction> <file> [<irq>]
//
// e.g. "2 38400 Y ZU MYBBS.QWK" or "1 14400 Y ZD MYBBS.REP 5". The protocol
// letter is X (Xmodem), 1 (Xmodem-1K), Y (Ymodem), G (Ymodem-G) or Z
// (Zmodem); the direction letter is U when the door sends the file to the
// caller and D when it receives one. The transfer itself is done by lrzsz
// (sx/sb/sz, rx/rb/rz) run with the caller's line as its standard input and
// output.
//
// The line of COM <port> is found as the door finds it: SATCHEL_COM<port>
// (tty:<device>, fd:<n>, telnet:<n>), else tty:/dev/ttyS<port-1>. On a
// telnet line lrzsz runs through a telnet relay: 0xFF doubled on the way out
// and undoubled on the way in, option sequences answered and taken out, so
// the file arrives byte for byte. The IRQ only mattered
// to a DOS driver that programmed the UART itself; it is accepted and unused.
//
// Files received land in the current directory and nowhere else: lrzsz
// writes into a private directory made inside it, and only the plain files it
// leaves there are moved out, under their bare names (a name sent with a
// path, drive or backslashes keeps its last part; hxprot says so). Each is
// made plain first: whatever mode the sender's header gave, it ends readable
// and writable by its owner, at most readable by others, never executable
// or set-user-ID. Symbolic links are never taken. A failed transfer leaves
// nothing behind.
//
// The lrzsz programs are looked for in the absolute directories of PATH
// only, never in the current directory (the door's work directory, where a
// caller's files lie), whatever PATH says.
//
// Exit code 0 only for a complete transfer: a file the receiver skipped, or a
// receive that brought no file, is a failure. For the sysop at a shell,
// hxprot --help shows the command tail and hxprot --version the version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

#include "platform/line_backend.h"

namespace satchel::hxprot {

enum class Direction { send, receive };

struct Request {
  int port = 0;
  long rate = 0;
  char protocol = 'Z';  // X, 1, Y, G or Z
  Direction direction = Direction::send;
  std::string file;
  int irq = 0;  // 0 when the tail has none
};

// Reads the command tail's words (argv[1] onwards). nullopt with a reason in
// *error when they do not make a tail the driver understands.
std::optional<Request> parse_tail(const std::vector<std::string> &words, std::string *error);

// The lrzsz program and its arguments for a request; `file` is the name to
// send, or the name an Xmodem receive writes (Ymodem and Zmodem carry the
// name themselves).
std::vector<std::string> lrzsz_command(const Request &request, const std::string &file);

// The termios speed for a line rate: the nearest standard rate not above it;
// 0 when the rate is 0 (leave the device's rate alone).
speed_t speed_for(long rate);

// The name a received file gets in the current directory: the part after the
// last '/', '\' or ':' of the name the sender gave. Empty when nothing usable
// is left ("", ".", "..").
std::string bare_name(std::string_view sent);

// The caller's line, held for one transfer.
class Line {
 public:
  // Opens the line of a setting. For fd:<n> the descriptor n when this
  // process has it open; the door itself hands a transfer program its line as
  // standard input and output and keeps the number it inherited to itself, so
  // a closed n means the line is on 0 and 1 (as it always is for fd:0 and
  // fd:1). A tty device is set to the rate, 8 data bits, no parity, 1 stop
  // bit, RTS/CTS flow control, and given back as it was afterwards (never
  // with hang-up on close, so the caller stays connected).
  static std::optional<Line> open(const platform::LineSetting &setting, long rate, std::string *error);

  Line(Line &&other) noexcept;
  Line &operator=(Line &&) = delete;
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;
  ~Line();

  [[nodiscard]] int input_fd() const { return in_; }
  [[nodiscard]] int output_fd() const { return out_; }
  // Stops taking the caller's bytes for lrzsz once it has ended: what he
  // sends next is the door's.
  void stop_input_feed() const;

 private:
  Line() = default;
  // Puts lrzsz's side of the line behind a telnet relay.
  bool start_telnet_relay(std::string *error);
  // Gives lrzsz the caller's bytes from a terminal through a pipe.
  bool start_input_feed(std::string *error);
  int in_ = -1;
  int out_ = -1;
  int owned_fd_ = -1;  // a tty device we opened
  bool restore_termios_ = false;
  termios saved_{};
  // Descriptor flags to put back (a shared socket may be non-blocking for its
  // other holder; lrzsz needs blocking reads).
  int in_flags_ = -1;
  int out_flags_ = -1;
  // A telnet connection: lrzsz gets one end of a socket pair (in_ and out_)
  // and a relay process speaks telnet between the other end and the
  // connection (net_in_, net_out_).
  int net_in_ = -1;
  int net_out_ = -1;
  pid_t relay_ = -1;
  // A terminal line (a pseudo-terminal of a telnet or ssh daemon): lrzsz
  // writes to it directly but reads through a pipe (in_) that a feeder
  // process fills from the terminal (line_in_). lrzsz drains and flushes
  // the terminal of its standard input as it ends; on a pseudo-terminal
  // that throws away its own last bytes (Zmodem's closing "OO") before the
  // daemon has read them, and its settings would stay behind on the door's
  // line. On a pipe those requests do nothing.
  int line_in_ = -1;
  pid_t feeder_ = -1;
};

// Runs a whole transfer for a request on a line, in the current directory.
// Progress and errors go to standard error. The exit code for hxprot.
int transfer(const Request &request, const Line &line);

// hxprot's main: argv as the program gets it.
int hxprot_main(int argc, char **argv);

}  // namespace satchel::hxprot
