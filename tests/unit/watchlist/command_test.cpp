// fetch_tradingview_watchlists_silent through the real dispatcher and the fake window host:
// the task, the blocking job, the endpoint opened with the shell, the main window brought back.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "watchlist_fixture.hpp"

using namespace vornak;
using namespace vornak::shell;
using namespace vornak::shell::testing;
using Op = host::Backend::WindowOp;

namespace {

// A watchlist-shaped JSON object; the answers are compared with it as a JSON string value, never
// as parsed JSON.
const std::string kPayload = R"({"id":3,"name":"Forex","type":"custom","symbols":["FX:EURUSD"]})";

// True if the fake host recorded the operation anywhere in the window's list, in any order.
bool has_op(const std::vector<Op>& ops, Op op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); }

}  // namespace

// The main window is minimised both in the host and on the fake desktop, and the browser shows up
// 600 ms in with the payload wrapped in blank lines; a successful capture must undo both minimised
// states and hand the text back untouched.
TEST(FetchCommand, CapturesRestoresTheMainWindowAndAnswersTheTextAsCopied) {
    CaptureTerminal t;
    const win::Hwnd main = t.open_main_window();
    t.host->set_state("main", host::WindowState::Minimized);
    t.sys.desktop.set_iconic(main, true);
    FakeBrowser browser(t.sys.desktop, "\n\n" + kPayload + "\n\n");
    browser.behind = main;
    browser.open_at(600ms);

    auto answer = t.fetch();
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, host::Json("\n\n" + kPayload + "\n\n")) << "a JSON string, neither trimmed nor parsed";

    // The shell gets exactly one call, with the endpoint URL.
    EXPECT_EQ(t.sys.shell.executed(), (std::vector<std::u16string>{u"https://www.tradingview.com/api/v1/symbols_list/all/"}));
    EXPECT_EQ(t.host->tasks_started(), 1u);
    EXPECT_EQ(t.host->blocking_jobs_started(), 1u);
    // The browser is closed once after the copy, and the clipboard is left empty, so the payload
    // does not stay behind after the answer.
    EXPECT_EQ(browser.closes, 1);
    EXPECT_FALSE(t.sys.desktop.clipboard_has_content());
    // Brought back by the desktop and by the host.
    EXPECT_FALSE(t.sys.desktop.iconic(main));
    EXPECT_EQ(t.sys.desktop.foreground(), main);
    const auto ops = t.host->ops_of("main");
    EXPECT_TRUE(has_op(ops, Op::Unminimize));
    EXPECT_TRUE(has_op(ops, Op::SetFocus));
    EXPECT_NE(t.host->state("main"), host::WindowState::Minimized);
    EXPECT_EQ(t.host->focused(), "main");
}

// The clipboard already holds a valid payload and no browser ever opens; because the clipboard is
// emptied first, that old text cannot be taken for a new copy and the call runs into its timeout.
TEST(FetchCommand, AnOldPayloadInTheClipboardCannotEndTheCapture) {
    CaptureTerminal t;
    const win::Hwnd main = t.open_main_window();
    t.sys.desktop.set_foreground(main);
    t.sys.desktop.set_clipboard_utf8(kPayload);  // copied earlier, before the command

    auto answer = t.fetch();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "TRADINGVIEW_CLIPBOARD_TIMEOUT");
    auto empties = t.sys.desktop.calls_of(DesktopOp::EmptyClipboard);
    ASSERT_EQ(empties.size(), 1u);
    EXPECT_EQ(empties[0].at, 0ms) << "emptied before the endpoint is opened and the first cycle";
    // The first foreground check comes 100 ms after the start, so the first cycle waits that long
    // after the endpoint is opened.
    EXPECT_EQ(t.sys.desktop.calls_of(DesktopOp::GetForegroundWindow).front().at, 100ms);
    // A timeout brings nothing back.
    EXPECT_FALSE(has_op(t.host->ops_of("main"), Op::SetFocus));
    // A timeout leaves the main window as it was: no host focus and no desktop foreground change.
    EXPECT_TRUE(t.sys.desktop.calls_of(DesktopOp::SetForegroundWindow).empty());
}

TEST(FetchCommand, EndpointThatCannotBeOpenedEndsTheCommandWithoutCapture) {
    // Each of these shell results counts as a failure here and is reported with the code appended,
    // for example SHELL_EXECUTE_FAILED_CODE_2; no blocking job starts and the foreground is never
    // polled.
    for (intptr_t code : {2, 31, 0}) {
        CaptureTerminal t;
        t.open_main_window();
        t.sys.desktop.set_clipboard_utf8("old");
        t.sys.shell.set_execute_result(code);
        auto answer = t.fetch();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), "SHELL_EXECUTE_FAILED_CODE_" + std::to_string(code));
        EXPECT_EQ(t.host->blocking_jobs_started(), 0u);
        EXPECT_TRUE(t.sys.desktop.calls_of(DesktopOp::GetForegroundWindow).empty());
        EXPECT_FALSE(t.sys.desktop.clipboard_has_content()) << "the clipboard was emptied already";
    }
}

