#include "host_window.h"

#include <windows.h>

namespace dsc {

host_window::host_window()
    : handle_(CreateWindowExA(0, "STATIC", "quarn-dsc", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr)) {}

host_window::~host_window() { DestroyWindow(handle_); }

// The message loop, with a deadline so that the caller can take console
// lines in between.
bool host_window::wait_read_message(int timeout_ms) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout_ms);
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.hwnd == handle_ && m.message == READ_MESSAGE) return true;
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(deadline - now) <= 0) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, deadline - now, QS_ALLINPUT);
    }
}

}  // namespace dsc
