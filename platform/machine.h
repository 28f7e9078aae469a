// The machine beneath the door: every device the door's code talks to, in one
// object that is handed down. Each test builds its own (virtual clock, temp
// file root, scripted devices); the program builds one with real backends.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios_data.h"
#include "platform/clock.h"
#include "platform/disk_faults.h"
#include "platform/environment.h"
#include "platform/exit.h"
#include "platform/host_console.h"
#include "platform/keyboard.h"
#include "platform/line_backend.h"
#include "platform/multitasker.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/sysop_log.h"
#include "platform/uart.h"
#include "platform/video.h"

namespace satchel::platform {

struct Machine {
  std::unique_ptr<Clock> clock;
  Environment env;
  // The sysop's log (see sysop_log.h): the system log or SATCHEL_LOG on the
  // host, memory on the test machine. Fatal ends are written there too.
  SysopLog sysop_log;
  Exits exits;
  // The door's own console output ("standard output" of the DOS program:
  // start-up and fatal messages, the local logon prompt). It goes through
  // the BIOS teletype into video memory, so it shows on the mirrored local
  // screen; the test machine also keeps it in console_log.
  std::function<void(std::string_view)> console;
  std::string console_log;
  // Tells a remote caller, in one line, that the door stops for a reason
  // only the sysop's console and log show (set by the door kit once the
  // caller's line is open; null before and for a local caller's door).
  std::function<void()> tell_caller;
  // Faults of the disk for tests (see disk_faults.h); null: the host's disk
  // as it is. DOS files opened while it is set keep to it.
  std::shared_ptr<DiskFaults> disk_faults;

  // Console devices. The members below the clock are built in this order
  // and each may refer to the ones before it.
  std::unique_ptr<PortBus> ports;
  std::unique_ptr<BiosDataArea> bios_data;
  std::unique_ptr<VideoAdapter> video;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<Multitasker> multitasker;
  // The sysop's terminal; null when the door runs headless (and in tests).
  std::unique_ptr<HostConsole> host_console;
  // The test machine's keyboard script (owned by the keyboard).
  ScriptedKeys *scripted_keys = nullptr;

  // Directories where files a caller sent can lie (the door's work
  // directory), as host paths. Program search never finds a program there,
  // whatever the current directory or PATH says (see spawn.h).
  std::vector<std::string> caller_dirs;
  // The door's helper directories (absolute host paths, see helper_dirs.h):
  // searched before PATH and put first on every child's PATH.
  std::vector<std::string> helper_dirs;
  // The system's own program directories, searched after PATH (see
  // system_program_dirs in spawn.h); the real machine's are the host's, a
  // test machine has none unless the test gives them.
  std::vector<std::string> system_dirs;

  // Whether the door was asked to end (a hang-up or termination signal on
  // the host; whatever the test says on a test machine, nothing by
  // default). Every wait ends at once then, and the door ends as on
  // carrier loss.
  std::function<bool()> end_requested;
  // Readable once the door is asked to end (the host's signal pipe): a
  // wait polls it beside what it waits for; -1 on a test machine.
  int end_fd = -1;
  // Ends the door as carrier loss does (exit code 0, every exit handler)
  // when it was asked to end; returns otherwise. Once the door is ending,
  // a request to end starts the ending's grace instead (below).
  void end_if_requested();
  // How long a pause of `ms` may last now (the clock's pause limit): all of
  // it, except while the door ends after a signal to end. The pauses of
  // such an ending (the duplicate table's save waiting for a lock another
  // node holds for the moment of its own save, the caller's second to
  // read the last words) share kEndingGraceMs in all, and a second signal
  // to end cuts even that. Ends the door as end_if_requested does.
  std::uint32_t pause_allowed(std::uint32_t ms);
  // The ending's grace is spent (or a second signal to end came): a wait
  // that would try again gives up now instead, without a pause.
  bool waits_over();
  static constexpr std::int64_t kEndingGraceMs = 3000;

