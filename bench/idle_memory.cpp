// What the TCP service costs while nothing happens, and the process's
// resident size as connections and queued frames come.
#include "idle_memory.h"

#include "bench_util.h"
#include "quarn_dll.h"
#include "tcp/frame_queue.h"
#include "tcp/test_hooks.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr int SETTLE_MS = 1500;  // accepted, workers gone idle
constexpr int MEASURE_MS = 4000;

// Processor time of the whole process per second of wall time, in
// thousandths of a second.
double cpu_ms_per_second() {
    const double c0 = process_cpu();
    const double w0 = wall_seconds();
    usleep(MEASURE_MS * 1000);
    return (process_cpu() - c0) * 1000.0 / (wall_seconds() - w0);
}

}  // namespace

void idle_cost(std::vector<row>* rows) {
    const double nothing = cpu_ms_per_second();  // the process without a service
    double none = 0, idle500 = 0;
    {
        host svc(PROTOCOL_TCP, WORK_MODE_MESSAGE);
        if (!svc.ok) return;
        usleep(SETTLE_MS * 1000);
        none = cpu_ms_per_second();
        const std::vector<int> socks = tcp_connect_all(svc.port, 500);
        usleep(SETTLE_MS * 1000);
        idle500 = cpu_ms_per_second();
        close_all(socks);
    }
    // A share of one core: 1 ms per second is 0.1%.
    rows->push_back(
        {"idle, TCP service, 0 connections", "% of core", none / 10, 0, "< 0.005%", false});
    rows->push_back({"idle, TCP service, 500 idle connections", "% of core", idle500 / 10, 0,
                     "< 0.05%", false});
    rows->push_back(
        {"idle, the process without a service", "% of core", nothing / 10, 0, "", false});
}

void memory(std::vector<row>* rows) {
    const long before = resident_kib();
    long running = 0, connected = 0, full = 0;
    std::uint32_t queued = 0;
    {
        host svc(PROTOCOL_TCP, WORK_MODE_MESSAGE);
        if (!svc.ok) return;
        usleep(200000);
        running = resident_kib();
        const std::vector<int> socks = tcp_connect_all(svc.port, 500);
        usleep(500000);
        connected = resident_kib();
        // The host stops reading: eight frames of 1040 bytes per terminal
        // are more than the queue holds.
        for (std::size_t i = 0; i < socks.size(); ++i) {
            const bytes f = tcp_data_frame("M" + std::to_string(i), 1024);
            for (int k = 0; k < 8; ++k) send_all(socks[i], f.data(), f.size());
        }
        for (int waited = 0; waited < 100; ++waited) {
            usleep(50000);
            tcp::layer_snapshot snap;
            tcp::take_layer_snapshot(&snap);
            const std::uint32_t now = snap.queue_charge;
            if (now == queued && now > tcp::QUEUE_BYTE_LIMIT) break;
            queued = now;
        }
        full = resident_kib();
        close_all(socks);
    }
    char what[96];
    rows->push_back({"memory, TCP service running", "KiB", static_cast<double>(running - before), 0,
                     "above the process without it", false});
    rows->push_back(
        {"memory, 500 connections", "KiB", static_cast<double>(connected - before), 0, "", false});
    std::snprintf(what, sizeof what, "memory, queue at its bound (%u frames)",
                  queued / tcp::NODE_CHARGE);
    rows->push_back({what, "KiB", static_cast<double>(full - before), 0, "", false});
}

}  // namespace bench
