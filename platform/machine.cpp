#include "platform/machine.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace satchel::platform {
namespace {

constexpr int kTickMs = 55;  // one BIOS clock tick

// The real clock, except that a pause first shows the sysop what was drawn:
// a door that prints a message and waits a second before it ends must not
// wait in front of a stale picture.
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

std::unique_ptr<Machine> Machine::real() {
  auto m = std::make_unique<Machine>();
  Machine *self = m.get();
  m->clock = std::make_unique<MirroringClock>(std::make_unique<RealClock>(), [self] {
    if (self->host_console) {
      self->host_console->renderer().flush();
    }
  });
  m->env = Environment::from_host();
  m->build_console_devices(Adapter::vga);
  m->console = [self](std::string_view text) { self->stdout_text(text); };

  install_host_signal_handlers();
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

  m->idle = [self] {
    if (self->host_console) {
      self->host_console->renderer().flush();
    }
    if (host_end_requested()) {
      // A hang-up or termination signal: end as on carrier loss.
      self->exits.exit_program(0);
    }
    std::vector<pollfd> fds;
    if (KeySource *source = self->keyboard->source(); source != nullptr && source->wait_fd() >= 0) {
      fds.push_back(pollfd{source->wait_fd(), POLLIN, 0});
    }
    for (const int fd : self->input_fds) {
      fds.push_back(pollfd{fd, POLLIN, 0});
    }
    ::poll(fds.data(), static_cast<nfds_t>(fds.size()), kTickMs);
    if (host_end_requested()) {
      self->exits.exit_program(0);
    }
  };
  return m;
}

std::unique_ptr<Machine> Machine::virtual_machine(Adapter adapter, std::int64_t idle_limit_ms) {
  auto m = std::make_unique<Machine>();
  auto clock = std::make_unique<VirtualClock>();
  VirtualClock *virtual_clock = clock.get();
  m->clock = std::move(clock);
  m->exits.intercept(true);
  m->build_console_devices(adapter);
  auto keys = std::make_unique<ScriptedKeys>(*m->clock);
  m->scripted_keys = keys.get();
  m->keyboard->set_source(std::move(keys));
  Machine *self = m.get();
  m->console = [self](std::string_view text) {
    self->console_log.append(text);
    self->stdout_text(text);
  };
  auto idled = std::make_shared<std::int64_t>(0);
  m->idle = [virtual_clock, idled, idle_limit_ms] {
    *idled += kTickMs;
    if (*idled > idle_limit_ms) {
      throw std::runtime_error("the virtual machine idled past its limit waiting for input");
    }
    virtual_clock->advance_ms(kTickMs);
  };
  return m;
}

}  // namespace satchel::platform
