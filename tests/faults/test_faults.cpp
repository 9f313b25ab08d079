// The shipped library with its system calls failing by a plan (the fault
// injector, fault_control.h), against terminals on 127.0.0.1 whose own
// calls go to the system: interrupted calls are made again everywhere; the
// faults that reach the host are reported as specified and lose nothing
// else; and a plan replays from its seed.
#include "fault_control.h"
#include "host_window.h"
#include "tcp_fixture.h"
#include "time_scale.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testing_support;
using clock_type = std::chrono::steady_clock;

void set_plan(const std::string& plan) {
    char error[256] = "";
    ASSERT_EQ(quarn_fault_plan(plan.c_str(), error), 0) << plan << ": " << error;
}

faults::counts fault_counts() {
    faults::counts n;
    quarn_fault_counts(&n);
    return n;
}

std::uint64_t injected(faults::call c, faults::kind k) { return fault_counts().injected[c][k]; }

// The first of the library's calls named call fails with fault.
void fail_once(const char* call, const char* fault) {
    set_plan(std::string("calls=") + call + ",once=1,faults=" + fault);
}

// User U online at terminal t (added as a host adds one).
void add_user_at(const udp_terminal& t) {
    user_info u{};
    std::strcpy(u.user_id, "U");
    u.addr = LOOPBACK;
    u.port = t.port();
    ASSERT_EQ(AddOneUser(&u), 0);
}

// Every case leaves the injector without a plan.
class Faults : public TcpService {
protected:
    void TearDown() override {
        set_plan("");
        TcpService::TearDown();
    }

    void start_udp(std::int32_t mode) {
        port = free_udp_port();
        SetCustomIP(loopback_net());
        SetWorkMode(mode);
        char text[1024] = {};
        ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0) << text;
    }
};

bytes centre_frame(bytes f) {  // a data frame as the centre sends it
    f[1] = 0x89;
    return f;
}

