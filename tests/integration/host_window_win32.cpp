/*
 * Gives the host a message-only window and pumps its thread's queue until an application message
 * or the deadline comes.
 */
#include "host_window.h"

#include <windows.h>

namespace testing_support {

host_window::host_window()
    : handle_(CreateWindowExA(0, "STATIC", "quarn-host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr)) {}

host_window::~host_window() { DestroyWindow(handle_); }

// A message loop with a deadline, on the thread that made the window.
bool host_window::wait_message(std::uint32_t* message, std::uintptr_t* wparam,
                               std::intptr_t* lparam, int timeout_ms) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout_ms);
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            // Messages below WM_USER or for another window are dispatched here and do not end the
            // wait.
            if (m.hwnd != handle_ || m.message < WM_USER) {
                DispatchMessageA(&m);
                continue;
            }
            *message = m.message;
            *wparam = m.wParam;
            *lparam = m.lParam;
            return true;
        }
        const DWORD now = GetTickCount();
        // The signed difference survives the tick counter's wrap: deadline 5 and now 0xFFFFFFFB
        // leave 10 ms.
        if (static_cast<LONG>(deadline - now) <= 0) return false;
        // Wakes only for input newer than the last peek, so the queue is drained first.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, deadline - now, QS_ALLINPUT);
    }
}

}  // namespace testing_support
