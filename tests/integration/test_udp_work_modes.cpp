// The three ways a host takes frames over UDP: a blocking loop that a
// cancel from another thread ends, polling, and the window notification.
#include "host_window.h"
#include "service_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace testing_support;

using WorkModes = UdpService;

// Checks when do_read_proc returns, and with what, in each of the three work modes. In blocking
// mode a second thread may sit in the read while the test cancels it or sends a datagram; in
// polling mode the read fails at once if nothing is there; in message mode one read follows each
// window notification. A result of 0 does not by itself mean a frame: a cancelled read also
// returns 0, and only a record type of 0 tells the two apart.
TEST_F(WorkModes, BlockingReadEndsOnCancelFromAnotherThread) {
    start(WORK_MODE_BLOCKING);
    // 99 is not a result the read gives here, so finding it unchanged means the read has not
    // returned.
    std::atomic<int> result{99};
    data_record rec;
    std::thread reader([&] { result = do_read_proc(&rec, nullptr, 0); });
    // Gives the reader time to enter its wait, because a cancel that comes before the wait is not
    // remembered, as the next test shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.load(), 99);  // still waiting
    cancel_read_block();
    // The record belongs to the reader thread until this join; it may be looked at only
    // afterwards.
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(rec.type, 0);
    EXPECT_EQ(rec.user_id[0], 0);
}

// A cancel ends only a read that is already waiting. Were it kept for later, the read started here
// would return at once with an empty record.
TEST_F(WorkModes, CancelWithNoReadWaitingDoesNotEndTheNextRead) {
    start(WORK_MODE_BLOCKING);
    cancel_read_block();
    std::atomic<int> result{99};
    data_record rec;
    std::thread reader([&] { result = do_read_proc(&rec, nullptr, 0); });
    // Longer than one wait slice: the read must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(result.load(), 99);
    udp_terminal t;
    t.send_to(port, header_frame(0x04, "LATE"));
    reader.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(rec.type, FRAME_INVALID_CMD);
    EXPECT_STREQ(rec.user_id, "LATE");
}

// An empty datagram is legal in UDP and must not keep the frame behind it from being read.
TEST_F(WorkModes, BlockingReadSkipsAnEmptyDatagram) {
    start(WORK_MODE_BLOCKING);
    udp_terminal t;
    t.send_to(port, bytes{});
    t.send_to(port, header_frame(0x04, "AFTER"));
    data_record rec;
    std::int32_t r = do_read_proc(&rec, nullptr, 0);
    if (r == 0 && rec.type == 0) r = do_read_proc(&rec, nullptr, 0);  // may see it as 0 bytes
    EXPECT_EQ(r, 0);
    EXPECT_EQ(rec.type, FRAME_INVALID_CMD);
    EXPECT_STREQ(rec.user_id, "AFTER");
}

TEST_F(WorkModes, PollingReadSaysWouldBlockWhenNothingWaits) {
    start(WORK_MODE_NONBLOCKING);
    data_record rec;
    char text[128];
    EXPECT_EQ(do_read_proc(&rec, text, 0), -1);
    // 10035 is the Winsock code for an operation that would block.
    EXPECT_STREQ(text, "Error occurred during read,errorcode:10035\r\n");
    EXPECT_EQ(rec.type, 0);

    udp_terminal t;
    t.send_to(port, logon_frame("POLL", 1, 1));
    // The datagram is on its way over loopback; poll until it is there.
    std::int32_t r = -1;
    // Gives up after 500 tries with 2 ms between them, about a second, so a lost datagram fails
    // the test instead of hanging it.
    for (int i = 0; i < 500 && r != 0; ++i) {
        r = do_read_proc(&rec, text, 0);
        if (r != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(rec.type, FRAME_LOGON);
    bytes answer;
    ASSERT_TRUE(t.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x81, "POLL"));
}

TEST_F(WorkModes, MessageModeNotifiesOncePerReadiness) {
    host_window win;
    ASSERT_NE(win.handle(), nullptr);
    const std::uint32_t MSG_ID = 0x0401;  // WM_USER + 1
    start(WORK_MODE_MESSAGE, win.handle(), MSG_ID);

    udp_terminal t;
    t.send_to(port, logon_frame("MSG", 1, 1));
    t.send_to(port, udp_data_frame("MSG", {1, 2}));
    const std::uint8_t expected[] = {FRAME_LOGON, FRAME_DATA};
    // One read for each notification: the second datagram is announced separately even if both had
    // arrived before the first read.
    for (std::uint8_t type : expected) {
        std::uint32_t msg = 0;
        std::uintptr_t wp = 0;
        std::intptr_t lp = 0;
        ASSERT_TRUE(win.wait_message(&msg, &wp, &lp, 5000));
        EXPECT_EQ(msg, MSG_ID);
        EXPECT_EQ(lp & 0xFFFF, 1);  // FD_READ
        data_record rec;
        ASSERT_EQ(do_read_proc(&rec, nullptr, 1), 0);
        EXPECT_EQ(rec.type, type);
    }
    // The answers come in the order of the reads, 0x81 for the logon and then 0x85 for the data.
    bytes answer;
    ASSERT_TRUE(t.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x81, "MSG"));
    ASSERT_TRUE(t.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x85, "MSG"));

    // Nothing waits: no further notification, and a read would block.
    std::uint32_t msg;
    std::uintptr_t wp;
    std::intptr_t lp;
    EXPECT_FALSE(win.wait_message(&msg, &wp, &lp, 200));
    data_record rec;
    char text[128];
    EXPECT_EQ(do_read_proc(&rec, text, 0), -1);
    EXPECT_STREQ(text, "Error occurred during read,errorcode:10035\r\n");

    // After the stop no notification comes.
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    t.send_to(port, header_frame(0x04, "MSG"));
    EXPECT_FALSE(win.wait_message(&msg, &wp, &lp, 200));
}

}  // namespace
