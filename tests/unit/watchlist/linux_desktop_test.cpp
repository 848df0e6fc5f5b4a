// The X11 desktop against a real (private) X server: the clipboard through the CLIPBOARD
// selection, the foreground window without a window manager, titles, rectangles, iconic
// state and synthetic input.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <spawn.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "vornak/base/text.hpp"
#include "vornak/win/desktop.hpp"
#include "x11_support.hpp"

using namespace vornak;
using namespace vornak::testing::x11;

namespace {

// Skips each test when the private X display cannot be used; otherwise it opens a separate X
// client through which the tests make windows, set focus and read events, apart from d, the
// desktop under test.
class LinuxDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& why = PrivateDisplay::get().unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        owned_client = std::make_unique<Client>();
        ASSERT_NE(owned_client->get(), nullptr);
    }
    // The process-wide desktop from win::desktop(), shared by every test in this program.
    win::Desktop& d = win::desktop();
    std::unique_ptr<Client> owned_client;
    Client& client() { return *owned_client; }
};

// What GetClipboardData hands out, as UTF-16 units (NUL included).
std::optional<std::u16string> clipboard_units(win::Desktop& d) {
    // Opens the clipboard, copies size / 2 units out of the locked handle (an odd last byte is
    // dropped), then unlocks and closes; nullopt only if the open fails, and also when no data or
    // lock is had after the open succeeds.
    if (!d.open_clipboard(0)) return std::nullopt;
    std::optional<std::u16string> out;
    if (auto h = d.get_clipboard_data(win::CF_UNICODETEXT_)) {
        const size_t size = d.global_size(h);
        if (const void* p = d.global_lock(h)) {
            std::u16string units(size / 2, u'\0');
            std::memcpy(units.data(), p, units.size() * 2);
            out = units;
            // Unlocking the single lock taken here returns false.
            EXPECT_FALSE(d.global_unlock(h));
        }
    }
    EXPECT_TRUE(d.close_clipboard());
    return out;
}

}  // namespace

TEST_F(LinuxDesktop, ReadsAnotherProgramsTextAsUnicodeWithNul) {
    const std::string texts[] = {
        "{\"symbols\":[\"NASDAQ:AAPL\"],\"id\":1}",
        "Danh s\u00e1ch theo d\u00f5i \u2014 \U0001D11E",  // Vietnamese, an em dash, a non-BMP character
        std::string(300 * 1024, 'x') + "\u00e9",          // past one chunk: comes incrementally
    };
    // Each text gets its own ClipboardOwner, so every read goes to a new owner.
    for (const auto& text : texts) {
        ClipboardOwner owner(text);
        EXPECT_TRUE(d.is_clipboard_format_available(win::CF_UNICODETEXT_));
        auto units = clipboard_units(d);
        ASSERT_TRUE(units) << text.substr(0, 40);
        std::u16string expected = text::utf8_to_utf16(text);
        // The desktop hands out the text with a closing NUL unit, so the expected units get one
        // too.
        expected.push_back(u'\0');
        EXPECT_EQ(*units, expected) << text.substr(0, 40);
    }
}

// Without an open by this thread, data, empty and close all fail; while it is open another thread
// cannot open it; only format CF_UNICODETEXT_ gives a handle.
TEST_F(LinuxDesktop, ClipboardDataNeedsTheClipboardOpenByTheCaller) {
    ClipboardOwner owner("some text");
    EXPECT_EQ(d.get_clipboard_data(win::CF_UNICODETEXT_), 0u);
    EXPECT_FALSE(d.empty_clipboard());
    EXPECT_FALSE(d.close_clipboard());

    ASSERT_TRUE(d.open_clipboard(0));
    bool other_thread_opened = true;
    std::thread([&] { other_thread_opened = d.open_clipboard(0); }).join();
    EXPECT_FALSE(other_thread_opened);
    EXPECT_EQ(d.get_clipboard_data(42), 0u) << "only Unicode text is offered";
    const auto h = d.get_clipboard_data(win::CF_UNICODETEXT_);
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(d.close_clipboard());
    EXPECT_EQ(d.global_size(h), 0u) << "the handle belongs to the clipboard and ends with the close";
    EXPECT_EQ(d.global_lock(h), nullptr);

    // After the close another thread can open; it closes again so the clipboard is not left held
    // for the next test.
    std::thread([&] {
        other_thread_opened = d.open_clipboard(0);
        if (other_thread_opened) d.close_clipboard();
    }).join();
    EXPECT_TRUE(other_thread_opened);
}

