// The door kit: the layer between the application and the caller. It reads
// the door config file and the BBS's drop file into door_info, sends every
// character to the caller and mirrors it on the sysop's local screen through
// a small ANSI interpreter, reads keys with the time limit, the inactivity
// time-out and carrier loss enforced inside the wait, serves the sysop's keys
// and status line, shows text files page by page and gives idle time back to
// a multitasker.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "doorkit/chat.h"
#include "doorkit/door_info.h"
#include "doorkit/line.h"
#include "platform/dos_file.h"
#include "platform/machine.h"
#include "screen/screen.h"

namespace satchel::doorkit {

class SerialPort;

enum MtKind : std::int16_t {
  MT_NONE = 0,
  MT_DESQVIEW = 1,
  MT_WINDOWS = 2,
  MT_OS2_20 = 3,
  MT_OS2_21 = 4,
};

// Key codes of the sysop's keys (256 + BIOS scan code).
inline constexpr int kKeyAltD = 288;
inline constexpr int kKeyF6 = 320;
inline constexpr int kKeyF7 = 321;
inline constexpr int kKeyF9 = 323;
inline constexpr int kKeyF10 = 324;
inline constexpr int kKeyHome = 327;

class DoorKit {
 public:
  DoorKit(platform::Machine &machine, screen::Screen &screen);
  ~DoorKit();
  DoorKit(const DoorKit &) = delete;
  DoorKit &operator=(const DoorKit &) = delete;

  DoorInfo door_info;

  // ---- start-up -----------------------------------------------------------
  // Reads the door config file and the drop file (or runs the local logon),
  // opens the line, registers the exit clean-up, clears the local screen and
  // draws the status line. Errors end the program with code 1.
  void door_init(int argc, const char *const *argv);
  void door_read_config();
  void door_exit_handler();

  // ---- drop files ---------------------------------------------------------
  // The drop-file kinds, by the keyword on line 1 of the door config file,
  // in the order door_read_config compares them.
  struct BbsTypeReader {
    const char *keyword;
    void (DoorKit::*read)();
  };
  static std::span<const BbsTypeReader> bbs_types();
  void read_door_sys();
  void read_dorinfo();
  void read_callinfo();
  void read_sfdoors();
  void read_pcboard();
  void read_chain();
  void read_harbor_sys();
  // DOOR32.SYS: the caller and the connection itself, a descriptor the door
  // inherited, which becomes COM1's line unless SATCHEL_COM1 names one.
  void read_door32();
  // The rate a remote DOOR32.SYS caller gets when the file gives none (a
  // telnet connection has no rate of its own).
  static constexpr std::int32_t kDoor32DefaultRate = 115200;
  // The next line of the open text file, its line feed removed; the end of
  // the file ends the program with the read error.
  char *drop_line();
  // Leading blanks off, then trailing blanks while longer than one character.
  static void trim_blanks(char *text);

  // ---- the caller's line --------------------------------------------------
  // Installs the line the com_ operations drive (the serial port driver).
  void set_line(std::unique_ptr<Line> line);
  [[nodiscard]] Line *line() const { return line_.get(); }
  // A remote caller on an open port: bytes go to the line. A drop file that
  // gives a rate but no usable port leaves the caller local in effect.
  [[nodiscard]] bool remote() const;
  void com_open(int port);
  void com_close();
  void com_set_params(std::int32_t rate, int data_bits, int parity, int stop_bits);
  void com_putc(int byte);
  void com_send(const char *text);
  int com_getc();
  int com_char_ready();
  int com_carrier();
  void com_set_rate(std::int32_t rate);
  void com_set_line(int data_bits, int parity, int stop_bits);
  void com_set_fifo(int trigger);
  void com_set_dtr(int on);
  // A modem command: '~' pauses 500 ms, '^x' sends control code x - 64,
  // every byte sent is followed by 50 ms.
  void com_modem_send(const char *text);
  // A received byte, or -1 after `seconds`; carrier loss ends the door.
  int com_wait_char(int seconds);
  void door_hangup();
  int door_detect_ansi();
  int door_detect_rip();
  void door_beep();

  // ---- output -------------------------------------------------------------
  void door_putc(int c);
  void door_puts(const char *text);
  int door_printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void door_set_color(int fg, int bg);
  [[nodiscard]] std::int16_t door_get_fg() const { return screen_.fg; }
  [[nodiscard]] std::int16_t door_get_bg() const { return screen_.bg; }
  void door_clear_screen();
  void door_gotoxy(int col, int row);
  static char *attr_to_ansi(int attr, char *buffer);
  void ansi_local_putc(int c);
  void ansi_local_puts(const char *text);
  static int ansi_apply_sgr(int attr, int code);
  static const char *ansi_parse_int(const char *p, int *value);