  // Descriptors (besides the keyboard's) whose input ends an idle wait:
  // the caller's line adds its own.
  std::vector<int> input_fds;
  // Gives the rest of this clock tick away: mirrors the screen, then waits
  // for keyboard or line input for at most one tick (55 ms). On the virtual
  // clock it advances the clock by one tick, so idle loops move on.
  std::function<void()> idle;

  // A machine on the host: real clock, the process's environment, the
  // sysop's terminal as SATCHEL_CONSOLE says (see host_console.h).
  static std::unique_ptr<Machine> real();
  // A machine for tests: virtual clock, empty environment, program ends
  // intercepted, a VGA in mode 3, scripted keys, a host that answers the
  // Windows probe. Idle time beyond `idle_limit_ms` of virtual time throws
  // std::runtime_error, so a test that waits for a key nobody types fails
  // instead of hanging.
  static std::unique_ptr<Machine> virtual_machine(Adapter adapter = Adapter::vga,
                                                  std::int64_t idle_limit_ms = 7LL * 86400000);

  // Serial devices: the vector table, the two interrupt controllers and a
  // UART at each COM base (COM1 3F8h IRQ 4, COM2 2F8h IRQ 3, COM3 3E8h IRQ 4,
  // COM4 2E8h IRQ 3), each with the line backend its setting names.
  InterruptVectors vectors;
  std::unique_ptr<Pic> pic;
  std::array<std::unique_ptr<Uart>, 4> uarts;
  std::array<std::unique_ptr<LineBackend>, 4> lines;  // opened on first use
  std::array<LineSetting, 4> line_settings;

  // The UART of COM n (1-4).
  Uart &uart(int com) { return *uarts[static_cast<std::size_t>(com - 1)]; }
  // The line of COM n once opened (null before); the test caller of the
  // virtual machine is a LoopLine.
  LineBackend *line(int com) { return lines[static_cast<std::size_t>(com - 1)].get(); }
  LoopLine &loop_line(int com);
  // The serial cards are set to the IRQ the sysop names on the door's
  // command line (0 keeps each card's standard one).
  void wire_serial_irq(int irq);
  // Puts COM n (1-4) on a descriptor the door inherited, named by the BBS
  // at start-up (an fd: setting, telnet or not), in place of what its
  // setting said. The descriptor must be able to carry a caller (see
  // descriptor_can_carry_line) and is opened at once; SATCHEL_COM<n> is set
  // in the environment children get, so that a transfer program finds the
  // same line. When the line is the sysop's own terminal, the local screen
  // and keyboard are given up: the caller must never see the sysop's view
  // nor have his keys taken as the sysop's. Runs before the port's
  // registers are first touched. False with the reason in *error.
  bool attach_line(int com, const LineSetting &setting, std::string *error);
  // A line on the door's standard input and output keeps fatal messages off
  // standard error (the caller's terminal then); they go to the sysop's log.
  void note_stdio_line(const LineSetting &setting);
  // The line a child program that drives the caller's line is given: the
  // first opened line with descriptors, or null.
  LineBackend *child_line();
  // Ends the door with exit code 1 for a reason of the sysop's: the message
  // goes to the local console, the sysop's log (with the reason given to
  // exits before) and standard error; a remote caller, who could not act
  // on it, gets tell_caller's line instead.
  [[noreturn]] void console_stop(const std::string &message);
  // Sends what every line holds back.
  void flush_lines();

  // Builds the console devices on an existing clock (both factories use it).
  void build_console_devices(Adapter adapter);
  // Builds the serial devices; every COM port's line comes from its setting
  // in line_settings, opened on first use.
  void build_serial_devices();
  // Writes bytes through the BIOS teletype as they are.
  void teletype(std::string_view text);
  // Writes text as the DOS program's standard output does (LF as CR LF).
  void stdout_text(std::string_view text);
};

}  // namespace satchel::platform
