// The sysop's DOS shell (Alt-D) and chat (F10). Both run inside
// door_getkey, save the local screen before they start and give the caller
// back the screen he had when they end. The operations are members of
// DoorKit (doorkit.h); this file holds their sizes and the hook through
// which the kit runs a child without a shell routine of the application.
#pragma once

#include <cstddef>
#include <functional>

namespace satchel::doorkit {

// 25 rows x 80 cells x character and attribute.
inline constexpr std::size_t kScreenSaveBytes = 4000;
// The four rows a half of the split-screen chat keeps when it scrolls.
inline constexpr std::size_t kFourRowBytes = 640;

// Runs a child program through the spawn kit (flag, program, argument list
// ending in a null entry); its exit code or -1. The application sets it.
using SpawnHook = std::function<int(int flag, const char *program, const char *const *argv)>;

}  // namespace satchel::doorkit
