// Posting to a host's window on Windows: a message-only window and its queue.
#include "platform/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(Notify, PostedMessagesReachAMessageOnlyWindowInOrder) {
    HWND w = CreateWindowExA(0, "STATIC", "quarn-test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(plat::post_message(w, WM_APP + 1, 10 + i, 20 + i));
    ASSERT_EQ(plat::post_messages(w, WM_APP + 2, 5, 6, 2), 2);
    for (int i = 0; i < 3; ++i) {
        MSG m;
        ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
        EXPECT_EQ(m.wParam, static_cast<WPARAM>(10 + i));
        EXPECT_EQ(m.lParam, static_cast<LPARAM>(20 + i));
    }
    for (int i = 0; i < 2; ++i) {  // one message for each of the count
        MSG m;
        ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 2));
        EXPECT_EQ(m.wParam, static_cast<WPARAM>(5));
        EXPECT_EQ(m.lParam, static_cast<LPARAM>(6));
    }
    MSG none;
    EXPECT_FALSE(PeekMessageA(&none, w, 0, 0, PM_REMOVE));
    DestroyWindow(w);
    // A window that is gone refuses the post.
    EXPECT_FALSE(plat::post_message(w, WM_APP + 1, 0, 0));
    EXPECT_EQ(plat::post_messages(w, WM_APP + 1, 0, 0, 2), 0);
}

}  // namespace
