// The event loop's wait on Windows: a message loop. It waits for the
// thread's messages, for posted work (an event) and for the watched
// sockets, which a thread of the loop's own selects on: it hands the ready
// ones over (another event) and selects again once their handlers ran, so
// a socket that stays readable is seen each turn, as on POSIX. Every
// message of the thread is dispatched to its window's procedure, as any
// Windows program's loop does. (Not WSAAsyncSelect, nor WSAEventSelect: Wine
// reports a connected UDP socket's ICMP error as its close, and never again
// its data.) Sockets stay as they were, blocking or not.
#define FD_SETSIZE 1024  // Winsock's select takes any count its fd_set holds
#include "event_loop_backend.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ev {
namespace {

// Messages taken in one turn, so that a flood of them leaves the timers and
// the posted work their turn.
constexpr int MESSAGES_PER_TURN = 256;
// The selector's select ends after this long with nothing and starts
// again: under Wine a select that sees a socket's ICMP error (a connected
// UDP socket whose centre is not there yet) sees nothing more until it
// ends, not even the data that come next.
constexpr long SELECT_ROUND_S = 1;

std::string system_text(const char* what, DWORD code) {
    return std::string(what) + " (Windows error " + std::to_string(code) + ")";
}

class message_backend : public loop::backend {
public:
    message_backend() {
        wake_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ready_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!wake_ || !ready_)
            error_ = system_text("cannot make the event loop's events", ::GetLastError());
    }

    ~message_backend() override {
        if (selector_.joinable()) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                quit_ = true;
            }
            resume_.notify_one();
            interrupt();
            selector_.join();
        }
        if (interrupt_ != INVALID_SOCKET) ::closesocket(interrupt_);
        if (wake_) ::CloseHandle(wake_);
        if (ready_) ::CloseHandle(ready_);
    }

    bool ready(std::string* err) const override {
        if (err) *err = error_;
        return error_.empty();
    }

    bool watch(loop::descriptor d, std::shared_ptr<loop::handler> fn) override {
        const SOCKET s = static_cast<SOCKET>(d);
        int type = 0;
        int len = sizeof type;
        if (watched_.count(s) || watched_.size() >= FD_SETSIZE - 1 || !start_selector() ||
            ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0)
            return false;
        watched_.emplace(s, std::move(fn));
        changed();
        return true;
    }

    void unwatch(loop::descriptor d) override {
        if (watched_.erase(static_cast<SOCKET>(d)) > 0) changed();
    }

    void wait(int timeout_ms, const bool& stopping) override {
        // Returns at once while messages wait that an earlier turn left.
        HANDLE events[2] = {wake_, ready_};
        ::MsgWaitForMultipleObjectsEx(2, events, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms),
                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        run_ready_sockets(stopping);
        MSG m;
        for (int i = 0;
             i < MESSAGES_PER_TURN && !stopping && ::PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
             ++i) {
            ::TranslateMessage(&m);
            ::DispatchMessageA(&m);
        }
    }

    void wake() override { ::SetEvent(wake_); }

private:
    void run_ready_sockets(const bool& stopping) {
        std::vector<SOCKET> ready;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (taken_) return;
            ready.swap(found_);
        }
        for (SOCKET s : ready) {
            if (stopping) break;  // those left are found again
            // A handler before this one may have unwatched it.
            auto w = watched_.find(s);
            if (w == watched_.end()) continue;
            std::shared_ptr<loop::handler> fn = w->second;
            (*fn)();
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            taken_ = true;
        }
        resume_.notify_one();
    }

    // The selector selects on the new set from its next round.
    void changed() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            sockets_.clear();
            for (const auto& w : watched_) sockets_.push_back(w.first);
            changed_ = true;
        }
        resume_.notify_one();
        interrupt();
    }

    // Ends the selector's select: a datagram to its own socket.
    void interrupt() {
        const char b = 1;
        ::sendto(interrupt_, &b, 1, 0, reinterpret_cast<const sockaddr*>(&interrupt_to_),
                 sizeof interrupt_to_);
    }

    // At the first watch (the socket layer is up by then).
    bool start_selector() {
        if (selector_.joinable()) return true;
        interrupt_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof interrupt_to_;
        u_long on = 1;
        if (interrupt_ == INVALID_SOCKET ||
            ::bind(interrupt_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(interrupt_, reinterpret_cast<sockaddr*>(&interrupt_to_), &len) != 0 ||
            ::ioctlsocket(interrupt_, FIONBIO, &on) != 0) {
            if (interrupt_ != INVALID_SOCKET) ::closesocket(interrupt_);
            interrupt_ = INVALID_SOCKET;
            return false;
        }
        selector_ = std::thread([this] { select_rounds(); });
        return true;
    }

    // The selector's thread: one select per round, a round after the loop
    // ran the handlers of the last one's find.
    void select_rounds() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            resume_.wait(hold, [this] { return quit_ || taken_; });
            if (quit_) return;
            const std::vector<SOCKET> sockets = sockets_;
            changed_ = false;
            hold.unlock();
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(interrupt_, &readable);
            for (SOCKET s : sockets) FD_SET(s, &readable);
            timeval round{SELECT_ROUND_S, 0};
            const int n = ::select(0, &readable, nullptr, nullptr, &round);
            hold.lock();
            if (n == SOCKET_ERROR) {
                // A socket closed while in the set: wait for the set without it.
                resume_.wait(hold, [this] { return quit_ || changed_; });
                continue;
            }
            if (FD_ISSET(interrupt_, &readable)) {
                char buf[64];
                while (::recv(interrupt_, buf, sizeof buf, 0) > 0) {
                }
            }
            std::vector<SOCKET> found;
            for (SOCKET s : sockets)
                if (FD_ISSET(s, &readable)) found.push_back(s);
            if (found.empty()) continue;
            found_.swap(found);
            taken_ = false;
            ::SetEvent(ready_);
        }
    }

    std::string error_;
    HANDLE wake_ = nullptr;                                     // post()
    HANDLE ready_ = nullptr;                                    // the selector found sockets ready
    std::map<SOCKET, std::shared_ptr<loop::handler>> watched_;  // the loop's thread

    // Shared with the selector's thread.
    std::mutex lock_;
    std::condition_variable resume_;
    std::vector<SOCKET> sockets_;  // what to select on
    bool changed_ = false;         // sockets_ changed since the selector copied it
    std::vector<SOCKET> found_;    // ready, for the loop's thread
    bool taken_ = true;            // the loop has run the handlers of found_
    bool quit_ = false;
    SOCKET interrupt_ = INVALID_SOCKET;
    sockaddr_in interrupt_to_{};
    std::thread selector_;
};

}  // namespace

std::unique_ptr<loop::backend> loop::backend::make() { return std::make_unique<message_backend>(); }

}  // namespace ev
