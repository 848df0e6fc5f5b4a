// capture_watchlists_via_clipboard against a scripted desktop: windows and clipboard change as
// the fake clock advances through the capture's own sleeps, and every key, click and cursor
// move is recorded with its time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watchlist_fixture.hpp"

using namespace vornak;
using namespace vornak::shell;
using namespace vornak::shell::testing;

namespace {

constexpr win::Hwnd kMain = 0x10;
const std::string kPayload = R"([{"id":11,"name":"Crypto","type":"custom","symbols":["BINANCE:BTCUSDT"]}])";

std::vector<long long> times_of(const FakeDesktop& d, DesktopOp op, uint32_t code) {
    std::vector<long long> out;
    for (const auto& c : d.calls())
        if (c.op == op && c.code == code && !(c.flags & win::KEYEVENTF_KEYUP_)) out.push_back(c.at.count());
    return out;
}

size_t sleeps_of(const win::fake::FakeClock& clock, long long ms) {
    size_t n = 0;
    for (auto s : clock.sleeps()) n += s.count() == ms;
    return n;
}

}  // namespace

TEST(Capture, FirstAttemptSendsKeysOnlyLaterOnesClickTheCentreFirst) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    d.add_window(kMain, "Vornak Plotmere");
    d.set_iconic(kMain, true);
    d.set_cursor({5, 5});
    FakeBrowser browser(d, kPayload);
    browser.page_focused = false;  // the address bar has the focus until a click
    browser.behind = kMain;
    browser.open_at(1000ms);

    EXPECT_EQ(capture_watchlists_via_clipboard(kMain), kPayload);
    EXPECT_EQ(d.input_log(), (std::vector<std::string>{
                                 // attempt 0: 300 ms after the window was first seen in front
                                 "1300 key 0x11 down", "1312 key 0x41 down", "1327 key 0x41 up", "1339 key 0x11 up",
                                 "1389 key 0x11 down", "1401 key 0x43 down", "1416 key 0x43 up", "1428 key 0x11 up",
                                 // attempt 1: 300 ms after attempt 0 ended at 1483
                                 "1783 cursor 500,400", "1783 mouse down", "1798 mouse up", "1798 cursor 5,5",
                                 "1838 key 0x11 down", "1850 key 0x41 down", "1865 key 0x41 up", "1877 key 0x11 up",
                                 "1927 key 0x11 down", "1939 key 0x43 down", "1954 key 0x43 up", "1966 key 0x11 up",
                                 // the tab closes: the endpoint is still in front
                                 "2021 key 0x11 down", "2033 key 0x57 down", "2048 key 0x57 up", "2060 key 0x11 up"}));
    EXPECT_EQ(browser.closes, 1);
    EXPECT_FALSE(d.clipboard_has_content()) << "the clipboard is emptied at the end";
    // The main window comes back after the tab's 45 ms.
    auto shows = d.calls_of(DesktopOp::ShowWindow);
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(describe(shows[0]), "2105 ShowWindow 0x10 9");
    auto fronts = d.calls_of(DesktopOp::SetForegroundWindow);
    ASSERT_EQ(fronts.size(), 1u);
    EXPECT_EQ(describe(fronts[0]), "2105 SetForegroundWindow 0x10");
    EXPECT_FALSE(d.iconic(kMain));
    EXPECT_EQ(d.foreground(), kMain);
}

