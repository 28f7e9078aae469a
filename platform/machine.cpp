#include "platform/machine.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/helper_dirs.h"
#include "platform/spawn.h"

namespace satchel::platform {
namespace {

constexpr int kTickMs = 55;  // one BIOS clock tick

// The real clock, except that a pause first shows the sysop what was drawn
// and sends the caller what his line holds back: a door that prints a
// message and waits a second before it ends must not wait in front of a
// stale picture.
class MirroringClock final : public Clock {
 public:
  MirroringClock(std::unique_ptr<Clock> inner, std::function<void()> before_pause)
      : inner_(std::move(inner)), before_pause_(std::move(before_pause)) {}
  DosDateTime now() override { return inner_->now(); }
  std::uint32_t bios_ticks() override { return inner_->bios_ticks(); }
  std::int32_t processor_clock() override { return inner_->processor_clock(); }
  std::int64_t monotonic_ms() override { return inner_->monotonic_ms(); }
  void delay_ms(std::uint32_t ms) override {
    before_pause_();
    inner_->delay_ms(ms);
  }

 private:
  std::unique_ptr<Clock> inner_;
  std::function<void()> before_pause_;
};

}  // namespace

void Machine::build_console_devices(Adapter adapter) {
  ports = std::make_unique<PortBus>();
  bios_data = std::make_unique<BiosDataArea>(*clock);
  video = std::make_unique<VideoAdapter>(adapter, *bios_data, *ports);
  keyboard = std::make_unique<Keyboard>();
  multitasker = std::make_unique<Multitasker>();
  keyboard->idle = [this] {
    if (idle) {
      idle();
    }
  };
  multitasker->wait_one_tick = [this] {
    if (idle) {
      idle();
    }
  };
}

void Machine::build_serial_devices() {
  static constexpr std::uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr int kIrqs[4] = {4, 3, 4, 3};
  pic = std::make_unique<Pic>(*ports, vectors);
  for (std::size_t i = 0; i < 4; ++i) {
    uarts[i] = std::make_unique<Uart>(*ports, kBases[i], kIrqs[i], [this, i]() -> LineBackend * {
      if (!lines[i]) {
        std::string error;
        lines[i] = open_line_backend(line_settings[i], &error);
        if (!lines[i]) {
          // The door cannot serve its caller without the line.
          const std::string message =
              "\xFE ERROR: Unable to open the line of COM" + std::to_string(i + 1) + ": " + error + "\n";
          console(message);
          exits.set_final_message(message.substr(1));
          exits.exit_program(1);
        }
        if (const int fd = lines[i]->input_fd(); fd >= 0) {
          input_fds.push_back(fd);
        }
      }
      return lines[i].get();
    });
    Uart *u = uarts[i].get();
    pic->connect(Pic::Source{[u] { u->pump(); }, [u] { return u->irq(); }, [u] { return u->requesting(); }});
  }
}

LoopLine &Machine::loop_line(int com) {
  auto &slot = lines[static_cast<std::size_t>(com - 1)];
  if (!slot) {
    slot = std::make_unique<LoopLine>();
  }
  auto *loop = dynamic_cast<LoopLine *>(slot.get());
  if (loop == nullptr) {
    throw std::logic_error("COM" + std::to_string(com) + " is not a loop line");
  }
  return *loop;
}

void Machine::wire_serial_irq(int irq) {
  static constexpr int kIrqs[4] = {4, 3, 4, 3};
  for (std::size_t i = 0; i < 4; ++i) {
    uarts[i]->set_irq(irq != 0 ? irq : kIrqs[i]);
  }
}

namespace {

// Whether `fd` has something to read now.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

// Takes what the signal handler wrote, so that the next signal wakes a
// wait again.
void drain(int fd) {
  char bytes[64];
  while (readable(fd) && ::read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void Machine::end_if_requested() {
  if (!end_requested || !end_requested()) {
    return;
  }
  if (!exits.waits_end_at()) {
    // The grace of the ending starts: a signal from now on is a second one.
    drain(end_fd);
    exits.set_waits_end_at(clock->monotonic_ms() + kEndingGraceMs);
  }
  // Once the program is ending, ending again would skip the rest of the
  // handler that waits: its pauses are kept short instead.
  if (!exits.ending()) {
    exits.exit_program(0);
  }
}

std::uint32_t Machine::pause_allowed(std::uint32_t ms) {
  end_if_requested();
  const auto until = exits.waits_end_at();
  if (!exits.ending() || !until) {
    return ms;
  }
  if (readable(end_fd)) {
    return 0;
  }
  const std::int64_t left = *until - clock->monotonic_ms();
  return left <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(left, ms));
}

bool Machine::waits_over() {
  const auto until = exits.waits_end_at();
  return exits.ending() && until && (clock->monotonic_ms() >= *until || readable(end_fd));
}

void Machine::flush_lines() {
  for (auto &l : lines) {
    if (l) {
      l->flush();
    }
  }
}

namespace {

// Two descriptors reach the same file, socket or terminal.
bool same_object(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) {
    return false;
  }
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) {
    return sa.st_rdev == sb.st_rdev;  // one terminal reached by two names
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void Machine::note_stdio_line(const LineSetting &setting) {
  // A caller on the door's own standard input and output (fd:0, telnet:0)
  // has standard error too: a fatal end's message is then for the sysop's
  // log only, never for the caller's terminal.
  if (setting.kind == LineSetting::Kind::fd && setting.fd >= 0 && setting.fd <= 2) {
    exits.set_message_to_stderr(false);
  }
}

bool Machine::attach_line(int com, const LineSetting &setting, std::string *error) {
  if (com < 1 || com > 4 || setting.kind != LineSetting::Kind::fd) {
    if (error != nullptr) {
      *error = "no inherited line for COM" + std::to_string(com);
    }
    return false;
  }
  const auto [in, out] = line_descriptors(setting);
  for (const int fd : {in, out}) {
    if (!descriptor_can_carry_line(fd, error)) {
      return false;
    }
  }
  if (host_console) {
    bool shared = false;
    for (const int line_fd : {in, out}) {
      for (const int console_fd : {host_console->input_fd(), host_console->output_fd()}) {
        if (line_fd == console_fd && host_console->owns_fds()) {
          // The number was free when the door opened the sysop's terminal:
          // nothing was inherited there.
          if (error != nullptr) {
            *error = "descriptor " + std::to_string(line_fd) + " is the door's own terminal";
          }
          return false;
        }
        shared = shared || line_fd == console_fd || same_object(line_fd, console_fd);
      }
    }
    if (shared) {
      host_console->restore();
      host_console.reset();
      keyboard->set_source(nullptr);
    }
  }
  const std::size_t i = static_cast<std::size_t>(com - 1);
  auto line = open_line_backend(setting, error);
  if (!line) {
    return false;
  }
  if (lines[i]) {
    const int old_fd = lines[i]->input_fd();
    std::erase(input_fds, old_fd);
  }
  line_settings[i] = setting;
  note_stdio_line(setting);
  // The port may hold the line it was given before; it must not touch it
  // once it is gone.
  if (uarts[i]) {
    uarts[i]->forget_line();
  }
  lines[i] = std::move(line);
  if (const int fd = lines[i]->input_fd(); fd >= 0) {
    input_fds.push_back(fd);
  }
  env.set("SATCHEL_COM" + std::to_string(com),
          (setting.telnet ? "telnet:" : "fd:") + std::to_string(setting.fd));
  return true;
}

LineBackend *Machine::child_line() {
  for (auto &l : lines) {
    if (l && l->input_fd() >= 0 && l->output_fd() >= 0) {
      return l.get();
    }
  }
  return nullptr;
}

void Machine::console_stop(const std::string &message) {
  console(message);
  exits.set_final_message(message);
  if (tell_caller) {
    tell_caller();
  }
  exits.exit_program(1);
}

void Machine::teletype(std::string_view text) {
  for (const char c : text) {
    Regs r;
    r.ax = Regs::word(0x0E, static_cast<std::uint8_t>(c));
    video->int10(r);
  }
}

void Machine::stdout_text(std::string_view text) {
  // Standard output is a text-mode stream: a line feed reaches the console
  // as CR LF.
  for (const char c : text) {
    if (c == '\n') {
      teletype("\r\n");
    } else {
      teletype(std::string_view(&c, 1));
    }
  }
}

namespace {

// The sysop's log as the environment asks: the file SATCHEL_LOG names, else
// the system log on SATCHEL_SYSLOG_SOCKET (the host's /dev/log when unset),
// else, when no daemon takes entries there, the fallback file in the start
// directory (the door changes into its work directory later, so the path is
// made absolute now). The system log keeps that file for the moment it
// stops taking entries during the call.
void open_sysop_log(Machine &m) {
  SysopLog &log = m.sysop_log;
  std::error_code ec;
  const std::filesystem::path start = std::filesystem::current_path(ec);
  log.set_fallback_file(ec ? std::string(kFallbackLogName) : (start / kFallbackLogName).string());
  std::string file_error;
  if (auto path = m.env.get("SATCHEL_LOG"); path && !path->empty()) {
    if (log.use_file(*path, &file_error)) {
      return;
    }
  }
  const auto socket = m.env.get("SATCHEL_SYSLOG_SOCKET");
  std::string error;
  if (!log.use_system_log(socket && !socket->empty() ? *socket : std::string(kSystemLogSocket), &error)) {
    // Entries stay in memory only when the start directory cannot take
    // the file either: nothing else the door has is the sysop's to read.
    log.use_file(log.fallback_file(), nullptr);
  }
  if (!file_error.empty()) {
    log.warning("SATCHEL_LOG not used: " + file_error);
  }
}

}  // namespace

std::unique_ptr<Machine> Machine::real() {
  auto m = std::make_unique<Machine>();
  Machine *self = m.get();
  // Before any wait: a signal to end must find its handler and wake the
  // wait it comes in.
  install_host_signal_handlers();
  m->end_requested = host_end_requested;
  m->end_fd = host_end_fd();
  auto real_clock = std::make_unique<RealClock>(m->end_fd);
  real_clock->set_pause_limit([self](std::uint32_t ms) { return self->pause_allowed(ms); });
  m->clock = std::make_unique<MirroringClock>(std::move(real_clock), [self] {
    self->flush_lines();  // the caller, too, sees what came before the pause
    if (self->host_console) {
      self->host_console->renderer().flush();
    }
  });
  m->env = Environment::from_host();
  m->exits.set_sysop_log(&m->sysop_log);
  open_sysop_log(*m);
  m->helper_dirs = platform::helper_dirs(m->env, running_program());
  m->system_dirs = system_program_dirs();
  m->build_console_devices(Adapter::vga);
  m->console = [self](std::string_view text) { self->stdout_text(text); };

  const ConsoleChoice choice =
      choose_console(m->env, ::isatty(STDIN_FILENO) != 0, ::isatty(STDOUT_FILENO) != 0);
  m->host_console = HostConsole::open(choice, *m->video);
  if (m->host_console) {
    m->keyboard->set_source(std::make_unique<TerminalKeys>(m->host_console->input_fd()));
    // The first exit handler runs last: the terminal is given back after
    // every other handler has drawn its last, before a fatal end's message
    // goes to standard error.
    m->exits.add([self] {
      if (self->host_console) {
        self->host_console->restore();
      }
    });
    // Long output without any wait still reaches the terminal now and then.
    auto last_picture = std::make_shared<std::int64_t>(0);
    m->video->on_activity = [self, last_picture] {
      const std::int64_t now = self->clock->monotonic_ms();
      if (self->host_console && now - *last_picture >= kTickMs) {
        *last_picture = now;
        self->host_console->renderer().flush();
      }
    };
  }

  // The caller's line of each COM port, as SATCHEL_COM<n> names it. A
  // malformed setting, or a descriptor that is not open, stops the door at
  // once; a serial device is opened when the door first uses its port.
  for (int com = 1; com <= 4; ++com) {
    std::string error;
    const auto setting = line_setting_for(m->env, com, &error);
    std::size_t i = static_cast<std::size_t>(com - 1);
    if (setting) {
      m->line_settings[i] = *setting;
      if (setting->kind != LineSetting::Kind::tty) {
        m->lines[i] = open_line_backend(*setting, &error);
        if (m->lines[i]) {
          if (const int fd = m->lines[i]->input_fd(); fd >= 0) {
            m->input_fds.push_back(fd);
          }
          continue;
        }
      } else {
        continue;
      }
    }
    const std::string message =
        "\xFE ERROR: Bad setting SATCHEL_COM" + std::to_string(com) + " (" + error + ")\n";
    m->console(message);
    m->exits.set_final_message("ERROR: Bad setting SATCHEL_COM" + std::to_string(com) + " (" + error + ")");
    m->exits.exit_program(1);
  }
  m->build_serial_devices();
  for (const LineSetting &setting : m->line_settings) {
    m->note_stdio_line(setting);
  }

  // Output a line holds back goes out at the end too (this handler runs
  // after the door's own, which sends its last colour change); then a
  // terminal the caller is on gets its settings back.
  m->exits.add([self] {
    self->flush_lines();
    for (auto &l : self->lines) {
      if (l) {
        l->restore();
      }
    }
  });

  m->idle = [self] {
    self->flush_lines();
    if (self->host_console) {
      self->host_console->renderer().flush();
    }
    // A hang-up or termination signal: end as on carrier loss.
    self->end_if_requested();
    std::vector<pollfd> fds;
    if (self->end_fd >= 0 && !self->waits_over()) {
      fds.push_back(pollfd{self->end_fd, POLLIN, 0});
    }
    if (KeySource *source = self->keyboard->source(); source != nullptr && source->wait_fd() >= 0) {
      fds.push_back(pollfd{source->wait_fd(), POLLIN, 0});
    }
    for (const int fd : self->input_fds) {
      // A line whose port the door does not drive (a local caller's, with
      // SATCHEL_COM<n> set all the same) is never read: input waiting there
      // would end every wait at once and spin the door.
      bool unread = false;
      for (std::size_t i = 0; i < self->lines.size(); ++i) {
        if (self->lines[i] && self->lines[i]->input_fd() == fd && !self->uarts[i]->in_use()) {
          unread = true;
        }
      }
      if (!unread) {
        fds.push_back(pollfd{fd, POLLIN, 0});
      }
    }
    ::poll(fds.data(), static_cast<nfds_t>(fds.size()), kTickMs);
    self->end_if_requested();
    self->ports->service();
  };
  return m;
}

std::unique_ptr<Machine> Machine::virtual_machine(Adapter adapter, std::int64_t idle_limit_ms) {
  auto m = std::make_unique<Machine>();
  auto clock = std::make_unique<VirtualClock>();
  VirtualClock *virtual_clock = clock.get();
  Machine *self = m.get();
  clock->set_pause_limit([self](std::uint32_t ms) { return self->pause_allowed(ms); });
  m->clock = std::move(clock);
  m->exits.intercept(true);
  m->exits.set_sysop_log(&m->sysop_log);
  m->build_console_devices(adapter);
  auto keys = std::make_unique<ScriptedKeys>(*m->clock);
  m->scripted_keys = keys.get();
  m->keyboard->set_source(std::move(keys));
  m->console = [self](std::string_view text) {
    self->console_log.append(text);
    self->stdout_text(text);
  };
  for (auto &setting : m->line_settings) {
    setting.kind = LineSetting::Kind::loop;
  }
  m->build_serial_devices();
  auto idled = std::make_shared<std::int64_t>(0);
  m->idle = [self, virtual_clock, idled, idle_limit_ms] {
    self->end_if_requested();
    *idled += kTickMs;
    if (*idled > idle_limit_ms) {
      throw std::runtime_error("the virtual machine idled past its limit waiting for input");
    }
    virtual_clock->advance_ms(kTickMs);
    self->ports->service();
  };
  return m;
}

}  // namespace satchel::platform
