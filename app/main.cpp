// The door's entry: the machine beneath the door with its real devices, the
// direct-video screen, the door kit, the spawn kit, and the application,
// which runs until the caller leaves or the door kit ends the program.
// Reply upload plugs into the main menu's U once start-up has made the
// configuration, the store and the buffers it works with.
#include <memory>

#include "app/application.h"
#include "app/wire_qwk.h"
#include "doorkit/doorkit.h"
#include "extern/spawn_kit.h"
#include "platform/machine.h"
#include "rep/context.h"
#include "rep/receive.h"
#include "screen/screen.h"

int main(int argc, char **argv) {
  using namespace satchel;
  auto machine = platform::Machine::real();
  screen::Screen screen(*machine);
  doorkit::DoorKit kit(*machine, screen);
  ext::SpawnKit spawn(*machine);
  // The kit's own DOS shell (used only when no shell hook is set) runs the
  // command interpreter through the spawn kit.
  kit.spawn_hook = [&spawn](int flag, const char *program, const char *const *args) {
    return spawn.spawn_run(flag, program, args);
  };
  app::Application application(*machine, kit, spawn);

  // Made at the first U, when start-up is long done.
  std::unique_ptr<rep::RepContext> rep_context;
  application.rep_receive = [&](int pre_received) {
    if (!rep_context) {
      app::Application &a = application;
      rep_context.reset(new rep::RepContext{
          .machine = *machine,
          .kit = kit,
          .spawn = spawn,
          .files = a.files,
          .store = *a.store,
          .protocols = a.protocols,
          .main_dir = a.main_dir,
          .node_dir = a.node_dir,
          .packet_id = a.packet_id,
          .local_dir = a.local_dir,
          .work_dir = a.work_dir,
          .caller_recno = a.caller_recno,
          .text_buf = a.text_buf.get(),
          .aux_buf = a.aux_buf.get(),
          .codec_work = a.codec_work.get(),
          .block_buf = a.block_buf.get(),
          .dupes_table = a.dupes_table.get(),
          .dupes_sorted = a.dupes_sorted.get(),
          .pending_last_read = a.pending_last_read.get(),
          .call_first_reply = a.call_first_reply.get(),
          .call_last_reply = a.call_last_reply.get(),
          .clear_work_dir = [&a] { a.clear_work_dir(); },
          .goodbye = [&a] { a.leave_door(1); },
      });
    }
    // The new-files listing of a download gives the text buffers back and
    // takes them anew, so they are looked up at every upload.
    rep_context->text_buf = application.text_buf.get();
    rep_context->aux_buf = application.aux_buf.get();
    rep_context->codec_work = application.codec_work.get();
    return rep::rep_receive(*rep_context, pre_received);
  };
  application.start_up(argc, argv);
  const auto qwk = app::wire_qwk(application);
  application.main_menu();
}