// Emptying while open makes this desktop the owner, so the other program loses the selection; the
// loop below waits up to kWait, in 5 ms steps, for the owner to notice.
TEST_F(LinuxDesktop, EmptyingTakesTheClipboardFromItsOwner) {
    ClipboardOwner owner("{\"symbols\":[],\"id\":7,\"name\":\"old\"}");
    ASSERT_TRUE(d.is_clipboard_format_available(win::CF_UNICODETEXT_));
    ASSERT_TRUE(d.open_clipboard(0));
    EXPECT_TRUE(d.empty_clipboard());
    EXPECT_EQ(d.get_clipboard_data(win::CF_UNICODETEXT_), 0u);
    EXPECT_TRUE(d.close_clipboard());

    for (const auto end = std::chrono::steady_clock::now() + kWait; !owner.lost_ownership() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(owner.lost_ownership());
    EXPECT_FALSE(owner.owns());
    EXPECT_FALSE(d.is_clipboard_format_available(win::CF_UNICODETEXT_));

    // Other programs asking for the content get nothing (and get their answer: we stay a
    // proper owner while emptied).
    Display* x = client().get();
    ::Window asker = XCreateSimpleWindow(x, client().root(), 0, 0, 1, 1, 0, 0, 0);
    // A throwaway window asks for the selection into the ASKED property, as any other program
    // would.
    const Atom prop = client().atom("ASKED");
    // UTF8_STRING gets a refusal (property None), while TARGETS is answered in the requested
    // property, so the emptied desktop still answers every request.
    for (const char* target : {"UTF8_STRING", "TARGETS"}) {
        XConvertSelection(x, client().atom("CLIPBOARD"), client().atom(target), prop, asker, CurrentTime);
        XSync(x, False);
        std::optional<XSelectionEvent> answer;
        // Polls for the SelectionNotify in 5 ms steps up to kWait, so a missing answer fails the
        // test instead of hanging it.
        for (const auto end = std::chrono::steady_clock::now() + kWait; !answer && std::chrono::steady_clock::now() < end;) {
            XEvent ev;
            if (XCheckTypedWindowEvent(x, asker, SelectionNotify, &ev)) answer = ev.xselection;
            else std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(answer) << target;
        if (std::string(target) == "UTF8_STRING") {
            EXPECT_EQ(answer->property, None);
        } else {
            EXPECT_EQ(answer->property, prop);
        }
    }

    // Another program copying again makes text available again.
    ClipboardOwner next("fresh");
    EXPECT_TRUE(d.is_clipboard_format_available(win::CF_UNICODETEXT_));
}

// After this desktop empties the clipboard nothing is available; format 1 is never offered; and an
// owner that does not answer TARGETS counts as having no text.
TEST_F(LinuxDesktop, NothingAvailableWithoutOwnerOrText) {
    ASSERT_TRUE(d.open_clipboard(0));
    ASSERT_TRUE(d.empty_clipboard());
    ASSERT_TRUE(d.close_clipboard());
    EXPECT_FALSE(d.is_clipboard_format_available(win::CF_UNICODETEXT_));
    EXPECT_FALSE(d.is_clipboard_format_available(1)) << "CF_TEXT is not offered";
    ClipboardOwner no_targets("text", /*offer_targets=*/false);
    EXPECT_FALSE(d.is_clipboard_format_available(win::CF_UNICODETEXT_))
        << "an owner that cannot say what it has is not asked further";
}

// With no window manager running, the foreground window is simply whichever window has the
// keyboard focus.
TEST_F(LinuxDesktop, ForegroundFollowsTheKeyboardFocusWithoutWindowManager) {
    const ::Window a = client().window(40, 50, 300, 200, "127.0.0.1/api/v1/symbols_list/all/ \u2014 Chromium");
    // b's title is set in Latin-1 only, so reading it shows the Latin-1 to UTF-16 path.
    const ::Window b = client().window(400, 300, 200, 100, "caf\xe9 latin", /*latin1_only=*/true);

    client().focus(a);
    EXPECT_EQ(d.get_foreground_window(), win::Hwnd(a));
    char16_t buf[512] = {};
    const int n = d.get_window_text(a, buf, 512);
    EXPECT_EQ(std::u16string(buf, size_t(n)), u"127.0.0.1/api/v1/symbols_list/all/ \u2014 Chromium");

    // Truncated like GetWindowTextW: max_count - 1 units and a NUL.
    char16_t small[6];
    // Filled with 0xFF first, so the NUL the call writes at index 5 can be told apart from what
    // was there.
    std::memset(small, 0xFF, sizeof small);
    EXPECT_EQ(d.get_window_text(a, small, 6), 5);
    EXPECT_EQ(std::u16string(small, 5), u"127.0");
    EXPECT_EQ(small[5], u'\0');
    // A buffer size of 0 returns 0.
    EXPECT_EQ(d.get_window_text(a, small, 0), 0);

    // "caf\xe9 latin" is four, one and five characters, so 10 units once the Latin-1 é becomes
    // U+00E9.
    EXPECT_EQ(d.get_window_text(b, buf, 512), 10);
    EXPECT_EQ(std::u16string(buf, 10), u"caf\u00e9 latin");

    EXPECT_TRUE(d.set_foreground_window(b));
    EXPECT_EQ(d.get_foreground_window(), win::Hwnd(b));
    EXPECT_EQ(client().focused(), b);

    win::Rect r;
    ASSERT_TRUE(d.get_window_rect(a, &r));
    // The rect is left, top, right, bottom: 40 + 300 = 340 and 50 + 200 = 250.
    EXPECT_EQ(r, (win::Rect{40, 50, 340, 250}));

    // Once the window is destroyed, each call on its handle fails quietly with false or 0.
    XDestroyWindow(client().get(), a);
    XSync(client().get(), False);
    EXPECT_FALSE(d.get_window_rect(a, &r));
    EXPECT_EQ(d.get_window_text(a, buf, 512), 0);
    EXPECT_FALSE(d.set_foreground_window(a));
    EXPECT_FALSE(d.is_iconic(a));
}

TEST_F(LinuxDesktop, IconicStateAndRestore) {
    Display* x = client().get();
    const ::Window w = client().window(10, 10, 250, 250, "main");
    EXPECT_FALSE(d.is_iconic(w));

    const Atom wm_state = client().atom("WM_STATE");
    const long iconic[] = {3, 0};
    // WM_STATE with state 3 (IconicState) plus an unmapped window makes the window iconic; the
    // second field is the icon window, None.
    XChangeProperty(x, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(iconic), 2);
    XUnmapWindow(x, w);
    XSync(x, False);
    EXPECT_TRUE(d.is_iconic(w));
    // show_window returns whether the window was visible before, so false here even though the
    // restore maps it.
    EXPECT_FALSE(d.show_window(w, win::SW_RESTORE_)) << "the window was not visible";
    client().wait_mapped(w);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(x, w, &wa));
    EXPECT_EQ(wa.map_state, IsViewable) << "restoring maps the window again";

    XDeleteProperty(x, w, wm_state);
    // With WM_STATE gone, _NET_WM_STATE_HIDDEN alone also counts as iconic.
    const long hidden[] = {long(client().atom("_NET_WM_STATE_HIDDEN"))};
    XChangeProperty(x, w, client().atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hidden), 1);
    XSync(x, False);
    EXPECT_TRUE(d.is_iconic(w));
}

