// The TCP service's start and stop, a restart on the same port, a port that
// another program holds, a start while running, and reads that pass over
// frames of gone connections.
#include "host_window.h"
#include "loopback.h"
#include "tcp_fixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

using StartStop = TcpService;

constexpr std::uint32_t MESSAGE_ID = 0x0402;

void QUARN_CALL keep_data(user_info*, data_record*, std::int32_t) {}

bool wait_messages(host_window& window, int n) {
    std::uint32_t m = 0;
    std::uintptr_t w = 0;
    std::intptr_t l = 0;
    for (int i = 0; i < n; ++i)
        if (!window.wait_message(&m, &w, &l, 3000)) return false;
    return true;
}

TEST_F(StartStop, AStopAtOnceAndAStartAfterItServeAgain) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        start(WORK_MODE_BLOCKING);
        ASSERT_EQ(stop_gprs_server(nullptr), 0);
    }
    start(WORK_MODE_BLOCKING);
    tcp_terminal t(port);
    log_on(t, "AGAIN");
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    EXPECT_TRUE(t.closed_by_peer()) << "the stop closes the connections";
    tcp_terminal late(port);
    EXPECT_FALSE(late.connected()) << "the listening socket is closed";
}

// The transport is the start's: a SelectProtocol while the service runs
// changes nothing until the next start. (Reads that followed the setting
// received on the listening socket and failed with 10057.)
TEST_F(StartStop, AProtocolChosenWhileRunningTakesEffectAtTheNextStart) {
    start(WORK_MODE_NONBLOCKING);  // a UDP read of the listener fails, never waits
    ASSERT_EQ(SelectProtocol(PROTOCOL_UDP), PROTOCOL_UDP);
    tcp_terminal t(port);
    log_on(t, "KEEP");  // read and answered over TCP
    t.send(tcp_data_frame("KEEP", {1, 2, 3}));
    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    EXPECT_EQ(rec.data_len, 3);
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    EXPECT_TRUE(t.closed_by_peer()) << "the TCP layer was stopped";

    port = free_udp_port();
    SetWorkMode(WORK_MODE_BLOCKING);
    char text[1024] = {};
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0) << text;
    udp_terminal u;
    u.send_to(port, logon_frame("NEXT", 1, 1));
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, FRAME_LOGON) << "the next start serves UDP";
    bytes answer;
    ASSERT_TRUE(u.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x81, "NEXT"));
}

// The stop closes the connections first, so they wait out TIME_WAIT on the
// centre's side, holding the port: a restart on it binds all the same.
TEST_F(StartStop, ARestartOnTheSamePortWithTerminalsConnectedBindsAtOnce) {
    start(WORK_MODE_BLOCKING);
    constexpr int TERMINALS = 5;
    std::vector<std::unique_ptr<tcp_terminal>> terminals;
    for (int i = 0; i < TERMINALS; ++i) {
        terminals.push_back(std::make_unique<tcp_terminal>(port));
        log_on(*terminals.back(), "R" + std::to_string(i));
    }
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    for (auto& t : terminals) {
        EXPECT_TRUE(t->closed_by_peer());
        t->close();
    }

    char text[512] = {};
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0) << text;
    tcp_terminal again(port);
    log_on(again, "AFTER");
}

TEST_F(StartStop, APortThatAnotherProgramListensOnFailsWithAddressInUse) {
    SelectProtocol(PROTOCOL_TCP);
    SetWorkMode(WORK_MODE_BLOCKING);
    SetCustomIP(loopback_net());
    port = free_tcp_port();
    plat::net_startup();
    plat::socket_t other = plat::sock_tcp();
    ASSERT_TRUE(plat::sock_bind(other, loopback(port)));
    ASSERT_TRUE(plat::sock_listen(other, 5));

    char text[512];
    EXPECT_EQ(start_gprs_server(nullptr, 0, port, text), -1);
    EXPECT_STREQ(text, "\r\nError:Bind Server Failed: 10048\r\n");
    EXPECT_EQ(stop_gprs_server(nullptr), -1) << "not running";

    plat::sock_close(other);
    plat::net_cleanup();
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0) << text;
    tcp_terminal t(port);
    log_on(t, "FREED");
}

