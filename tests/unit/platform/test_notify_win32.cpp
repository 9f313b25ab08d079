// Posting to a host's window on Windows: a message-only window and its queue.
#include "platform/platform.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(Notify, PostedMessagesReachAMessageOnlyWindowInOrder) {
    HWND w = CreateWindowExA(0, "STATIC", "quarn-test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(plat::post_message(w, WM_APP + 1, 10 + i, 20 + i));
    for (int i = 0; i < 3; ++i) {
        MSG m;
        ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.message, static_cast<UINT>(WM_APP + 1));
        EXPECT_EQ(m.wParam, static_cast<WPARAM>(10 + i));
        EXPECT_EQ(m.lParam, static_cast<LPARAM>(20 + i));
    }
    DestroyWindow(w);
    // A window that is gone refuses the post.
    EXPECT_FALSE(plat::post_message(w, WM_APP + 1, 0, 0));
}

}  // namespace