// Each call the library makes that a signal can interrupt fails with EINTR
// every other time. Caught by removing the retry from any one of them: a
// worker's recv (its connection closed as reset), the host's recvfrom (the
// read fails with 10004), send or sendto (the send fails), accept4 (the
// accept thread ends: the late terminal is refused), epoll_wait (the
// worker's wait fails and closes its connections), the message window's
// poll (get_window_message fails), and the blocking read's poll: each wait
// it loses costs the read a pause of 100 ms, which the last check sees.
TEST_F(Faults, InterruptedCallsAreMadeAgain) {
    set_plan("every=2,faults=eintr");

    // TCP in the message mode: logons, data both ways, a late connection.
    host_window window;
    start(WORK_MODE_MESSAGE, window.handle(), 0x0401);
    constexpr int TERMINALS = 8, FRAMES = 10;
    std::vector<std::unique_ptr<tcp_terminal>> terminals;
    for (int i = 0; i < TERMINALS; ++i) {
        terminals.push_back(std::make_unique<tcp_terminal>(port));
        log_on(*terminals.back(), "E" + std::to_string(i));
    }
    for (int f = 0; f < FRAMES; ++f)
        for (int i = 0; i < TERMINALS; ++i)
            ASSERT_TRUE(terminals[i]->send(
                tcp_data_frame("E" + std::to_string(i), {static_cast<std::uint8_t>(f)})));
    // One read per message; the logons' messages, read by polling above,
    // find nothing.
    int next[TERMINALS] = {};
    for (int got = 0; got < TERMINALS * FRAMES;) {
        std::uint32_t m;
        std::uintptr_t wp;
        std::intptr_t lp;
        ASSERT_TRUE(window.wait_message(&m, &wp, &lp, 3000 * time_scale()))
            << "frames read: " << got;
        data_record rec;
        ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        if (rec.type == 0) continue;
        ASSERT_EQ(rec.type, FRAME_DATA) << rec.user_id;
        const int i = std::atoi(rec.user_id + 1);
        ASSERT_EQ(rec.data_len, 1u);
        EXPECT_EQ(rec.data[0], next[i]++) << rec.user_id << ": in order, once";
        ++got;
    }
    for (int i = 0; i < TERMINALS; ++i) {
        const std::string id = "E" + std::to_string(i);
        ASSERT_EQ(do_send_user_data(id.c_str(), "down", 4, 0), 0) << id;
        bytes got;
        ASSERT_TRUE(terminals[i]->receive(&got, 20)) << id;
        EXPECT_EQ(got, centre_frame(tcp_data_frame(id, {'d', 'o', 'w', 'n'})));
    }
    EXPECT_TRUE(no_frame_for(300)) << "no connection was closed";
    tcp_terminal late(port);
    log_on(late, "LATE");
    stop_gprs_server(nullptr);

    // UDP in the blocking mode: datagrams waiting, each read and answered.
    SelectProtocol(PROTOCOL_UDP);
    start_udp(WORK_MODE_BLOCKING);
    udp_terminal t;
    constexpr int DATAGRAMS = 60;
    for (int n = 0; n < DATAGRAMS; ++n)
        t.send_to(port, logon_frame("U" + std::to_string(n), 0x0A000001u, 7000));
    const std::uint64_t polls_before = fault_counts().injected[faults::POLL][faults::EINTR_F];
    const auto began = clock_type::now();
    for (int n = 0; n < DATAGRAMS; ++n) {
        data_record rec;
        char text[128] = "";
        ASSERT_EQ(do_read_proc(&rec, text, 0), 0) << text;
        ASSERT_EQ(rec.type, FRAME_LOGON);
        EXPECT_STREQ(rec.user_id, ("U" + std::to_string(n)).c_str());
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - began);
    const std::uint64_t interrupted =
        fault_counts().injected[faults::POLL][faults::EINTR_F] - polls_before;
    for (int n = 0; n < DATAGRAMS; ++n) {
        bytes answer;
        ASSERT_TRUE(t.receive(&answer)) << n;
        EXPECT_EQ(answer, header_frame(0x81, "U" + std::to_string(n)));
    }
    // A lost wait would cost 100 ms each: half of that for all is far more
    // than 60 reads of waiting datagrams take on any machine.
    ASSERT_GE(interrupted, 10u);
    EXPECT_LT(took.count(), static_cast<long long>(interrupted) * 50)
        << interrupted << " waits interrupted";

    // Every call was interrupted somewhere above.
    const faults::counts n = fault_counts();
    for (faults::call c : {faults::RECV, faults::RECVFROM, faults::SEND, faults::SENDTO,
                           faults::ACCEPT, faults::POLL, faults::EPOLL_WAIT})
        EXPECT_GT(n.injected[c][faults::EINTR_F], 0u) << "call " << c;
}

// A failed receive over UDP fails the read with its number in the text;
// the datagram stays and the next read takes it, in both modes a host
// reads without a window. Caught by a read that returns 0 on a failed
// receive, or one that loses the datagram.
TEST_F(Faults, AFailedUdpReceiveIsReportedAndTheDatagramStays) {
    const struct {
        const char* fault;
        const char* text;
    } cases[] = {{"eagain", "Error occurred during read,errorcode:10035\r\n"},
                 {"econnreset", "Error occurred during read,errorcode:10054\r\n"},
                 {"enobufs", "Error occurred during read,errorcode:10055\r\n"}};
    for (std::int32_t mode : {WORK_MODE_BLOCKING, WORK_MODE_NONBLOCKING}) {
        start_udp(mode);
        udp_terminal t;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.fault) +
                         (mode == WORK_MODE_BLOCKING ? ", blocking" : ", polling"));
            t.send_to(port, header_frame(0x04, "KEPT"));  // waiting once sendto returns
            fail_once("recvfrom", c.fault);
            data_record rec;
            char text[128] = "";
            EXPECT_EQ(do_read_proc(&rec, text, 0), -1);
            EXPECT_STREQ(text, c.text);
            EXPECT_EQ(rec.type, 0);
            std::memset(text, 0, sizeof text);
            EXPECT_EQ(do_read_proc(&rec, text, 0), 0) << text;
            EXPECT_EQ(rec.type, FRAME_INVALID_CMD);
            EXPECT_STREQ(rec.user_id, "KEPT");
            set_plan("");
        }
        stop_gprs_server(nullptr);
    }
}

