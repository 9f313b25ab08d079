/*
 * Passes console control events to the loop's thread and converts GBK text by way of UTF-16. The
 * system calls on_ctrl on its own thread, which finds the live target through g_target and posts
 * on_stop to the loop. g_lock covers that whole step, so the target cannot be deleted in the
 * middle of it.
 */
#include "console.h"

#include <windows.h>

#include <memory>
#include <mutex>

namespace console {

struct signals::target {
    ev::loop* loop;
    // Shared with the calls posted, which may outlive the signals object.
    std::shared_ptr<std::function<void(const std::string&)>> on_stop;
};

namespace {

// The console's control handler runs on a thread the system starts for it.
std::mutex g_lock;
signals::target* g_target = nullptr;
BOOL WINAPI on_ctrl(DWORD event);

std::string reason_of(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return "Ctrl-C";
        case CTRL_BREAK_EVENT: return "Ctrl-Break";
        case CTRL_CLOSE_EVENT: return "console closed";
        default: return "console event " + std::to_string(event);
    }
}

}  // namespace

void init() { SetConsoleOutputCP(CP_UTF8); }

std::string gbk_to_utf8(const std::string& gbk) {
    if (gbk.empty()) return gbk;
    // Bytes that are not GBK come out as the conversion's own replacement.
    int wide_len =
        MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), nullptr, 0);
    // Each conversion runs twice, first for the length and then for the text. The bytes D6 D0 give
    // one UTF-16 unit and then three UTF-8 bytes, E4 B8 AD. The sizes are passed explicitly, so no
    // NUL is counted.
    if (wide_len <= 0) return gbk;
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), wide.data(), wide_len);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
    if (len <= 0) return gbk;
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, out.data(), len, nullptr, nullptr);
    return out;
}

signals::signals(ev::loop& loop, std::function<void(const std::string&)> on_stop,
                 std::function<void()> on_reopen)
    : loop_(loop), on_stop_(std::move(on_stop)), on_reopen_(std::move(on_reopen)),
      target_(
          new target{&loop, std::make_shared<std::function<void(const std::string&)>>(on_stop_)}) {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_target = target_;
    }
    SetConsoleCtrlHandler(on_ctrl, TRUE);
}

signals::~signals() {
    SetConsoleCtrlHandler(on_ctrl, FALSE);
    {
        // An on_ctrl call already under way either posts before this lock is taken or finds null
        // afterwards; only then may the target be deleted.
        std::lock_guard<std::mutex> hold(g_lock);
        g_target = nullptr;
    }
    delete target_;
}

namespace {

BOOL WINAPI on_ctrl(DWORD event) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_target) return FALSE;
    // Copies the shared pointer, not the target, because the posted call may run after the target
    // is deleted.
    auto on_stop = g_target->on_stop;
    const std::string reason = reason_of(event);
    g_target->loop->post([on_stop, reason] { (*on_stop)(reason); });
    // TRUE marks the event as handled, so the system does not go on to its default handler, which
    // would end the process on Ctrl-C.
    return TRUE;
}

}  // namespace

}  // namespace console
