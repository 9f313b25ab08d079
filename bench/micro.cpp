// Micro-benchmarks of the functions every received frame goes through.
// Run: build/linux/quarn_micro (scripts/bench runs it after the table).
#include "frames/frame_codec.h"
#include "params/param_store.h"
#include "quarn_dll.h"
#include "tcp/conn_slots.h"
#include "tcp/reassembly.h"
#include "users/user_table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// A frame of length bytes, 0x55 between its header and its end byte.
bytes frame(std::uint16_t length, std::uint8_t type, const char* id) {
    bytes f(length, 0x55);
    frames::write_header(f.data(), type, length, id);
    frames::close_frame(f.data(), length);
    return f;
}

void check_frame_udp(benchmark::State& state) {
    bytes f = frame(frames::CMD_FRAME_LEN, FRAME_DATA, "13900000001");
    // The check is given the padded buffer's size, not the frame's own length.
    f.resize(frames::READ_BUFFER_LEN, 0x55);
    char id[12];
    std::uint32_t length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            frames::check_frame(f.data(), f.size(), id, &length, frames::transport::udp));
        // Keeps the writes to id and length from being dropped as unused.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(check_frame_udp);

void check_frame_tcp(benchmark::State& state) {
    bytes f = frame(80, FRAME_DATA, "13900000001");
    f.resize(frames::READ_BUFFER_LEN, 0);
    char id[12];
    std::uint32_t length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            frames::check_frame(f.data(), f.size(), id, &length, frames::transport::tcp));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(check_frame_tcp);

// Cuts every frame from a receive buffer holding range(0) frames of 80
// bytes (one segment's worth), as a worker does after one receive.
void extract_frames(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bytes one = frame(80, FRAME_DATA, "13900000001");
    bytes held;
    for (int i = 0; i < count; ++i) held.insert(held.end(), one.begin(), one.end());
    // Room for 35 frames of 80 bytes. The larger Arg below, 34, copies 34 * 80 = 2720 bytes; an
    // Arg above 35 would write past the end.
    std::uint8_t buf[2800];
    for (auto _ : state) {
        // Cutting uses the frames up, so each pass starts from a fresh copy, and the copy's time
        // is part of the figure.
        std::memcpy(buf, held.data(), held.size());
        // Passed by pointer, so that each cut can update it for the next. The loop owns the nodes
        // it gets, and freeing them is timed too.
        std::uint16_t len = static_cast<std::uint16_t>(held.size());
        while (tcp::frame_node* n = tcp::extract_frame(buf, &len)) delete n;
    }
    // Counts frames, not passes: with Arg 34, one pass adds 34 items.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(extract_frames)->Arg(1)->Arg(34);

// Junk ahead of a frame: every byte up to the frame start is passed over.
void extract_after_junk(benchmark::State& state) {
    // With the frame behind it this makes 1000 + 80 = 1080 bytes, which fits buf.
    bytes held(1000, 0x20);
    const bytes one = frame(80, FRAME_DATA, "13900000001");
    held.insert(held.end(), one.begin(), one.end());
    std::uint8_t buf[2800];
    for (auto _ : state) {
        std::memcpy(buf, held.data(), held.size());
        std::uint16_t len = static_cast<std::uint16_t>(held.size());
        while (tcp::frame_node* n = tcp::extract_frame(buf, &len)) delete n;
    }
}
BENCHMARK(extract_after_junk);

// 500 users online; the one looked up is the last (or none).
void fill_users() {
    // The user table outlives a benchmark, and the library may call one function several times to
    // settle its iteration count, so each fill starts from empty.
    DeleteAllUser();
    for (int i = 0; i < 500; ++i) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "139%08d", i);
        AddOneUser(&u);
    }
}

void find_online_user_last(benchmark::State& state) {
    fill_users();
    for (auto _ : state) benchmark::DoNotOptimize(users::find_online("13900000499"));
    // Leaves no users behind for the benchmarks that run later.
    DeleteAllUser();
}
BENCHMARK(find_online_user_last);

// The ids filled in stop at 13900000499, so this lookup matches no user.
void find_online_user_missing(benchmark::State& state) {
    fill_users();
    for (auto _ : state) benchmark::DoNotOptimize(users::find_online("13900009999"));
    DeleteAllUser();
}
BENCHMARK(find_online_user_missing);

// The slot table with 500 bound connections.
struct bound_slots {
    bound_slots() {
        // table is already allocated here: its default initializer runs before the constructor's
        // body, though it is declared below.
        tcp::clear_slots(*table);
        for (int i = 0; i < tcp::SLOT_COUNT; ++i) {
            char id[12];
            std::snprintf(id, sizeof id, "139%08d", i);
            tcp::slot_set_id(&table->slot[i], id);
            // Made-up numbers, with no socket opened: slot 499 gets 1499, the value
            // find_slot_by_sock_last looks up.
            table->slot[i].sock.store(static_cast<plat::socket_t>(1000) + i);
        }
    }
    std::unique_ptr<tcp::slot_table> table = std::make_unique<tcp::slot_table>();
};

void find_slot_by_id_last(benchmark::State& state) {
    bound_slots slots;
    for (auto _ : state)
        benchmark::DoNotOptimize(tcp::find_slot_by_id(*slots.table, "13900000499"));
}
BENCHMARK(find_slot_by_id_last);

void find_slot_by_sock_last(benchmark::State& state) {
    bound_slots slots;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tcp::find_slot_by_sock(*slots.table, static_cast<plat::socket_t>(1499)));
}
BENCHMARK(find_slot_by_sock_last);

// A reply of 35 entries: texts and numbers in turn.
void reply_walk(benchmark::State& state) {
    bytes f = frame(frames::CMD_FRAME_LEN, FRAME_PARAM_READ_REPLY, "13900000001");
    // Drops the end byte, so that the entries start where it stood; a new one is written after the
    // last entry.
    f.pop_back();
    for (int i = 0; i < 35; ++i) {
        if (i % 2 == 0) {
            // The entry's second byte counts the whole entry, its first two bytes included: 2 + 20
            // = 22 here, 2 + 4 = 6 below.
            f.push_back(2);
            f.push_back(22);
            f.insert(f.end(), 20, 'a');
        } else {
            f.push_back(13);
            f.push_back(6);
            f.insert(f.end(), {1, 2, 3, 4});
        }
    }
    // The 1 is for the end byte pushed next: 15 + 18 * 22 + 17 * 6 = 513 bytes so far, so n is
    // 514.
    const std::uint32_t n = static_cast<std::uint32_t>(f.size() + 1);
    f.push_back(0);
    frames::close_frame(f.data(), static_cast<std::uint16_t>(n));
    // n was taken before this padding, so the walk is given the frame's length and not the
    // buffer's.
    f.resize(frames::READ_BUFFER_LEN, 0);
    for (auto _ : state) {
        params::walk_param_reply(f.data(), n, n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 35);
}
BENCHMARK(reply_walk);

}  // namespace

BENCHMARK_MAIN();