TEST(FetchCommand, WorksWithoutTheMainWindow) {
    {
        // The main window has been closed; a detached chart window asks.
        CaptureTerminal t;
        // Opens only a detached chart window; value() stops the test if the build fails.
        host::WebviewWindowBuilder(t.app, "chart_win_1700000000000_1", host::WebviewUrl::app("index.html"))
            .build()
            .value();
        FakeBrowser browser(t.sys.desktop, kPayload);
        browser.open_at(300ms);
        // Called from the chart window's own page, so no window is the main one to restore.
        auto answer = t.host->invoke("chart_win_1700000000000_1", "https://vornak.example/chart",
                                     "fetch_tradingview_watchlists_silent");
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_EQ(answer.value, host::Json(kPayload));
        EXPECT_TRUE(t.sys.desktop.calls_of(DesktopOp::SetForegroundWindow).empty());
        EXPECT_TRUE(t.sys.desktop.calls_of(DesktopOp::IsIconic).empty());
        // Restoring targets only the main window, so the calling window records no operations at
        // all.
        EXPECT_TRUE(t.host->ops_of("chart_win_1700000000000_1").empty()) << "the caller is not the main window";
    }
    {
        // The main window exists but has no native handle: no desktop restore, the host's
        // restore and focus still run.
        CaptureTerminal t;
        t.open_main_window();
        // With no native handle the desktop restore is skipped, but the host still restores and
        // focuses the window.
        t.host->fail_native_handle("no native window");
        FakeBrowser browser(t.sys.desktop, kPayload);
        browser.open_at(300ms);
        auto answer = t.fetch();
        ASSERT_TRUE(answer.ok) << answer.error();
        EXPECT_TRUE(t.sys.desktop.calls_of(DesktopOp::SetForegroundWindow).empty());
        EXPECT_TRUE(has_op(t.host->ops_of("main"), Op::SetFocus));
    }
    {
        // The host cannot tell whether the main window is minimised: counts as not minimised.
        CaptureTerminal t;
        t.open_main_window();
        // A failed minimised query is taken as not minimised, so Unminimize is never sent; the
        // failed focus is dropped and the answer still succeeds.
        t.host->fail_query(host::Backend::WindowQuery::Minimized, "query failed");
        t.host->fail_op(Op::SetFocus, "focus failed");
        FakeBrowser browser(t.sys.desktop, kPayload);
        browser.open_at(300ms);
        auto answer = t.fetch();
        ASSERT_TRUE(answer.ok) << answer.error() << ": restore failures are not reported";
        EXPECT_FALSE(has_op(t.host->ops_of("main"), Op::Unminimize));
    }
}

// A cancelled blocking job answers with the host's text as it stands, and the capture is freed, so
// the next call runs its own capture up to the timeout.
TEST(FetchCommand, CancelledJobAnswersTheHostsTextAndFreesTheCapture) {
    CaptureTerminal t;
    t.open_main_window();
    t.host->cancel_blocking_jobs("the runtime is shutting down");
    auto answer = t.fetch();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "the runtime is shutting down");

    // nullopt stops the cancelling, so the following job really runs.
    t.host->cancel_blocking_jobs(std::nullopt);
    answer = t.fetch();
    EXPECT_EQ(answer.error(), "TRADINGVIEW_CLIPBOARD_TIMEOUT") << "the next call captures again";
}

TEST(FetchCommand, ASecondCallWhileOneCapturesIsRefused) {
    // Threads mode runs the first call on a real thread, so the second call can arrive while the
    // first is still inside its capture.
    CaptureTerminal t(host::FakeBackend::Tasks::Threads);
    t.open_main_window();
    std::promise<void> capture_running, second_answered;
    auto running = capture_running.get_future();
    auto release = second_answered.get_future().share();
    // Half a second into the first capture, hold it until the second call has its answer.
    t.sys.desktop.at(500ms, [&capture_running, release](FakeDesktop&) {
        capture_running.set_value();
        release.wait();
    });
    FakeBrowser browser(t.sys.desktop, kPayload);
    browser.open_at(600ms);

    auto first = t.host->call("main", kBootPage, "fetch_tradingview_watchlists_silent");
    running.wait();
    auto second = t.host->call("main", kBootPage, "fetch_tradingview_watchlists_silent");
    // The first capture is released only after this answer; otherwise it might finish first and
    // the second call would be accepted.
    const auto refused = second->wait();
    second_answered.set_value();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "TRADINGVIEW_CAPTURE_IN_PROGRESS");

    const auto captured = first->wait();
    ASSERT_TRUE(captured.ok) << captured.error();
    EXPECT_EQ(captured.value, host::Json(kPayload));
    // Waits until every task is done, so the count of shell calls is final before it is checked.
    t.host->wait_for_idle();
    EXPECT_EQ(t.sys.shell.executed().size(), 1u) << "the refused call opened nothing";

    // No browser opens this time, so the timeout shows the call got past the in-progress check and
    // captured.
    auto third = t.fetch();
    EXPECT_EQ(third.error(), "TRADINGVIEW_CLIPBOARD_TIMEOUT") << "the capture is free again";
}
