// Hands the packet builder what it works with: the application's machine,
// door kit, host data, programs and the call's session (by reference), and
// sets main menu D to build and deliver a packet.
#pragma once

#include <memory>

#include "app/application.h"
#include "qwk/context.h"

namespace satchel::app {

// After start_up. The context lives as long as the returned pointer; the
// application's qwk_build_packet uses it.
std::unique_ptr<qwk::QwkContext> wire_qwk(Application &app);

}  // namespace satchel::app
