#include "app/wire_qwk.h"

#include "qwk/builder.h"

namespace satchel::app {

std::unique_ptr<qwk::QwkContext> wire_qwk(Application &app) {
  // The fields after these are filled one by one below.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
  auto ctx = std::unique_ptr<qwk::QwkContext>(new qwk::QwkContext{
      app.machine(), app.kit(), app.spawn(), app.files, *app.store, app.protocols, app.session, app.main_dir,
      app.node_dir, app.packet_id, app.local_dir, app.max_per_conf, app.max_per_packet, app.work_dir});
#pragma GCC diagnostic pop
  qwk::QwkContext *q = ctx.get();
  q->text_buf = app.text_buf.get();
  q->aux_buf = app.aux_buf.get();
  q->codec_work = app.codec_work.get();
  q->block_buf = app.block_buf.get();
  q->pending_last_read = app.pending_last_read.get();
  q->call_first_reply = app.call_first_reply.get();
  q->call_last_reply = app.call_last_reply.get();
  q->packet_downloaded = &app.packet_downloaded;
  q->clear_work_dir = [&app] { app.clear_work_dir(); };
  // The new-files listing borrows the memory of the three text buffers.
  q->release_large_buffers = [&app, q] {
    app.text_buf.reset();
    app.aux_buf.reset();
    app.codec_work.reset();
    q->text_buf = q->aux_buf = q->codec_work = nullptr;
  };
  q->reallocate_large_buffers = [&app, q] {
    app.allocate_large_buffers();
    q->text_buf = app.text_buf.get();
    q->aux_buf = app.aux_buf.get();
    q->codec_work = app.codec_work.get();
  };
  q->rep_receive = [&app](int pre_received) { return app.rep_receive ? app.rep_receive(pre_received) : 0; };
  app.qwk_build_packet = [q] { qwk::qwk_build_packet(*q); };
  return ctx;
}

}  // namespace satchel::app
