#include "console.h"

#include <windows.h>

#include <atomic>

namespace console {
namespace {

std::atomic<bool> g_stop{false};

BOOL WINAPI on_ctrl(DWORD) {
    g_stop = true;
    return TRUE;
}

}  // namespace

void init() { SetConsoleOutputCP(CP_UTF8); }

std::string gbk_to_utf8(const std::string& gbk) {
    if (gbk.empty()) return gbk;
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

bool stop_requested() { return g_stop; }

}  // namespace console