TEST(Capture, AtMostEightAttemptsSpacedTwoFiftyThenFiveHundred) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    FakeBrowser browser(d, kPayload);
    browser.copies = false;
    browser.open_at(100ms);

    EXPECT_EQ(capture_watchlists_via_clipboard(kMain), std::nullopt);
    // Attempt k starts when 300 ms (k <= 3) or 500 ms (k >= 4) have passed since attempt k-1
    // ended, on the 100 ms grid of the cycles; attempt 0 takes 183 ms, clicking ones 238 ms.
    EXPECT_EQ(times_of(d, DesktopOp::Mouse, win::MOUSEEVENTF_LEFTDOWN_),
              (std::vector<long long>{883, 1421, 1959, 2697, 3435, 4173, 4911}));
    EXPECT_EQ(times_of(d, DesktopOp::Key, 'A'),
              (std::vector<long long>{412, 950, 1488, 2026, 2764, 3502, 4240, 4978}));
    EXPECT_EQ(times_of(d, DesktopOp::Key, 'C').size(), 8u);
    EXPECT_TRUE(times_of(d, DesktopOp::Key, 'W').empty()) << "a timed-out capture closes nothing";
    EXPECT_EQ(sleeps_of(sys.clock, 100), 50u);
    EXPECT_EQ(d.elapsed(), 6849ms);
    EXPECT_TRUE(d.window_exists(kBrowser));
    EXPECT_TRUE(d.calls_of(DesktopOp::SetForegroundWindow).empty()) << "nothing is restored on a timeout";
    EXPECT_TRUE(d.calls_of(DesktopOp::EmptyClipboard).empty());
}

TEST(Capture, FirstSeenIsNeverReset) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    d.add_window(kOtherApp, "Notepad");
    FakeBrowser browser(d, kPayload);
    browser.copies = false;
    browser.open_at(100ms);
    d.at(200ms, [](FakeDesktop& desk) { desk.set_foreground(kOtherApp); });
    d.at(300ms, [](FakeDesktop& desk) { desk.set_foreground(kBrowser); });
    EXPECT_EQ(capture_watchlists_via_clipboard(kMain), std::nullopt);
    auto a = times_of(d, DesktopOp::Key, 'A');
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a[0], 412) << "the 250 ms count from the first sighting at 100 ms";
}

TEST(Capture, ClickOnlyAboveTwoHundredInBothDirections) {
    struct {
        const char* name;
        win::Rect rect;
        bool rect_fails;
        size_t clicks;
    } cases[] = {
        {"201 x 201", {0, 0, 201, 201}, false, 7},
        {"200 wide", {10, 10, 210, 500}, false, 0},
        {"200 high", {10, 10, 500, 210}, false, 0},
        {"200 x 200", {0, 0, 200, 200}, false, 0},
        {"off-screen and large", {-3000, -2000, -1000, -1000}, false, 7},
        {"rectangle unavailable", {0, 0, 800, 600}, true, 0},
    };
    for (const auto& c : cases) {
        win::fake::FakePlatform sys;
        FakeDesktop& d = sys.desktop;
        d.fail_window_rect(c.rect_fails);
        FakeBrowser browser(d, kPayload);
        browser.copies = false;
        browser.open_at(100ms, kEndpointTitle, c.rect);
        EXPECT_EQ(capture_watchlists_via_clipboard(kMain), std::nullopt) << c.name;
        EXPECT_EQ(times_of(d, DesktopOp::Mouse, win::MOUSEEVENTF_LEFTDOWN_).size(), c.clicks) << c.name;
        EXPECT_EQ(times_of(d, DesktopOp::Key, 'A').size(), 8u) << c.name << ": keys are sent all the same";
        EXPECT_EQ(times_of(d, DesktopOp::Key, 'C').size(), 8u) << c.name;
    }
    // The centre, with divisions truncating towards zero.
    win::fake::FakePlatform sys;
    FakeBrowser browser(sys.desktop, kPayload);
    browser.copies = false;
    browser.open_at(100ms, kEndpointTitle, {-3000, -2001, -1000, -1000});
    (void)capture_watchlists_via_clipboard(kMain);
    auto cursors = sys.desktop.calls_of(DesktopOp::SetCursorPos);
    ASSERT_FALSE(cursors.empty());
    EXPECT_EQ(cursors[0].x, -2000);
    EXPECT_EQ(cursors[0].y, -1501);
}

