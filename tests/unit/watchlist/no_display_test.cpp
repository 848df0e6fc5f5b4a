// The X11 desktop when there is no display at all (its own test program, so that no earlier
// test has connected the process to a server).
#include <gtest/gtest.h>

#include <cstdlib>

#include "vornak/win/desktop.hpp"

using namespace vornak;

// Without any display every call fails the way its Win32 counterpart reports failure.
TEST(LinuxDesktopWithoutDisplay, EveryCallFails) {
    ::unsetenv("DISPLAY");
    win::Desktop& d = win::desktop();
    EXPECT_FALSE(d.open_clipboard(0));
    EXPECT_FALSE(d.empty_clipboard());
    EXPECT_FALSE(d.close_clipboard());
    EXPECT_FALSE(d.is_clipboard_format_available(win::CF_UNICODETEXT_));
    EXPECT_EQ(d.get_clipboard_data(win::CF_UNICODETEXT_), 0u);
    EXPECT_EQ(d.global_size(1), 0u);
    EXPECT_EQ(d.global_lock(1), nullptr);
    EXPECT_FALSE(d.global_unlock(1));
    d.keybd_event(win::VK_CONTROL_, 0, 0, 0);
    d.mouse_event(win::MOUSEEVENTF_LEFTDOWN_, 0, 0, 0, 0);
    win::Point p;
    EXPECT_FALSE(d.get_cursor_pos(&p));
    EXPECT_FALSE(d.set_cursor_pos(1, 1));
    EXPECT_EQ(d.get_foreground_window(), 0u);
    char16_t buf[8];
    EXPECT_EQ(d.get_window_text(0x400001, buf, 8), 0);
    win::Rect r;
    EXPECT_FALSE(d.get_window_rect(0x400001, &r));
    EXPECT_FALSE(d.is_iconic(0x400001));
    EXPECT_FALSE(d.show_window(0x400001, win::SW_RESTORE_));
    EXPECT_FALSE(d.set_foreground_window(0x400001));
    EXPECT_FALSE(d.release_capture());
    EXPECT_EQ(d.send_message(0x400001, win::WM_NCLBUTTONDOWN_, win::HTCAPTION_, 0), 0);
}
