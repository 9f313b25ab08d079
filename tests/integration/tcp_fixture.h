// A TCP service on 127.0.0.1 for one test. Every test leaves the library as
// loaded (see service_fixture.h).
#pragma once

#include "service_fixture.h"
#include "tcp_terminal.h"
#include "time_scale.h"

#include <chrono>
#include <thread>

namespace testing_support {

class TcpService : public ::testing::Test {
protected:
    void SetUp() override { restore_library_state(); }
    void TearDown() override { restore_library_state(); }

    void start(std::int32_t mode, quarn_window window = nullptr, std::uint32_t message = 0) {
        port = free_tcp_port();
        SelectProtocol(PROTOCOL_TCP);
        SetCustomIP(loopback_net());
        SetWorkMode(mode);
        char text[1024] = {};
        ASSERT_EQ(start_gprs_server(window, message, port, text), 0) << text;
    }

    // The next dispatched frame within timeout_ms (scaled, time_scale.h):
    // the read's result, with rec->type 0 when none came. Reads in the
    // blocking and message modes return at once on an empty queue, so this
    // polls.
    static std::int32_t read_next(data_record* rec, int timeout_ms = 3000) {
        return read_within(rec, timeout_ms * time_scale());
    }

    // True when no frame is dispatched for ms (not scaled: nothing must come).
    static bool no_frame_for(int ms = 300) {
        data_record rec;
        return read_within(&rec, ms) == 0 && rec.type == 0;
    }

    // Logs t on with id and reads the logon; the answer is consumed.
    void log_on(tcp_terminal& t, const std::string& id) {
        t.send(logon_frame(id, 0x0A000001u, 7000));
        data_record rec;
        ASSERT_EQ(read_next(&rec), 0);
        ASSERT_EQ(rec.type, FRAME_LOGON);
        ASSERT_STREQ(rec.user_id, id.c_str());
        bytes answer;
        ASSERT_TRUE(t.receive(&answer, 16));
        ASSERT_EQ(answer, header_frame(0x81, id));
    }

    std::uint16_t port = 0;

private:
    static std::int32_t read_within(data_record* rec, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const std::int32_t r = do_read_proc(rec, nullptr, 0);
            if (r != 0 || rec->type != 0 || std::chrono::steady_clock::now() > end) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

}  // namespace testing_support
