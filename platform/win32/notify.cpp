// Notifications to the host's window on Windows.
#include "platform/platform.h"

#include <windows.h>

namespace plat {

// Posts messages to a window's queue without waiting for them to be handled.
bool post_message(void* window, std::uint32_t message, std::uintptr_t wparam,
                  std::intptr_t lparam) {
    return PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wparam),
                        static_cast<LPARAM>(lparam)) != FALSE;
}

int post_messages(void* window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                  int count) {
    // Stops at the first refused post: 5 asked for and the fourth refused gives 3.
    int posted = 0;
    while (posted < count && post_message(window, message, wparam, lparam)) ++posted;
    return posted;
}

}  // namespace plat
