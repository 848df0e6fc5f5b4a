#pragma once
// The watchlist capture in memory: the fake platform (clock, shell, desktop), the fake window
// host with the real application context and dispatcher, and a scripted browser window on the
// fake desktop that answers Ctrl+A, Ctrl+C and Ctrl+W as a browser would.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../shell/shell_fixture.hpp"
#include "vornak/shell/watchlist.hpp"

namespace vornak::shell::testing {

using namespace std::chrono_literals;
using win::fake::DesktopCall;
using win::fake::DesktopOp;
using win::fake::FakeDesktop;

inline constexpr const char* kEndpointTitle = "www.tradingview.com/api/v1/symbols_list/all/ - Chromium";
inline constexpr win::Hwnd kBrowser = 0x2001;
inline constexpr win::Hwnd kOtherApp = 0x3001;

// A browser window showing a page. Ctrl+A selects the page when the page has the focus,
// Ctrl+C then copies its text, Ctrl+W closes the window (the front goes to `behind`). A click
// inside the window gives the page the focus.
struct FakeBrowser {
    FakeDesktop& desktop;
    win::Hwnd window = kBrowser;
    std::string page;
    bool page_focused = true;  // false: the focus sits in the address bar until a click
    bool copies = true;        // false: the page never lets its text be copied
    win::Hwnd behind = 0;

    bool ctrl = false, selected = false;
    int selects = 0, copies_made = 0, closes = 0, clicks = 0;

    explicit FakeBrowser(FakeDesktop& d, std::string text = {}) : desktop(d), page(std::move(text)) {}

    // Opens the window with the title and puts it in front when the clock reaches `at`.
    void open_at(std::chrono::milliseconds at, std::string title = kEndpointTitle,
                 win::Rect rect = {100, 100, 900, 700}) {
        desktop.on_input([this](FakeDesktop& d, const DesktopCall& c) { on_input(d, c); });
        desktop.at(at, [this, title, rect](FakeDesktop& d) {
            d.add_window(window, title, rect);
            d.set_foreground(window);
        });
    }

    void on_input(FakeDesktop& d, const DesktopCall& c) {
        if (c.op == DesktopOp::Mouse) {
            if (c.code == win::MOUSEEVENTF_LEFTDOWN_ && c.window == window && d.window_exists(window)) {
                ++clicks;
                page_focused = true;
            }
            return;
        }
        const bool down = !(c.flags & win::KEYEVENTF_KEYUP_);
        if (c.code == win::VK_CONTROL_) {
            ctrl = down;
            return;
        }
        if (!down || !ctrl || c.window != window || !d.window_exists(window)) return;
        if (c.code == 'A' && page_focused) {
            selected = true;
            ++selects;
        } else if (c.code == 'C' && selected && copies) {
            d.set_clipboard_utf8(page);
            ++copies_made;
        } else if (c.code == 'W') {
            ++closes;
            d.remove_window(window);
            d.set_foreground(behind);
        }
    }
};

// The shell's terminal in memory, whose main window also stands on the fake desktop so the
// capture can find it and give the front back to it.
struct CaptureTerminal : Terminal {
    using Terminal::Terminal;

    // Opens the main window in the fake host and gives it a window on the fake desktop.
    win::Hwnd open_main_window(std::string title = "Vornak Plotmere") {
        host::WebviewWindowBuilder(app, "main", host::WebviewUrl::app("index.html")).build().value();
        const win::Hwnd handle = host->native_handle("main").value();
        sys.desktop.add_window(handle, title, {0, 0, 1600, 900});
        return handle;
    }

    host::FakeBackend::Answer fetch() {
        return host->invoke("main", kBootPage, "fetch_tradingview_watchlists_silent");
    }
};

// Times (ms since the desktop was made) of the key presses of one virtual key.
inline std::vector<long long> key_presses(const FakeDesktop& d, uint8_t vk) {
    std::vector<long long> out;
    for (const auto& c : d.calls())
        if (c.op == DesktopOp::Key && c.code == vk && !(c.flags & win::KEYEVENTF_KEYUP_)) out.push_back(c.at.count());
    return out;
}

inline size_t count_of(const FakeDesktop& d, DesktopOp op) { return d.calls_of(op).size(); }

}  // namespace vornak::shell::testing