// A receive that fails on one connection closes that connection as if its
// terminal had: one logout for its user; another connection loses nothing.
// Caught by a worker that drops the connection without its logout, or one
// that closes more than the failed connection.
TEST_F(Faults, AFailedTcpReceiveClosesThatConnectionOnly) {
    const struct {
        const char* fault;
        faults::kind kind;
    } cases[] = {{"econnreset", faults::ECONNRESET_F}, {"enobufs", faults::ENOBUFS_F}};
    for (const auto& c : cases) {
        const char* fault = c.fault;
        SCOPED_TRACE(fault);
        start(WORK_MODE_NONBLOCKING);
        tcp_terminal failing(port), other(port);
        log_on(failing, "FAILING");
        log_on(other, "OTHER");
        fail_once("recv", fault);
        ASSERT_TRUE(failing.send(tcp_data_frame("FAILING", {1})));
        data_record rec;
        ASSERT_EQ(read_next(&rec), 0);
        EXPECT_EQ(rec.type, FRAME_LOGOUT);
        EXPECT_STREQ(rec.user_id, "FAILING");
        EXPECT_TRUE(failing.closed_by_peer());
        EXPECT_EQ(injected(faults::RECV, c.kind), 1u);
        for (std::uint8_t n = 0; n < 5; ++n) ASSERT_TRUE(other.send(tcp_data_frame("OTHER", {n})));
        for (std::uint8_t n = 0; n < 5; ++n) {
            ASSERT_EQ(read_next(&rec), 0);
            ASSERT_EQ(rec.type, FRAME_DATA);
            EXPECT_STREQ(rec.user_id, "OTHER");
            EXPECT_EQ(rec.data[0], n);
        }
        EXPECT_TRUE(no_frame_for(200));
        EXPECT_EQ(get_online_user_amount(), 1);
        set_plan("");
        stop_gprs_server(nullptr);
    }
}

