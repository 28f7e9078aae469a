/*
 * Shows and turns a one-character spinner on the caller's screen. The state stays in the context
 * between calls: starting saves the colours and marks it running, and until then stepping and
 * stopping do nothing.
 */
#include "qwk/spinner.h"

#include "doorkit/colours.h"

namespace satchel::qwk {

namespace {
// The string's closing NUL is not counted.
constexpr int kSpinnerSteps = 4;
}  // namespace

void spinner_start(QwkContext &ctx) {
  if (ctx.spinner_running) {
    return;
  }
  ctx.spinner_running = true;
  ctx.spinner_fg = ctx.kit.door_get_fg();
  ctx.spinner_bg = ctx.kit.door_get_bg();
  ctx.kit.door_set_color(doorkit::kWhite, doorkit::kBlack);
  ctx.kit.door_putc(kSpinnerChars[0]);
  // Character 0 is already on screen.
  ctx.spinner_next = 1;
}

void spinner_step(QwkContext &ctx) {
  if (!ctx.spinner_running) {
    return;
  }
  // The index is kept in range here too, whatever the context was left with.
  const int next = ((ctx.spinner_next % kSpinnerSteps) + kSpinnerSteps) % kSpinnerSteps;
  ctx.kit.door_putc('\b');
  ctx.kit.door_putc(kSpinnerChars[next]);
  ctx.spinner_next = (next + 1) % kSpinnerSteps;
}

void spinner_stop(QwkContext &ctx) {
  if (!ctx.spinner_running) {
    return;
  }
  // The blank overwrites the character, and the second backspace returns the cursor to its place.
  ctx.kit.door_puts("\b \b");
  ctx.spinner_running = false;
  ctx.kit.door_set_color(ctx.spinner_fg, ctx.spinner_bg);
}

}  // namespace satchel::qwk
