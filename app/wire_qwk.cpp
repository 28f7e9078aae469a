/*
 * Links application and packet builder both ways: the context calls back into the application,
 * which starts builds through a stored callback.
 */
#include "app/wire_qwk.h"

#include "qwk/builder.h"

namespace satchel::app {

std::unique_ptr<qwk::QwkContext> wire_qwk(Application &app) {
  // `app` must outlive these callbacks; rep_receive is looked up per call, so wire_rep may run
  // later.
  auto ctx = std::unique_ptr<qwk::QwkContext>(new qwk::QwkContext{
      .machine = app.machine(),
      .kit = app.kit(),
      .spawn = app.spawn(),
      .files = app.files(),
      .store = app.store(),
      .protocols = app.protocols(),
      .session = app.session(),
      .clear_work_dir = [&app] { app.clear_work_dir(); },
      // After the new-files listing borrowed their memory.
      .reallocate_large_buffers = [&app] { app.allocate_large_buffers(); },
      .rep_receive = [&app](int pre_received) { return app.rep_receive ? app.rep_receive(pre_received) : 0; },
  });
  // Returning `ctx` moves only the pointer, so `q` keeps its target.
  qwk::QwkContext *q = ctx.get();
  app.qwk_build_packet = [q] { qwk::qwk_build_packet(*q); };
  return ctx;
}

}  // namespace satchel::app
