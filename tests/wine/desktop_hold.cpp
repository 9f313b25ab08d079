// Holds Wine's desktop open while the Win32 tests run: scripts/test starts
// it beside the wineserver, and the wineserver's end ends it. The first
// window of a prefix starts the desktop process, which inherits that
// program's output and stays a moment after its last window closes; started
// by a test, CTest would wait for it after every case that makes a window.
// Says "ready" once its window is there, so that the desktop is this one's.
#include <windows.h>

#include <cstdio>

int main() {
    HWND window = CreateWindowExA(0, "STATIC", "quarn-desktop-hold", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window) return 1;
    std::puts("ready");
    std::fflush(stdout);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    return 0;
}
