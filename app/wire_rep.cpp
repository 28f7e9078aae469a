#include "app/wire_rep.h"

#include "rep/receive.h"

namespace satchel::app {

std::unique_ptr<rep::RepContext> wire_rep(Application &app) {
  auto ctx = std::unique_ptr<rep::RepContext>(new rep::RepContext{
      .machine = app.machine(),
      .kit = app.kit(),
      .spawn = app.spawn(),
      .files = app.files(),
      .store = app.store(),
      .protocols = app.protocols(),
      .session = app.session(),
      .clear_work_dir = [&app] { app.clear_work_dir(); },
      .goodbye = [&app] { app.leave_door(1); },
  });
  rep::RepContext *r = ctx.get();
  app.rep_receive = [&app, r](int pre_received) {
    app.set_upload_running(true);
    const int result = rep::rep_receive(*r, pre_received);
    // What the caller's packet unpacked to does not stay after the upload
    // (a packet's limit is far above what a reader writes, but many of them
    // would fill the disk every node shares).
    app.clear_work_dir();
    app.set_upload_running(false);
    return result;
  };
  return ctx;
}

}  // namespace satchel::app
