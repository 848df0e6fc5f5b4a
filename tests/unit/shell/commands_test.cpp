/*
 * Drives the shell's window commands through a Terminal fixture and its fake host backend. Each
 * command is called as if from a given window label, and the tests read back the answer, the
 * window state and the recorded operations. Toggle maximize and toggle full screen share a
 * process-wide set of labels, reached through existing_maximized_before_fullscreen (null until
 * created) and init_maximized_before_fullscreen. The set records which windows were maximised when
 * they entered full screen; it is read and changed only under its lock, and once poisoned its
 * changes are skipped. The host's access check runs before dispatch_command, which reports whether
 * it knew the command and answers through the call's responder.
 */
#include <gtest/gtest.h>

#include "shell_fixture.hpp"

using namespace vornak;
using namespace vornak::shell;
using namespace vornak::shell::testing;
using host::WindowState;
using Op = host::Backend::WindowOp;
using Query = host::Backend::WindowQuery;

namespace {

// Invokes a command through the host as the window with this label on kBootPage, so the access
// check runs before dispatch. args defaults to an empty JSON object.
host::FakeBackend::Answer call(Terminal& t, const std::string& label, const std::string& command,
                               host::Json args = host::Json::object()) {
    return t.host->invoke(label, kBootPage, command, std::move(args));
}

// Reports whether the full-screen set holds the label, treating a set that was never created as
// empty. The set is read under its lock.
bool in_fullscreen_set(const std::string& label) {
    MaximizedBeforeFullscreen* set = existing_maximized_before_fullscreen();
    if (!set) return false;
    auto guard = set->lock();
    return guard.labels().count(label) > 0;
}

}  // namespace

// Names are matched exactly, so case changes, a trailing space and the empty name are all unknown.
// dispatch_command returns false for them and leaves the responder unanswered.
TEST(Dispatch, UnknownNamesAreNotHandled) {
    Terminal t;
    for (const char* name : {"app_window_Minimize", "app_window_minimize ", "open_devtools", ""}) {
        host::CommandCall call;
        call.command = name;
        call.webview_label = "main";
        bool answered = false;
        call.responder = host::Responder([&](bool, host::Json) { answered = true; });
        EXPECT_FALSE(dispatch_command(t.app, call)) << name;
        EXPECT_FALSE(answered) << "the call is released unanswered";
        EXPECT_FALSE(call.responder.answered());
    }
    // Through the host, such a name is refused by the access check before the dispatcher.
    t.open_window("main");
    auto answer = call(t, "main", "app_window_minimize ");
    EXPECT_FALSE(answer.ok);
    // The name is echoed verbatim, so its trailing space produces the double space before "not".
    EXPECT_EQ(answer.error(), "Command app_window_minimize  not allowed by ACL");
}

// Each window command acts on the window whose label made the call; other windows keep their
// state.
TEST(Dispatch, WindowCommandsActOnTheCallersWindow) {
    Terminal t;
    t.open_window("main");
    t.open_window("chart_win_1_1");

    auto answer = call(t, "chart_win_1_1", "app_window_minimize");
    ASSERT_TRUE(answer.ok) << answer.error();
    // Minimize answers with JSON null.
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(t.host->state("chart_win_1_1"), WindowState::Minimized);
    EXPECT_EQ(t.host->state("main"), WindowState::Normal);

    answer = call(t, "main", "app_window_close");
    ASSERT_TRUE(answer.ok);
    EXPECT_FALSE(t.host->has_window("main"));
    EXPECT_TRUE(t.host->has_window("chart_win_1_1"));
}

TEST(Dispatch, ToggleMaximize) {
    Terminal t;
    t.open_window("main");
    auto answer = call(t, "main", "app_window_toggle_maximize");
    ASSERT_TRUE(answer.ok);
    // The answer says whether the window is maximised after the toggle: true, then false when
    // toggled back.
    EXPECT_EQ(answer.value, true);
    EXPECT_EQ(t.host->state("main"), WindowState::Maximized);
    answer = call(t, "main", "app_window_toggle_maximize");
    EXPECT_EQ(answer.value, false);
    EXPECT_EQ(t.host->state("main"), WindowState::Normal);
    // Nothing here creates the full-screen set.
    EXPECT_EQ(existing_maximized_before_fullscreen(), nullptr);

    // An operation failure comes back unchanged as the error text.
    t.host->fail_op(Op::Maximize, "maximize broke");
    answer = call(t, "main", "app_window_toggle_maximize");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "maximize broke");

    // A failing full-screen query counts as not in full screen.
    t.host->clear_failures();
    t.host->fail_query(Query::Fullscreen, "no idea");
    answer = call(t, "main", "app_window_toggle_maximize");
    // With the full-screen query failing, the still-normal window is maximised as usual and the
    // answer is true.
    EXPECT_EQ(answer.value, true);
}

