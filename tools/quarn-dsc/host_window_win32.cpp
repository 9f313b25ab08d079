/*
 * Creates a message-only window whose procedure turns each READ_MESSAGE into a call of on_read_.
 * The window's user data holds the host_window pointer that links the two.
 */
#include "host_window.h"

#include <windows.h>

namespace dsc {
namespace {

const char CLASS_NAME[] = "quarn-dsc host";

LRESULT CALLBACK window_procedure(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<host_window*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    // Messages sent while CreateWindowExA still runs come before the pointer is stored; self is
    // null then, and they get the default handling.
    if (self && message == READ_MESSAGE) {
        self->take_messages();
        return 0;
    }
    return DefWindowProcA(w, message, wparam, lparam);
}

}  // namespace

host_window::host_window(ev::loop& loop, std::function<void()> on_read)
    : loop_(loop), on_read_(std::move(on_read)) {
    WNDCLASSA c{};
    c.lpfnWndProc = window_procedure;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = CLASS_NAME;
    RegisterClassA(&c);  // fails harmlessly when registered already
    handle_ = CreateWindowExA(0, CLASS_NAME, "quarn-dsc", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    if (handle_)
        SetWindowLongPtrA(static_cast<HWND>(handle_), GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(this));
}

// DestroyWindow works only on the thread that created the window, so the object must be destroyed
// there too.
host_window::~host_window() { DestroyWindow(static_cast<HWND>(handle_)); }

// The loop's message loop hands each message to the procedure.
void host_window::take_messages() { on_read_(); }

}  // namespace dsc