// A send to a terminal: one cut short goes on with the rest; one that
// fails fails the host's call and keeps the connection; one that times out
// (EAGAIN under the send timeout) fails it and closes the connection as
// dead, with its logout. Caught by a send that drops the rest of a frame,
// one that reports a failed send as sent, or a dead connection kept.
TEST_F(Faults, TcpSendsCutShortFailedOrTimedOut) {
    const struct {
        const char* fault;
        faults::kind kind;
        std::int32_t result;
        bool arrives, closed;
    } cases[] = {{"short", faults::SHORT_F, 0, true, false},
                 {"econnreset", faults::ECONNRESET_F, -1, false, false},
                 {"enobufs", faults::ENOBUFS_F, -1, false, false},
                 {"eagain", faults::EAGAIN_F, -1, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        start(WORK_MODE_NONBLOCKING);
        tcp_terminal t(port);
        log_on(t, "T");
        fail_once("send", c.fault);
        const char payload[] = "a frame of some length";
        EXPECT_EQ(do_send_user_data("T", payload, sizeof payload - 1, 0), c.result);
        bytes got;
        const bytes frame =
            centre_frame(tcp_data_frame("T", bytes(payload, payload + sizeof payload - 1)));
        if (c.arrives) {
            ASSERT_TRUE(t.receive(&got, frame.size()));
            EXPECT_EQ(got, frame);
        }
        data_record rec;
        if (c.closed) {
            ASSERT_EQ(read_next(&rec), 0);
            EXPECT_EQ(rec.type, FRAME_LOGOUT);
            EXPECT_TRUE(t.closed_by_peer());
        } else {
            // The connection serves on: the next send arrives, alone.
            EXPECT_EQ(do_send_user_data("T", "next", 4, 0), 0);
            ASSERT_TRUE(t.receive(&got, 20));
            EXPECT_EQ(got, centre_frame(tcp_data_frame("T", {'n', 'e', 'x', 't'})));
            EXPECT_TRUE(t.quiet_for(50));
            EXPECT_TRUE(no_frame_for(100));
        }
        EXPECT_EQ(injected(faults::SEND, c.kind), 1u);
        set_plan("");
        stop_gprs_server(nullptr);
    }
}

// A datagram the system cannot send fails the host's send; the next one
// goes. Caught by a send that reports a failed sendto as sent.
TEST_F(Faults, AFailedUdpSendFailsTheHostsSend) {
    start_udp(WORK_MODE_NONBLOCKING);
    udp_terminal t;
    add_user_at(t);
    for (const char* fault : {"eagain", "enobufs"}) {
        SCOPED_TRACE(fault);
        fail_once("sendto", fault);
        EXPECT_EQ(do_send_user_data("U", "lost", 4, 0), -1);
        EXPECT_EQ(do_send_user_data("U", "sent", 4, 0), 0);
        bytes got;
        ASSERT_TRUE(t.receive(&got));
        EXPECT_EQ(got, centre_frame(udp_data_frame("U", {'s', 'e', 'n', 't'})));
        EXPECT_TRUE(t.quiet_for(50));
        set_plan("");
    }
}

// A connection that the accept could not take (out of descriptors or
// memory, or gone before it was taken) is taken at the next try: the
// terminal is served after the pause. Caught by an accept thread that ends
// on these failures.
TEST_F(Faults, AcceptShortagesOnlyDelayAConnection) {
    for (const char* fault : {"emfile", "enobufs", "econnaborted"}) {
        SCOPED_TRACE(fault);
        start(WORK_MODE_NONBLOCKING);
        fail_once("accept", fault);
        tcp_terminal first(port);
        log_on(first, "FIRST");
        tcp_terminal second(port);
        log_on(second, "SECOND");
        faults::counts n = fault_counts();
        std::uint64_t given = 0;
        for (std::uint64_t k : n.injected[faults::ACCEPT]) given += k;
        EXPECT_EQ(given, 1u);
        set_plan("");
        stop_gprs_server(nullptr);
    }
}

// A seed replays its plan: the same calls fail, the same way, and another
// seed fails others. Caught by decisions that depend on anything but the
// seed and the call's number.
TEST_F(Faults, APlanReplaysFromItsSeed) {
    start_udp(WORK_MODE_NONBLOCKING);
    udp_terminal t;
    add_user_at(t);
    auto pattern = [&](const std::string& plan) {
        set_plan(plan);
        std::string failed;
        for (int n = 0; n < 64; ++n) {
            failed += do_send_user_data("U", "x", 1, 0) == 0 ? '.' : 'x';
            bytes drained;
            while (t.receive(&drained, 0)) {
            }
        }
        return failed;
    };
    const std::string first = pattern("seed=5,share=30,calls=sendto,faults=eagain+enobufs");
    EXPECT_NE(first.find('x'), std::string::npos);
    EXPECT_NE(first.find('.'), std::string::npos);
    EXPECT_EQ(pattern("seed=5,share=30,calls=sendto,faults=eagain+enobufs"), first);
    EXPECT_NE(pattern("seed=6,share=30,calls=sendto,faults=eagain+enobufs"), first);

    char error[256] = "";
    EXPECT_EQ(quarn_fault_plan("every=0", error), -1);
    EXPECT_EQ(quarn_fault_plan("share=5,faults=teapot", error), -1);
    EXPECT_STREQ(error, "no fault 'teapot'");
}

}  // namespace