// Entering full screen from a maximised window adds its label; leaving removes the label and
// restores the maximised state.
TEST(Dispatch, FullscreenRemembersMaximisedWindows) {
    Terminal t;
    t.open_window("main");
    t.host->set_state("main", WindowState::Maximized);

    auto answer = call(t, "main", "app_window_toggle_fullscreen");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, true);
    EXPECT_EQ(t.host->state("main"), WindowState::Fullscreen);
    EXPECT_TRUE(in_fullscreen_set("main"));

    answer = call(t, "main", "app_window_toggle_fullscreen");
    EXPECT_EQ(answer.value, false);
    EXPECT_FALSE(in_fullscreen_set("main"));
    EXPECT_EQ(t.host->state("main"), WindowState::Maximized);
}

// A stale label is cleared when the window enters full screen while not maximised, so a later
// leave does not maximise it.
TEST(Dispatch, FullscreenOfARestoredWindowStaysRestored) {
    Terminal t;
    t.open_window("chart_win_5_5");
    // An earlier entry while maximised left the label in the set.
    t.host->set_state("chart_win_5_5", WindowState::Maximized);
    EXPECT_EQ(call(t, "chart_win_5_5", "app_window_toggle_fullscreen").value, true);
    // The window leaves full screen by other means, so its label stays behind in the set.
    t.host->set_state("chart_win_5_5", WindowState::Normal);
    EXPECT_TRUE(in_fullscreen_set("chart_win_5_5"));

    EXPECT_EQ(call(t, "chart_win_5_5", "app_window_toggle_fullscreen").value, true);
    EXPECT_FALSE(in_fullscreen_set("chart_win_5_5"));
    EXPECT_EQ(call(t, "chart_win_5_5", "app_window_toggle_fullscreen").value, false);
    EXPECT_EQ(t.host->state("chart_win_5_5"), WindowState::Normal);
}

// Toggle maximize on a full-screen window leaves full screen and drops the label without issuing a
// Maximize operation.
TEST(Dispatch, LeavingFullscreenThroughToggleMaximize) {
    Terminal t;
    t.open_window("main");
    t.host->set_state("main", WindowState::Maximized);
    ASSERT_EQ(call(t, "main", "app_window_toggle_fullscreen").value, true);

    auto answer = call(t, "main", "app_window_toggle_maximize");
    ASSERT_TRUE(answer.ok);
    EXPECT_FALSE(in_fullscreen_set("main"));
    // Not maximised by the command; the answer says what the window is now.
    EXPECT_NE(t.host->state("main"), WindowState::Fullscreen);
    EXPECT_EQ(answer.value, t.host->state("main") == WindowState::Maximized);
    const auto ops = t.host->ops_of("main");
    EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::Maximize), 0);
}

// A failing full-screen query ends toggle full screen with that error, whereas toggle maximize
// treats the same failure as not full screen.
TEST(Dispatch, FullscreenFailures) {
    Terminal t;
    t.open_window("main");
    t.host->fail_query(Query::Fullscreen, "query failed");
    auto answer = call(t, "main", "app_window_toggle_fullscreen");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "query failed");

    // Entering: the set change stays when the switch fails.
    t.host->clear_failures();
    t.host->set_state("main", WindowState::Maximized);
    t.host->fail_op(Op::EnterFullscreen, "no full screen");
    answer = call(t, "main", "app_window_toggle_fullscreen");
    EXPECT_EQ(answer.error(), "no full screen");
    EXPECT_TRUE(in_fullscreen_set("main"));
}

// The two toggles place their set change differently around a failed leave of full screen.
TEST(Dispatch, LeavingFullscreenFailures) {
    // A maximised main window taken to full screen, whose next leave of full screen fails.
    const auto fullscreen_from_maximized = [](Terminal& t) {
        t.open_window("main");
        t.host->set_state("main", WindowState::Maximized);
        ASSERT_EQ(call(t, "main", "app_window_toggle_fullscreen").value, true);
        // Only the leave fails; the entry above has already succeeded.
        t.host->fail_op(Op::LeaveFullscreen, "cannot leave");
    };
    // Toggle maximize: a failed leave is reported and the set keeps the label.
    {
        Terminal t;
        fullscreen_from_maximized(t);
        auto answer = call(t, "main", "app_window_toggle_maximize");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), "cannot leave");
        EXPECT_TRUE(in_fullscreen_set("main"));
        // The window stays in full screen.
        EXPECT_EQ(t.host->state("main"), WindowState::Fullscreen);
    }
    // Toggle full screen: the label is taken out before the leave, and stays out when it fails.
    {
        Terminal t;
        fullscreen_from_maximized(t);
        auto answer = call(t, "main", "app_window_toggle_fullscreen");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error(), "cannot leave");
        EXPECT_FALSE(in_fullscreen_set("main"));
        const auto ops = t.host->ops_of("main");
        EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::Maximize), 0) << "no re-maximise after a failed leave";
    }
}

