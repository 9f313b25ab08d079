// quarn-dsc's own work per record, without the library: a record's line
// built (--json and readable), and the line kept and written to a file in
// batches as the log does (a flush per 64 lines: one turn of the loop at a
// high rate). The floor beside them: the same bytes copied into the buffer.
#include "tools/quarn-dsc/log_file.h"
#include "tools/quarn-dsc/record_view.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A data record as quarn-term's swarm sends them, from a known user.
struct sample {
    data_record rec{};
    user_info user{};
    sample() {
        std::memcpy(rec.user_id, "13900000123", 11);
        std::memcpy(rec.recv_time, "2026-12-25 10:00:00", 19);
        const char payload[] = "bench 123";
        std::memcpy(rec.data, payload, sizeof payload - 1);
        rec.data_len = sizeof payload - 1;
        rec.type = 0x09;
        user.addr = 0x7F000001;
        user.port = 40123;
    }
};

void record_line(benchmark::State& state, bool json) {
    const sample s;
    std::string line;
    for (auto _ : state) {
        line.clear();
        output::append_record(&line, s.rec, &s.user, nullptr, json);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetLabel(std::to_string(line.size()) + " bytes");
}

void BM_RecordLineJson(benchmark::State& state) { record_line(state, true); }
void BM_RecordLineReadable(benchmark::State& state) { record_line(state, false); }

void BM_LineCopyFloor(benchmark::State& state) {
    const sample s;
    std::string made;
    output::append_record(&made, s.rec, &s.user, nullptr, true);
    std::string line;
    for (auto _ : state) {
        line.clear();
        line.append(made);
        benchmark::DoNotOptimize(line.data());
    }
}

void BM_RecordToLogFile(benchmark::State& state) {
    const sample s;
    char path[] = "/tmp/quarn-dsc-micro-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    output::log_file log;
    std::string err, line;
    if (!log.open(path, {}, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    int kept = 0;
    for (auto _ : state) {
        line.clear();
        output::append_record(&line, s.rec, &s.user, nullptr, true);
        log.write(line);
        if (++kept == 64) {
            kept = 0;
            log.flush(&err);
            // The file stays small: the cost of a write, not of a growing file.
            if (truncate(path, 0) != 0) break;
        }
    }
    std::remove(path);
}

}  // namespace

BENCHMARK(BM_RecordLineJson);
BENCHMARK(BM_RecordLineReadable);
BENCHMARK(BM_LineCopyFloor);
BENCHMARK(BM_RecordToLogFile);
BENCHMARK_MAIN();
