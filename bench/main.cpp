// The library's figures beside plain-socket baselines measured in the same
// run. Run: scripts/bench (or build/linux/quarn_bench [part...], with
// parts udp, tcp, latency, idle, memory, and senders, which is run only
// when named).
#include "bench_util.h"
#include "idle_memory.h"
#include "latency.h"
#include "tcp_throughput.h"
#include "udp_drain.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    // 500 connections and their peers in one process.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    auto wanted = [&](const char* part) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], part) == 0) return true;
        return false;
    };
    std::vector<bench::row> rows;
    // quarn_bench profile N: the library's TCP run alone at N connections.
    if (argc == 3 && std::strcmp(argv[1], "profile") == 0) {
        bench::tcp_library_only(&rows, std::atoi(argv[2]));
        bench::print_table(rows);
        return 0;
    }
    // Memory first, while the process is still small.
    if (wanted("memory")) bench::memory(&rows);
    if (wanted("udp")) bench::udp_drain(&rows);
    if (wanted("tcp")) bench::tcp_throughput(&rows);
    // Only when named: how many sender threads the TCP rows need.
    if (argc >= 2 && wanted("senders")) bench::tcp_senders(&rows);
    if (wanted("latency")) bench::latency(&rows);
    if (wanted("idle")) bench::idle_cost(&rows);
    std::printf("%ld processor cores online\n", sysconf(_SC_NPROCESSORS_ONLN));
    bench::print_table(rows);
    return 0;
}