TEST_F(LinuxDesktop, KeysAndClicksReachTheFocusedWindow) {
    Display* x = client().get();
    const ::Window w = client().window(100, 100, 400, 300, "input target");
    client().focus(w);

    d.keybd_event(win::VK_CONTROL_, 0, 0, 0);
    d.keybd_event('A', 0, 0, 0);
    d.keybd_event('A', 0, win::KEYEVENTF_KEYUP_, 0);
    d.keybd_event(win::VK_CONTROL_, 0, win::KEYEVENTF_KEYUP_, 0);
    d.keybd_event(0x7B /* F12: not typed here */, 0, 0, 0);

    // Collects up to four key events on w within kWait; only the Ctrl+A chord is expected among
    // them.
    auto events = client().events(w, 4, kWait, {KeyPress, KeyRelease});
    std::vector<std::string> seen;
    for (auto& ev : events) {
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        const KeySym sym = XLookupKeysym(&ev.xkey, 0);
        std::string line = ev.type == KeyPress ? "press " : "release ";
        line += XKeysymToString(sym);
        // An X key event's state holds the modifiers from before that event, so the Control_L
        // press has no +ctrl and its release does.
        if (ev.xkey.state & ControlMask) line += " +ctrl";
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"press Control_L", "press a +ctrl", "release a +ctrl",
                                              "release Control_L +ctrl"}));

    win::Point saved;
    // The cursor goes to 300,250 on the root; the window sits at 100,100, so the clicks land at
    // 200,150 in window coordinates, as button 1.
    ASSERT_TRUE(d.set_cursor_pos(300, 250));
    ASSERT_TRUE(d.get_cursor_pos(&saved));
    EXPECT_EQ(saved, (win::Point{300, 250}));
    d.mouse_event(win::MOUSEEVENTF_LEFTDOWN_, 0, 0, 0, 0);
    d.mouse_event(win::MOUSEEVENTF_LEFTUP_, 0, 0, 0, 0);
    events = client().events(w, 2, kWait, {ButtonPress, ButtonRelease});
    std::vector<std::string> clicks;
    for (auto& ev : events) {
        if (ev.type == ButtonPress || ev.type == ButtonRelease)
            clicks.push_back((ev.type == ButtonPress ? "down " : "up ") + std::to_string(ev.xbutton.button) + " at " +
                             std::to_string(ev.xbutton.x) + "," + std::to_string(ev.xbutton.y));
    }
    EXPECT_EQ(clicks, (std::vector<std::string>{"down 1 at 200,150", "up 1 at 200,150"}));
    (void)x;
}

