// Hands reply upload what it works with: the application's machine, door
// kit, host data, programs and the call's session (by reference), and sets
// main menu U (and a REP left by a download's transfer) to receive and
// import a reply packet.
#pragma once

#include <memory>

#include "app/application.h"
#include "rep/context.h"

namespace satchel::app {

// After start_up. The context lives as long as the returned pointer; the
// application's rep_receive uses it.
std::unique_ptr<rep::RepContext> wire_rep(Application &app);

}  // namespace satchel::app