  // ---- input and time -----------------------------------------------------
  int door_getkey();
  int door_kbhit();
  char *door_gets(char *buffer, int size);
  // A pass of a wait to send to the caller, `stuck_ms` after his line
  // stopped taking output: ends the door as door_getkey does when his time
  // or the inactivity limit runs out meanwhile; false once the door is
  // ending, so its last words never wait for a line that takes nothing.
  bool door_send_wait(std::int64_t stuck_ms);
  [[nodiscard]] std::int16_t door_time_on();
  [[nodiscard]] std::int16_t door_time_left();
  // Sets start_time to the time of day now and starts the elapsed-time
  // count from this moment on the machine's monotonic clock: time on, time
  // left and inactivity are measured there, so a clock set forward or back
  // (daylight saving, a time correction) changes none of them.
  void door_start_clock();

  // ---- sysop's shell and chat ---------------------------------------------
  // What Alt-D and F10 start: door_dos_shell and door_chat.
  std::function<void()> dos_shell_key;
  std::function<void()> chat_key;
  // Set while a chat runs; F10 does nothing then.
  std::int16_t chat_active = 0;
  // How the kit runs COMMAND.COM when the application set no shell_hook.
  SpawnHook spawn_hook;
  int door_dos_shell();
  void door_chat();
  void chat_wrap_putc(int c);
  void chat_scroll_half(int color);
  void chat_split_wrap(char *line, char *carry, int c);

  // ---- text files ---------------------------------------------------------
  void door_show_file(const char *path);
  void door_show_file_breakable(const char *path);

  // ---- multitasker --------------------------------------------------------
  MtKind mt_detect();
  void mt_release();
  [[nodiscard]] MtKind mt_kind() const { return mt_kind_; }

  // ---- status line and sysop keys -----------------------------------------
  void door_status_line();
  int door_local_key();
  std::int16_t help_flag = 0;

  platform::Machine &machine() { return m_; }
  screen::Screen &screen() { return screen_; }

 private:
  [[noreturn]] void fatal(const std::string &message);
  void console_printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void open_drop_text(const char *name);
  void close_drop();
  void open_drop_record(const char *name, void *record, std::size_t size);
  // Where the drop file gave the caller's port and rate, kept for the
  // messages that refuse a value the door cannot use.
  struct DropValue {
    std::string what;   // "port", "rate", ...
    std::string where;  // "line 2", "offset 18"
    std::string text;   // as the file has it
    std::int32_t max = INT32_MAX;
  };
  // Remembers a line's text as the drop file's `what`; returns the text.
  const char *note(DropValue &value, const char *what, int line, const char *text);
  // Stops the door when the drop file's port or rate cannot be used, or
  // when it describes a local caller and there is no keyboard to serve him.
  void check_drop_line();
  void move_cursor(int row, int col);
  void local_control(int c);
  void escape_final(int c);
  [[noreturn]] void timed_out(const char *message);
  void show_file(const char *path, bool breakable);
  void line_idle();
  bool wait_carrier_gone(double seconds);
  int probe_terminal(const char *question, int yes);

  platform::Machine &m_;
  screen::Screen &screen_;
  std::unique_ptr<Line> line_;
  // The monotonic clock's reading at start_time.
  std::int64_t start_ms_ = 0;
  // Set when a limit ends the door: output no longer waits for the line.
  bool send_given_up_ = false;

  // Start-up: the command line, the file being read and its name.
  int argc_ = 0;
  const char *const *argv_ = nullptr;
  std::string path_;
  std::unique_ptr<platform::DosFile> file_;
  char line_buf_[256] = {};
  std::string drop_path_;
  DropValue drop_port_;
  DropValue drop_rate_;

  // Local ANSI interpreter.
  int esc_n_ = 0;
  char esc_buf_[256] = {};
  int saved_row_ = 1;
  int saved_col_ = 1;

  MtKind mt_kind_ = MT_NONE;

  // Shell and chat.
  enum class ChatSide { none, sysop, caller };
  struct ChatCursor {
    int col;
    int row;
  };
  void repaint(const std::uint8_t *saved, bool colours, int stop_row, int stop_col);
  void chat_split_screen();
  void chat_line_mode();
  void chat_side_key(ChatSide side, ChatCursor &cur, int k);
  void chat_new_line(ChatSide side, ChatCursor &cur);
  std::uint8_t shell_save_[kScreenSaveBytes] = {};
  std::uint8_t chat_save_[kScreenSaveBytes] = {};
  std::uint8_t four_rows_[kFourRowBytes] = {};
};

}  // namespace satchel::doorkit
