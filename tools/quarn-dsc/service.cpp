#include "service.h"

#include "output.h"
#include "tools/common/text.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace dsc {
namespace {

std::atomic<bool> g_ack{false};
int g_mode = WORK_MODE_MESSAGE;

// Blocking mode only: the reader thread holds g_library for each read.
std::mutex g_library;
std::atomic<int> g_waiting{0};
std::atomic<bool> g_reader_quit{false};
std::thread g_reader;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void reader_loop() {
    while (!g_reader_quit) {
        if (g_waiting > 0) {
            sleep_ms(1);
            continue;
        }
        std::lock_guard<std::mutex> hold(g_library);
        if (!g_reader_quit) read_one();
    }
}

// A cancel made before the reader's wait begins is cleared by that wait, so
// it is repeated until the lock comes free.
void take_library() {
    while (!g_library.try_lock()) {
        cancel_read_block();
        sleep_ms(5);
    }
}

std::uint32_t net_order(const std::string& dotted) {
    std::uint32_t host = 0;
    text::parse_address(dotted, &host);
    const std::uint8_t b[4] = {std::uint8_t(host >> 24), std::uint8_t(host >> 16),
                               std::uint8_t(host >> 8), std::uint8_t(host)};
    std::uint32_t net;
    std::memcpy(&net, b, sizeof net);
    return net;
}

}  // namespace

bool start_service(const options& opts, host_window* window) {
    g_mode = opts.mode;
    g_ack = opts.ack;
    SelectProtocol(opts.tcp ? PROTOCOL_TCP : PROTOCOL_UDP);
    SetWorkMode(opts.mode);
    for (const std::string& f : opts.filters) AddFilterIP(net_order(f));
    if (!opts.bind.empty()) SetCustomIP(net_order(opts.bind));
    static char report[8192];
    quarn_window w = opts.mode == WORK_MODE_MESSAGE ? window->handle() : nullptr;
    if (start_gprs_server(w, READ_MESSAGE, opts.port, report) != 0) {
        output::library_text("error", report);
        return false;
    }
    output::library_text("started", report);
    if (g_mode == WORK_MODE_BLOCKING) {
        g_reader_quit = false;
        g_reader = std::thread(reader_loop);
    }
    return true;
}

void stop_service() {
    if (g_reader.joinable()) {
        g_reader_quit = true;
        take_library();
        g_library.unlock();
        g_reader.join();
    }
    char text[256] = {0};
    stop_gprs_server(text);
    output::library_text("stopped", text);
}

bool read_one() {
    data_record rec;
    char message[512] = {0};
    int r = do_read_proc(&rec, message, g_ack ? 1 : 0);
    if (r == 0 && rec.type == 0) return false;
    if (r != 0) {
        // Nothing waiting is no news in the polling and message modes.
        if (std::strstr(message, "errorcode:10035")) return false;
        if (message[0]) output::library_text("error", message);
        else output::result(false, "frame refused from " +
                                       text::printable(reinterpret_cast<const std::uint8_t*>(rec.user_id),
                                                       strnlen(rec.user_id, sizeof rec.user_id)));
        return true;
    }
    user_info u;
    bool known = get_user_info(rec.user_id, &u) == 0;
    output::record(rec, known ? &u : nullptr);
    return true;
}

void set_ack(bool on) { g_ack = on; }
bool ack() { return g_ack; }

void with_library(const std::function<void()>& fn) {
    if (!g_reader.joinable()) {
        fn();
        return;
    }
    ++g_waiting;
    take_library();
    fn();
    g_library.unlock();
    --g_waiting;
}

}  // namespace dsc
