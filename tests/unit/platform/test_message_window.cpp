// The Linux message window: order, the descriptor's readiness, timeouts,
// the bound of 10,000 messages, posts from several threads.
#include "platform/platform.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

bool fd_readable(void* w) {
    pollfd p{message_window_fd(w), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

class MessageWindow : public ::testing::Test {
protected:
    void SetUp() override {
        win = create_message_window();
        ASSERT_NE(win, nullptr);
    }
    void TearDown() override { destroy_message_window(win); }
    void* win = nullptr;
};

TEST_F(MessageWindow, MessagesComeOutInOrderWithTheirParameters) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(plat::post_message(win, 0x400u + i, 100u + i, -i));
    for (int i = 0; i < 5; ++i) {
        uint32_t msg = 0;
        uintptr_t wp = 0;
        intptr_t lp = 1;
        ASSERT_EQ(get_window_message(win, &msg, &wp, &lp, 0), 1);
        EXPECT_EQ(msg, 0x400u + i);
        EXPECT_EQ(wp, 100u + i);
        EXPECT_EQ(lp, -i);
    }
    uint32_t msg;
    EXPECT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 0);
}

TEST_F(MessageWindow, DescriptorIsReadableExactlyWhileAMessageWaits) {
    EXPECT_FALSE(fd_readable(win));
    ASSERT_TRUE(plat::post_message(win, 1, 0, 0));
    EXPECT_TRUE(fd_readable(win));
    ASSERT_TRUE(plat::post_message(win, 2, 0, 0));
    uint32_t msg;
    ASSERT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 1);
    EXPECT_TRUE(fd_readable(win));  // one still waits
    ASSERT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 1);
    EXPECT_FALSE(fd_readable(win));
}

TEST_F(MessageWindow, TimeoutsZeroLooksAPositiveOneWaitsMinusOneWaitsForAPost) {
    uint32_t msg = 0;
    EXPECT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get_window_message(win, &msg, nullptr, nullptr, 100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));

    std::thread poster([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        plat::post_message(win, 77, 0, 0);
    });
    EXPECT_EQ(get_window_message(win, &msg, nullptr, nullptr, -1), 1);
    EXPECT_EQ(msg, 77u);
    poster.join();
}

TEST_F(MessageWindow, HoldsTenThousandAndRefusesMore) {
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(plat::post_message(win, i, 0, 0)) << i;
    EXPECT_FALSE(plat::post_message(win, 10000, 0, 0));
    uint32_t msg;
    ASSERT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 1);
    EXPECT_EQ(msg, 0u);
    EXPECT_TRUE(plat::post_message(win, 10001, 0, 0));  // room for one again
    for (int i = 1; i < 10000; ++i) {
        ASSERT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 1);
        ASSERT_EQ(msg, static_cast<uint32_t>(i));
    }
    ASSERT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 1);
    EXPECT_EQ(msg, 10001u);
    EXPECT_FALSE(fd_readable(win));
}

TEST_F(MessageWindow, APostOfManyQueuesEachAndStopsAtTheBound) {
    ASSERT_TRUE(plat::post_message(win, 1, 0, 0));
    EXPECT_EQ(plat::post_messages(win, 2, 7, 8, 0), 0);
    // 9,998 more fit: the post of 10,000 queues that many and says so.
    EXPECT_EQ(plat::post_messages(win, 2, 7, 8, 10000), 9999);
    EXPECT_EQ(plat::post_messages(win, 3, 0, 0, 1), 0);
    uint32_t msg;
    uintptr_t wp;
    intptr_t lp;
    ASSERT_EQ(get_window_message(win, &msg, &wp, &lp, 0), 1);
    EXPECT_EQ(msg, 1u);
    for (int i = 0; i < 9999; ++i) {
        ASSERT_EQ(get_window_message(win, &msg, &wp, &lp, 0), 1) << i;
        ASSERT_EQ(msg, 2u);
        ASSERT_EQ(wp, 7u);
        ASSERT_EQ(lp, 8);
    }
    EXPECT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 0);
    EXPECT_FALSE(fd_readable(win));
}

