// quarn-dsc's reads in the message work mode: a notification says that
// frames wait, and the service reads until none does. A host that reads one
// frame per notification leaves frames unread when notifications are lost
// (a message queue that was full refuses them); here the test takes the
// notifications of all frames but the last itself, as such a loss would.
// Mutation: service::drain reading one frame (read_one()) per notification
// leaves 20 of the 21 unread, and the count below fails.
#include "integration/tcp_terminal.h"
#include "tools/common/event_loop.h"
#include "tools/quarn-dsc/output.h"
#include "tools/quarn-dsc/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

using namespace testing_support;

namespace {

// Takes one of the window's read notifications; false when none waits.
bool take_notification(quarn_window w) {
#ifdef _WIN32
    MSG m;
    return PeekMessageA(&m, static_cast<HWND>(w), dsc::READ_MESSAGE, dsc::READ_MESSAGE,
                        PM_REMOVE) != 0;
#else
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    return get_window_message(w, &message, &wparam, &lparam, 0) == 1;
#endif
}

// Whether a notification waits, left in place.
bool notification_waits(quarn_window w) {
#ifdef _WIN32
    MSG m;
    return PeekMessageA(&m, static_cast<HWND>(w), dsc::READ_MESSAGE, dsc::READ_MESSAGE,
                        PM_NOREMOVE) != 0;
#else
    pollfd p{message_window_fd(w), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
#endif
}

template <class F>
bool within(int ms, F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(MessageReads, EveryWaitingFrameIsReadWhenNotificationsWereLost) {
    constexpr int FRAMES = 21;  // a logon and 20 data frames
    ev::loop loop;
    std::string err;
    ASSERT_TRUE(loop.ready(&err)) << err;
    output::printer out(true);
    dsc::service service(loop, out);
    int records = 0;
    service.on_record([&records](const data_record&, const user_info*,
                                 const output::param_values*) { ++records; });
    dsc::options opts;
    opts.tcp = true;
    opts.mode = WORK_MODE_MESSAGE;
    opts.port = free_tcp_port();
    opts.bind = "127.0.0.1";
    ASSERT_TRUE(service.start(opts));
    quarn_window w = service.window();
    ASSERT_NE(w, nullptr);

    tcp_terminal t(static_cast<std::uint16_t>(opts.port), 0);
    ASSERT_TRUE(t.connected());
    ASSERT_TRUE(t.send(logon_frame("LOST1", 0x7F000001u, 7000)));
    for (int i = 1; i < FRAMES; ++i)
        ASSERT_TRUE(t.send(tcp_data_frame("LOST1", {static_cast<std::uint8_t>(i)})));
    int taken = 0;
    ASSERT_TRUE(within(5000,
                       [&] {
                           while (taken < FRAMES - 1 && take_notification(w)) ++taken;
                           return taken == FRAMES - 1;
                       }))
        << "notifications taken: " << taken;
    ASSERT_TRUE(within(5000, [&] { return notification_waits(w); }));

    // One notification left for 21 frames.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    loop.every(5, [&] {
        if (records >= FRAMES || std::chrono::steady_clock::now() > end) loop.stop();
    });
    loop.run();
    service.stop("test");
    EXPECT_EQ(records, FRAMES);
}
