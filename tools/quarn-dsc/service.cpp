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
bool g_tcp = false;

// Blocking mode only: the reader thread holds g_library for each read.
std::mutex g_library;
std::atomic<int> g_waiting{0};
std::atomic<bool> g_reader_quit{false};
std::thread g_reader;

// Set before the service starts.
record_listener g_listener;

// Written by the read (on the reader thread in the blocking mode), read by
// the console.
std::mutex g_reply_lock;
param_reply g_reply;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void reader_loop() {
    while (!g_reader_quit) {
        if (g_waiting > 0) {
            sleep_ms(1);
            continue;
        }
        bool took;
        {
            std::lock_guard<std::mutex> hold(g_library);
            if (g_reader_quit) break;
            took = read_one();
        }
        // A TCP read never waits, not even in this mode: without a pause
        // the reader would spin while nothing comes. (A UDP read that took
        // nothing was cancelled, or ended a wait slice.)
        if (!took) sleep_ms(20);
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
    g_ack = opts.ack;
    g_tcp = opts.tcp;
    SelectProtocol(opts.tcp ? PROTOCOL_TCP : PROTOCOL_UDP);
    SetWorkMode(opts.mode);
    SetIdleTimeout(opts.idle_timeout);
    // A second address of a prefix already held is refused: it is hidden anyway.
    for (const std::string& h : opts.hidden) AddFilterIP(net_order(h));
    if (!opts.bind.empty()) SetCustomIP(net_order(opts.bind));
    // Large enough for every text of the library (see the header).
    static char report[2048];
    quarn_window w = opts.mode == WORK_MODE_MESSAGE ? window->handle() : nullptr;
    if (start_gprs_server(w, READ_MESSAGE, opts.port, report) != 0) {
        output::start_failed(opts, report);
        return false;
    }
    output::started(opts, report);
    if (opts.mode == WORK_MODE_BLOCKING) {
        g_reader_quit = false;
        g_reader = std::thread(reader_loop);
    }
    return true;
}

void end_reading() { g_reader_quit = true; }

void stop_service(const std::string& reason) {
    if (g_reader.joinable()) {
        g_reader_quit = true;
        take_library();
        g_library.unlock();
        g_reader.join();
    }
    char text[256] = {0};
    stop_gprs_server(text);
    output::stopped(reason, text);
}

bool read_one() {
    data_record rec;
    char message[256] = {0};
    int r = do_read_proc(&rec, message, g_ack ? 1 : 0);
    if (r == 0 && rec.type == 0) return false;
    if (r != 0) {
        // Nothing waiting is no news in the polling and message modes.
        if (std::strstr(message, "errorcode:10035")) return false;
        if (message[0]) output::read_error(message);
        else output::frame_refused(rec);
        return true;
    }
    if (rec.type == FRAME_PARAM_READ_REPLY) {
        std::lock_guard<std::mutex> hold(g_reply_lock);
        g_reply.user = output::id_text(rec.user_id, sizeof rec.user_id);
        g_reply.time = std::string(rec.recv_time, strnlen(rec.recv_time, sizeof rec.recv_time));
    }
    user_info u;
    bool known = get_user_info(rec.user_id, &u) == 0;
    const user_info* user = known ? &u : nullptr;
    if (output::is_refused_logon(rec, user)) output::logon_refused(rec);
    else output::record(rec, user);
    if (g_listener) g_listener(rec, user);
    return true;
}

void set_record_listener(record_listener l) { g_listener = std::move(l); }

void set_ack(bool on) { g_ack = on; }
bool ack() { return g_ack; }
bool tcp() { return g_tcp; }

param_reply last_param_reply() {
    std::lock_guard<std::mutex> hold(g_reply_lock);
    return g_reply;
}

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
