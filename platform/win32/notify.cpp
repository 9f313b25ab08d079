// Notifications to the host's window on Windows.
#include "platform/platform.h"

#include <windows.h>

namespace plat {

int post_message(void* window, std::uint32_t message, std::uintptr_t wparam,
                 std::intptr_t lparam) {
    return PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wparam),
                        static_cast<LPARAM>(lparam))
               ? 1
               : 0;
}

int post_messages(void* window, std::uint32_t message, std::uintptr_t wparam,
                  std::intptr_t lparam, int count) {
    int posted = 0;
    while (posted < count && post_message(window, message, wparam, lparam) == 1) ++posted;
    return posted;
}

}  // namespace plat