// Once the set is poisoned, entering full screen does not record the label, and leaving treats it
// as absent.
TEST(Dispatch, PoisonedSetSkipsItsChanges) {
    Terminal t;
    const std::string label = "chart_win_7_7";
    t.open_window(label);
    t.host->set_state(label, WindowState::Maximized);
    // The set is poisoned before any command runs.
    init_maximized_before_fullscreen().poison();
    EXPECT_EQ(call(t, label, "app_window_toggle_fullscreen").value, true);
    EXPECT_FALSE(in_fullscreen_set(label));
    // Leaving: the label counts as not in the set, so nothing re-maximises the window.
    t.host->set_state(label, WindowState::Fullscreen);
    EXPECT_EQ(call(t, label, "app_window_toggle_fullscreen").value, false);
    const auto ops = t.host->ops_of(label);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::Maximize), 0);
}

// An exception thrown while a guard holds the lock leaves the set poisoned for the next holder.
TEST(Dispatch, AHolderThatFailsPoisonsTheSet) {
    MaximizedBeforeFullscreen& set = init_maximized_before_fullscreen();
    try {
        auto guard = set.lock();
        guard.labels().insert("chart_win_8_8");
        throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    auto guard = set.lock();
    EXPECT_TRUE(guard.poisoned());
}

TEST(Dispatch, StartDraggingFallsBack) {
    Terminal t;
    t.open_window("main");
    EXPECT_TRUE(call(t, "main", "app_window_start_dragging").value.is_null());

    // When the host starts the drag itself, no desktop call is made.
    EXPECT_TRUE(t.sys.desktop.calls().empty()) << "the host's own start needs no fallback";

    // The host cannot start the move: the system's move loop through the window's handle.
    t.host->fail_op(Op::StartDragging, "cannot drag");
    auto answer = call(t, "main", "app_window_start_dragging");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_TRUE(answer.value.is_null());
    const host::NativeHandle handle = t.host->native_handle("main").value();
    std::vector<std::string> fallback;
    for (const auto& c : t.sys.desktop.calls()) {
        if (c.op == win::fake::DesktopOp::ReleaseCapture) fallback.push_back("ReleaseCapture");
        if (c.op == win::fake::DesktopOp::SendMessage)
            fallback.push_back("SendMessage " + std::to_string(c.window) + " " + std::to_string(c.code) + " " +
                               std::to_string(c.flags));
    }
    // The fallback releases capture and then sends code 161 with flags 2 to the window's native
    // handle, in that order.
    EXPECT_EQ(fallback, (std::vector<std::string>{"ReleaseCapture", "SendMessage " + std::to_string(handle) + " 161 2"}));

    // Without a native handle the fallback cannot run. The answer becomes START_DRAGGING_FAILED,
    // and the two earlier desktop calls remain the only ones.
    t.host->fail_native_handle("no handle");
    answer = call(t, "main", "app_window_start_dragging");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "START_DRAGGING_FAILED");
    EXPECT_EQ(t.sys.desktop.calls().size(), 2u) << "no handle, no fallback";
}

// A missing url and a non-string url are both refused with an error that names url, and neither
// reaches the shell. A string URL is accepted with a null answer.
TEST(Dispatch, ExternalUrlArgumentErrors) {
    Terminal t;
    t.open_window("main");
    auto missing = call(t, "main", "app_open_external_url");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error().find("url"), std::string::npos);
    auto wrong = call(t, "main", "app_open_external_url", {{"url", 5}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.error().find("url"), std::string::npos);
    EXPECT_TRUE(t.sys.shell.executed().empty());
    auto ok = call(t, "main", "app_open_external_url", {{"url", "https://t.me/vornak_support"}});
    EXPECT_TRUE(ok.ok) << ok.error();
    EXPECT_TRUE(ok.value.is_null());
}

// The label names no window. dispatch_command still knows the command and returns true, answering
// with ok false and this error text.
TEST(Dispatch, CallerThatIsNoWindow) {
    Terminal t;
    host::CommandCall call;
    call.command = "app_window_minimize";
    call.webview_label = "gone";
    std::optional<std::pair<bool, host::Json>> got;
    call.responder = host::Responder([&](bool ok, host::Json v) { got.emplace(ok, std::move(v)); });
    EXPECT_TRUE(dispatch_command(t.app, call));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->first);
    EXPECT_EQ(got->second, "current webview is not a WebviewWindow");
}
