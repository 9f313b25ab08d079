#include "console.h"

#include <windows.h>

#include <atomic>

namespace console {
namespace {

std::atomic<long> g_stop{-1};

BOOL WINAPI on_ctrl(DWORD event) {
    g_stop = static_cast<long>(event);
    return TRUE;
}

}  // namespace

void init() { SetConsoleOutputCP(CP_UTF8); }

std::string gbk_to_utf8(const std::string& gbk) {
    if (gbk.empty()) return gbk;
    // Bytes that are not GBK come out as the conversion's own replacement.
    int wide_len = MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()),
                                       nullptr, 0);
    if (wide_len <= 0) return gbk;
    std::wstring wide(static_cast<size_t>(wide_len), L'\0');
    MultiByteToWideChar(936, 0, gbk.data(), static_cast<int>(gbk.size()), &wide[0], wide_len);
    int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr,
                                  nullptr);
    if (len <= 0) return gbk;
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, &out[0], len, nullptr, nullptr);
    return out;
}

void install_stop_handler() { SetConsoleCtrlHandler(on_ctrl, TRUE); }

bool stop_requested() { return g_stop >= 0; }

std::string stop_reason() {
    switch (g_stop.load()) {
        case CTRL_C_EVENT: return "Ctrl-C";
        case CTRL_BREAK_EVENT: return "Ctrl-Break";
        case CTRL_CLOSE_EVENT: return "console closed";
        default: return "console event " + std::to_string(g_stop.load());
    }
}

bool take_reopen_request() { return false; }

}  // namespace console