// Messages alike in a row wait as one run, and a look takes a run into the
// readers' share at once: order, the bound (which counts the share) and the
// descriptor hold as for single messages. (A bound that forgot the share
// would take 10,000 more here; a drain at the end of each run instead of
// when all are taken would leave the descriptor dark while some wait.)
TEST_F(MessageWindow, RunsOfAlikeMessagesKeepOrderBoundAndDescriptor) {
    const struct {
        uint32_t msg;
        uintptr_t wp;
        int n;
    } runs[] = {{1, 0, 3}, {2, 0, 1}, {1, 0, 2}, {1, 9, 2}};
    for (const auto& r : runs) ASSERT_EQ(plat::post_messages(win, r.msg, r.wp, 0, r.n), r.n);
    uint32_t msg;
    uintptr_t wp;
    ASSERT_EQ(get_window_message(win, &msg, &wp, nullptr, 0), 1);  // the first run in the share
    ASSERT_EQ(msg, 1u);
    // 8 posted, 1 taken: 7 wait, 2 of them in the share.
    EXPECT_EQ(plat::post_messages(win, 1, 9, 0, 10000), 10000 - 7) << "the share counts";
    ASSERT_EQ(plat::post_messages(win, 3, 0, 0, 1), 0);
    constexpr std::size_t LEFT = 10000;  // the window full
    std::vector<std::pair<uint32_t, uintptr_t>> got;
    while (get_window_message(win, &msg, &wp, nullptr, 0) == 1) {
        got.emplace_back(msg, wp);
        if (got.size() < LEFT) {
            ASSERT_TRUE(fd_readable(win)) << got.size();
        }
    }
    ASSERT_EQ(got.size(), LEFT);
    const std::pair<uint32_t, uintptr_t> first[] = {{1, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 0}};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], first[i]) << i;
    for (std::size_t i = 5; i < got.size(); ++i)
        ASSERT_EQ(got[i], std::make_pair(1u, uintptr_t{9})) << i;
    EXPECT_FALSE(fd_readable(win));
}

TEST_F(MessageWindow, PostsFromSeveralThreadsKeepEachThreadsOrder) {
    constexpr int THREADS = 4, EACH = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t)
        posters.emplace_back([this, t] {
            for (int i = 0; i < EACH; ++i)
                while (!plat::post_message(win, static_cast<uint32_t>(t), i, 0))
                    std::this_thread::yield();
        });
    int next[THREADS] = {};
    for (int n = 0; n < THREADS * EACH; ++n) {
        uint32_t msg;
        uintptr_t seq;
        ASSERT_EQ(get_window_message(win, &msg, &seq, nullptr, 10000), 1) << n;
        ASSERT_LT(msg, static_cast<uint32_t>(THREADS));
        ASSERT_EQ(seq, static_cast<uintptr_t>(next[msg])) << "thread " << msg;
        ++next[msg];
    }
    for (auto& p : posters) p.join();
    uint32_t msg;
    EXPECT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 0);
}

TEST(MessageWindowHandles, NullAndDestroyedHandlesFailSafely) {
    uint32_t msg;
    EXPECT_EQ(get_window_message(nullptr, &msg, nullptr, nullptr, 0), -1);
    EXPECT_EQ(message_window_fd(nullptr), -1);
    EXPECT_FALSE(plat::post_message(nullptr, 1, 0, 0));
    EXPECT_EQ(plat::post_messages(nullptr, 1, 0, 0, 3), 0);
    destroy_message_window(nullptr);

    void* w = create_message_window();
    ASSERT_NE(w, nullptr);
    destroy_message_window(w);
    // A stale handle is refused in every call, never read: its memory is gone.
    EXPECT_FALSE(plat::post_message(w, 1, 0, 0));
    EXPECT_EQ(plat::post_messages(w, 1, 0, 0, 3), 0);
    EXPECT_EQ(message_window_fd(w), -1);
    EXPECT_EQ(get_window_message(w, &msg, nullptr, nullptr, 0), -1);
    EXPECT_EQ(get_window_message(w, &msg, nullptr, nullptr, 50), -1);
    destroy_message_window(w);  // a second destroy does nothing

    // A window taken from just before its destroy (a message still in it)
    // is refused after it too.
    void* taken = create_message_window();
    ASSERT_NE(taken, nullptr);
    ASSERT_TRUE(plat::post_message(taken, 5, 0, 0));
    ASSERT_EQ(get_window_message(taken, &msg, nullptr, nullptr, 0), 1);
    ASSERT_TRUE(plat::post_message(taken, 6, 0, 0));
    destroy_message_window(taken);
    EXPECT_EQ(get_window_message(taken, &msg, nullptr, nullptr, 0), -1);
}

}  // namespace