TEST(Capture, CursorStaysWhereTheClickPutItWhenItsPositionWasUnknown) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    d.fail_cursor_pos();
    FakeBrowser browser(d, kPayload);
    browser.copies = false;
    browser.open_at(100ms);
    (void)capture_watchlists_via_clipboard(kMain);
    auto log = d.input_log();
    ASSERT_GE(log.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 8, log.begin() + 12),
              (std::vector<std::string>{"883 cursor 500,400", "883 mouse down", "898 mouse up", "938 key 0x11 down"}));
}

TEST(Capture, AClickThatBringsAnotherWindowInFrontStopsTheKeys) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    d.add_window(kOtherApp, "Notepad");
    FakeBrowser browser(d, kPayload);
    browser.copies = false;
    browser.open_at(100ms);
    d.on_input([&browser](FakeDesktop& desk, const DesktopCall& c) {
        browser.on_input(desk, c);
        if (c.op == DesktopOp::Mouse && c.code == win::MOUSEEVENTF_LEFTDOWN_) desk.set_foreground(kOtherApp);
    });
    EXPECT_EQ(capture_watchlists_via_clipboard(kMain), std::nullopt);
    EXPECT_EQ(times_of(d, DesktopOp::Mouse, win::MOUSEEVENTF_LEFTDOWN_), (std::vector<long long>{883}));
    EXPECT_EQ(times_of(d, DesktopOp::Key, 'A'), (std::vector<long long>{412}));
}

TEST(Capture, HandCopiedPayloadEndsTheCaptureWhateverIsInFront) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    d.add_window(kMain, "Vornak Plotmere");
    d.add_window(kOtherApp, "Notepad");
    d.set_foreground(kOtherApp);
    const std::string copied = "\n\n" + kPayload + "\n";
    d.at(700ms, [copied](FakeDesktop& desk) { desk.set_clipboard_utf8(copied); });
    EXPECT_EQ(capture_watchlists_via_clipboard(kMain), copied) << "returned as read, blank lines included";
    EXPECT_EQ(d.elapsed(), 700ms);
    EXPECT_TRUE(d.input_log().empty()) << "no tab to close: the endpoint is not in front";
    EXPECT_FALSE(d.clipboard_has_content());
    EXPECT_EQ(d.foreground(), kMain);
}

TEST(Capture, HandCopiedPayloadWithTheEndpointInFrontClosesTheTab) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    FakeBrowser browser(d, kPayload);
    browser.open_at(100ms);
    d.at(200ms, [](FakeDesktop& desk) { desk.set_clipboard_utf8(R"({"code":"login_required","detail":"x"})"); });
    EXPECT_EQ(capture_watchlists_via_clipboard(0), R"({"code":"login_required","detail":"x"})");
    EXPECT_EQ(d.input_log(), (std::vector<std::string>{"200 key 0x11 down", "212 key 0x57 down", "227 key 0x57 up",
                                                      "239 key 0x11 up"}));
    EXPECT_FALSE(d.window_exists(kBrowser));
    EXPECT_TRUE(d.calls_of(DesktopOp::SetForegroundWindow).empty()) << "no main window to bring back";
    EXPECT_TRUE(d.calls_of(DesktopOp::IsIconic).empty());
}

TEST(Capture, TheMainWindowIsNeverTakenForTheEndpoint) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    d.add_window(kMain, "symbols_list \u2014 tradingview.com/api");
    d.set_foreground(kMain);
    EXPECT_EQ(capture_watchlists_via_clipboard(kMain), std::nullopt);
    EXPECT_TRUE(d.input_log().empty());
    EXPECT_TRUE(d.calls_of(DesktopOp::SetForegroundWindow).empty());
}

