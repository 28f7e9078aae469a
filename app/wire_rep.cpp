#include "app/wire_rep.h"

#include "rep/receive.h"

namespace satchel::app {

std::unique_ptr<rep::RepContext> wire_rep(Application &app) {
  auto ctx = std::unique_ptr<rep::RepContext>(new rep::RepContext{
      .machine = app.machine(),
      .kit = app.kit(),
      .spawn = app.spawn(),
      .files = app.files,
      .store = *app.store,
      .protocols = app.protocols,
      .session = app.session,
      .main_dir = app.main_dir,
      .node_dir = app.node_dir,
      .packet_id = app.packet_id,
      .local_dir = app.local_dir,
      .work_dir = app.work_dir,
      .block_buf = app.block_buf.get(),
      .dupes_table = app.dupes_table.get(),
      .dupes_sorted = app.dupes_sorted.get(),
      .pending_last_read = app.pending_last_read.get(),
      .call_first_reply = app.call_first_reply.get(),
      .call_last_reply = app.call_last_reply.get(),
      .clear_work_dir = [&app] { app.clear_work_dir(); },
      .goodbye = [&app] { app.leave_door(1); },
  });
  rep::RepContext *r = ctx.get();
  app.rep_receive = [&app, r](int pre_received) {
    // The new-files listing of a download gives the text buffers back and
    // takes them anew, so they are looked up at every upload.
    r->text_buf = app.text_buf.get();
    r->aux_buf = app.aux_buf.get();
    r->codec_work = app.codec_work.get();
    app.upload_running = true;
    const int result = rep::rep_receive(*r, pre_received);
    // What the caller's packet unpacked to does not stay after the upload
    // (a packet's limit is far above what a reader writes, but many of them
    // would fill the disk every node shares).
    app.clear_work_dir();
    app.upload_running = false;
    return result;
  };
  return ctx;
}

}  // namespace satchel::app
