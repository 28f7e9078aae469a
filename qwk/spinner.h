// The progress spinner: one character turning in place on the caller's
// screen while the packet is built and its extras are gathered. Its state
// (running, next character, the colours to put back) lives in QwkContext.
#pragma once

#include "qwk/context.h"

namespace satchel::qwk {

// The characters the spinner shows, in turn.
inline constexpr char kSpinnerChars[] = "|/-\\";

// Starts the spinner unless it already runs: saves the current colours,
// sets white on black and writes '|'.
void spinner_start(QwkContext &ctx);
// Turns the spinner one step (backspace and the next character); nothing
// when it is not running.
void spinner_step(QwkContext &ctx);
// Rubs the spinner out (backspace, blank, backspace) and puts the saved
// colours back; nothing when it is not running.
void spinner_stop(QwkContext &ctx);

}  // namespace satchel::qwk