TEST_F(StartStop, AStartWhileRunningLeavesTheServiceAsItIs) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal t(port);
    log_on(t, "RUNNING");
    char text[64] = "untouched";
    EXPECT_EQ(start_gprs_server(nullptr, 0, free_tcp_port(), text), -1);
    EXPECT_STREQ(text, "untouched");
    // The same connection is still served, and the same port still listens.
    t.send(tcp_data_frame("RUNNING", {0x42}));
    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    tcp_terminal second(port);
    log_on(second, "SECOND");
    EXPECT_EQ(get_online_user_amount(), 2) << "the table was not reset";
}

TEST_F(StartStop, AStopReleasesQueuedFramesAndTheNextStartQueuesAnew) {
    host_window window;
    start(WORK_MODE_MESSAGE, window.handle(), MESSAGE_ID);
    SetRecvdataCALLBACK(keep_data);
    {
        tcp_terminal t(port);
        for (int i = 0; i < 3; ++i) t.send(tcp_data_frame("OLD", {0x01}));
        ASSERT_TRUE(wait_messages(window, 3));
        ASSERT_EQ(stop_gprs_server(nullptr), 0);
    }
    start(WORK_MODE_MESSAGE, window.handle(), MESSAGE_ID);
    data_record rec;
    EXPECT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, 0) << "nothing left from before the stop";
    tcp_terminal t(port);
    log_on(t, "NEW");  // (a connection speaks only once it has logged on)
    t.send(tcp_data_frame("NEW", {0x02}));
    ASSERT_TRUE(wait_messages(window, 2));  // the logon's and the data's
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    EXPECT_STREQ(rec.user_id, "NEW");
}

class GoneFrames : public TcpService {
protected:
    // Queues frames whose connections are gone before the read takes them.
    void queue_orphan_frames(host_window& window, int count) {
        for (int i = 0; i < count; ++i) {
            tcp_terminal t(port);
            t.send(tcp_data_frame("ORPHAN", {0x01}));
            ASSERT_TRUE(wait_messages(window, 1));
            t.close();
        }
        // The workers free the slots; no logout (never logged on), no message.
        std::uint32_t m = 0;
        std::uintptr_t w = 0;
        std::intptr_t l = 0;
        EXPECT_FALSE(window.wait_message(&m, &w, &l, 300));
    }

    // One read on a thread of its own: whether it came back by itself
    // within 5 s (else a cancel ends it), its result and record.
    struct one_read {
        bool returned_alone;
        std::int32_t result;
        data_record rec;
    };
    static one_read read_once() {
        one_read r{};
        std::atomic<bool> done{false};
        std::thread reader([&] {
            r.result = do_read_proc(&r.rec, nullptr, 0);
            done = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r.returned_alone = done;
        while (!done) {
            cancel_read_block();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reader.join();
        return r;
    }
};

// However many frames of closed connections wait, one read passes over all
// of them: it returns the next live frame, or nothing when none is left,
// in every work mode (the non-blocking one never waits for a frame).
TEST_F(GoneFrames, OneReadSkipsThemAllInEveryWorkMode) {
    constexpr int ORPHANS = 12;
    for (std::int32_t mode : {WORK_MODE_BLOCKING, WORK_MODE_NONBLOCKING, WORK_MODE_MESSAGE}) {
        SCOPED_TRACE(mode);
        host_window window;
        start(WORK_MODE_MESSAGE, window.handle(), MESSAGE_ID);
        SetRecvdataCALLBACK(keep_data);
        // (A connection speaks only once it has logged on: this one does
        // so before the orphans queue.)
        tcp_terminal t(port);
        log_on(t, "NEXT");
        ASSERT_TRUE(wait_messages(window, 1));
        queue_orphan_frames(window, ORPHANS);
        t.send(tcp_data_frame("NEXT", {0x02}));
        ASSERT_TRUE(wait_messages(window, 1));
        SetWorkMode(mode);  // the layer reads it at every call

        one_read first = read_once();
        EXPECT_TRUE(first.returned_alone);
        EXPECT_EQ(first.result, 0);
        EXPECT_EQ(first.rec.type, FRAME_DATA);
        EXPECT_STREQ(first.rec.user_id, "NEXT");

        SetWorkMode(WORK_MODE_MESSAGE);
        queue_orphan_frames(window, ORPHANS);
        SetWorkMode(mode);
        one_read empty = read_once();
        EXPECT_TRUE(empty.returned_alone) << "a read with only gone frames must not wait";
        EXPECT_EQ(empty.result, 0);
        EXPECT_EQ(empty.rec.type, 0);
        ASSERT_EQ(stop_gprs_server(nullptr), 0);
    }
}

}  // namespace