// Without a window manager the move request returns 0 at once instead of blocking; an unknown
// message also returns 0 and leaves the window in place.
TEST_F(LinuxDesktop, WindowMoveRequestWithoutWindowManagerReturnsAtOnce) {
    const ::Window w = client().window(0, 0, 300, 300, "drag me");
    EXPECT_TRUE(d.release_capture());
    EXPECT_EQ(d.send_message(w, win::WM_NCLBUTTONDOWN_, win::HTCAPTION_, 0), 0);
    EXPECT_EQ(d.send_message(w, 0x0010 /* WM_CLOSE: not understood */, 0, 0), 0);
    XWindowAttributes wa;
    EXPECT_TRUE(XGetWindowAttributes(client().get(), w, &wa)) << "nothing but a move was asked";
}

// A program using the desktop ends the ordinary way while the desktop's event pump is answering
// other programs. Xlib frees its global locks in a library destructor at exit, and a pump that
// calls Xlib after that crashes the program on its way out; so by the time the program's earlier
// exit handlers run, the desktop's threads must be gone (the program checks that itself).
TEST(LinuxDesktopExit, EndingWhileThePumpAnswersOthersIsClean) {
    const auto& why = PrivateDisplay::get().unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    Client requester;
    ASSERT_NE(requester.get(), nullptr);
    Display* x = requester.get();
    const ::Window w = XCreateSimpleWindow(x, requester.root(), 0, 0, 1, 1, 0, 0, 0);
    // into names the property each TARGETS answer is written to on w.
    const Atom clipboard = requester.atom("CLIPBOARD"), targets = requester.atom("TARGETS"),
               into = requester.atom("VORNAK_TEST_TARGETS");
    // Five runs, because whether the pump is busy at exit depends on timing.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        int to_child[2], from_child[2];
        // O_CLOEXEC keeps the parent's pipe ends out of the child; only the dup2 copies on stdin
        // and stdout reach it.
        ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        char* argv[] = {const_cast<char*>(VORNAK_DESKTOP_EXIT_CHILD), nullptr};
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        std::string said;
        // Reads up to the newline; the child prints owner only after taking the clipboard, so the
        // requests below reach a live owner.
        char c;
        while (::read(from_child[0], &c, 1) == 1 && c != '\n') said.push_back(c);
        ::close(from_child[0]);
        ASSERT_EQ(said, "owner");

        // Ask for the clipboard's targets over and over, a few requests always waiting for their
        // answer; once the first answer is in, tell the program to end, and keep asking until it
        // has.
        bool told = false, ended = false;
        // waiting counts requests still without an answer; each pass tops it back up to 16 so the
        // pump always has work.
        int status = 0, waiting = 0;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            for (; waiting < 16; ++waiting) XConvertSelection(x, clipboard, targets, into, w, CurrentTime);
            XFlush(x);
            while (XPending(x)) {
                XEvent ev;
                XNextEvent(x, &ev);
                if (ev.type != SelectionNotify) continue;
                --waiting;
                // Sends go once, at the first answer written to the property, which shows the
                // child's pump is answering.
                if (ev.xselection.property == into && !told) told = ::write(to_child[1], "go\n", 3) == 3;
            }
            // Polls without blocking, and only after go was sent, so requests keep flowing until
            // the child has ended.
            ended = told && ::waitpid(child, &status, WNOHANG) == child;
        }
        ::close(to_child[1]);
        // On timeout the child is killed and reaped, so no process is left behind before the run
        // fails.
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << (told ? "the program did not end" : "the program never answered");
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "4: a thread of the desktop was still running at exit";
    }
}