TEST(Capture, AReplyCopiedWithTheMainWindowInFrontNeverClosesIt) {
    win::fake::FakePlatform sys;
    FakeDesktop& d = sys.desktop;
    d.add_window(kMain, "symbols_list \u2014 tradingview.com/api");
    d.set_foreground(kMain);
    d.at(300ms, [](FakeDesktop& desk) { desk.set_clipboard_utf8(kPayload); });
    EXPECT_EQ(capture_watchlists_via_clipboard(kMain), kPayload);
    EXPECT_TRUE(d.input_log().empty()) << "no Ctrl+W into the terminal's own window";
    EXPECT_TRUE(d.window_exists(kMain));
    EXPECT_EQ(d.foreground(), kMain);
    EXPECT_FALSE(d.clipboard_has_content());

    // Called directly with the main window as the endpoint's candidate: nothing is closed.
    d.set_clipboard_utf8(kPayload);
    close_tradingview_tab_and_refocus(kMain, kMain);
    EXPECT_TRUE(d.input_log().empty());
    EXPECT_FALSE(d.clipboard_has_content());
}

TEST(Capture, NonFinalCopiesKeepTryingAndLateCopiesStillCount) {
    {
        // The page copies a sign-in page's text: never final, all eight attempts are made.
        win::fake::FakePlatform sys;
        FakeBrowser browser(sys.desktop, "<html>Sign in</html> please sign in to continue");
        browser.open_at(100ms);
        EXPECT_EQ(capture_watchlists_via_clipboard(kMain), std::nullopt);
        EXPECT_EQ(browser.copies_made, 8);
        EXPECT_TRUE(sys.desktop.window_exists(kBrowser));
        EXPECT_EQ(sys.desktop.clipboard_text(), u"<html>Sign in</html> please sign in to continue")
            << "a timeout leaves the last copy in the clipboard";
    }
    {
        // The browser puts the text into the clipboard 300 ms after Ctrl+C: a later cycle
        // finds it, and the tab is closed since the endpoint is still in front.
        win::fake::FakePlatform sys;
        FakeDesktop& d = sys.desktop;
        FakeBrowser browser(d, kPayload);
        browser.copies = false;
        browser.open_at(100ms);
        bool scheduled = false;
        d.on_input([&](FakeDesktop& desk, const DesktopCall& c) {
            browser.on_input(desk, c);
            if (c.op == DesktopOp::Key && c.code == 'C' && !(c.flags & win::KEYEVENTF_KEYUP_) && !scheduled) {
                scheduled = true;
                desk.at(c.at + 300ms, [](FakeDesktop& dd) { dd.set_clipboard_utf8(kPayload); });
            }
        });
        EXPECT_EQ(capture_watchlists_via_clipboard(kMain), kPayload);
        EXPECT_EQ(times_of(d, DesktopOp::Key, 'A').size(), 1u);
        EXPECT_EQ(times_of(d, DesktopOp::Key, 'W').size(), 1u);
        EXPECT_FALSE(d.window_exists(kBrowser));
    }
}

TEST(Capture, MainWindowBroughtBackAtTheEnd) {
    struct {
        const char* name;
        bool exists;
        bool iconic;
        std::vector<std::string> calls;
    } cases[] = {
        {"minimised", true, true, {"IsIconic 0x10", "ShowWindow 0x10 9", "SetForegroundWindow 0x10"}},
        {"behind other windows", true, false, {"IsIconic 0x10", "SetForegroundWindow 0x10"}},
        {"closed meanwhile", false, false, {"IsIconic 0x10", "SetForegroundWindow 0x10"}},
    };
    for (const auto& c : cases) {
        win::fake::FakePlatform sys;
        FakeDesktop& d = sys.desktop;
        if (c.exists) {
            d.add_window(kMain, "Vornak Plotmere");
            d.set_iconic(kMain, c.iconic);
        }
        d.set_clipboard_utf8(kPayload);
        EXPECT_EQ(capture_watchlists_via_clipboard(kMain), kPayload) << c.name;
        std::vector<std::string> seen;
        for (const auto& call : d.calls())
            if (call.op == DesktopOp::IsIconic || call.op == DesktopOp::ShowWindow ||
                call.op == DesktopOp::SetForegroundWindow) {
                std::string line = describe(call);
                seen.push_back(line.substr(line.find(' ') + 1));
            }
        EXPECT_EQ(seen, c.calls) << c.name;
        EXPECT_EQ(d.iconic(kMain), false) << c.name;
    }
}
