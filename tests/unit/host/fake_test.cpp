// The shared road of a page's call (access control, stock commands, handler, argument reader)
// and the in-memory backend that product unit tests use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vornak/host/fake.hpp"

using namespace vornak;
using namespace vornak::host;

namespace {

// Grants what a predicate allows and records every check it was asked.
class RecordingAcl : public AccessControl {
public:
    explicit RecordingAcl(std::function<bool(const CallOrigin&)> grant) : grant_(std::move(grant)) {}
    // Every check is recorded before the predicate decides; nullopt grants, and a message refuses.
    std::optional<std::string> check(const CallOrigin& o) const override {
        std::lock_guard lock(m_);
        // The origin's fields are copied into owned strings, so the records stay usable after
        // check returns.
        seen.push_back({std::string(o.command), std::string(o.window_label), std::string(o.webview_label), o.local,
                        std::string(o.url)});
        if (grant_(o)) return std::nullopt;
        // Refusal text has the form "Command x not allowed by ACL", which the routing tests
        // compare verbatim.
        return "Command " + std::string(o.command) + " not allowed by ACL";
    }
    struct Seen {
        std::string command, window, webview;
        bool local;
        std::string url;
    };
    // mutable so that the const check can append; tests read it after their calls have returned.
    mutable std::vector<Seen> seen;

private:
    std::function<bool(const CallOrigin&)> grant_;
    mutable std::mutex m_;
};

// The identifier, name and version here are what the stock plugin:app commands report.
Context context_with(std::shared_ptr<AccessControl> acl) {
    Context c;
    c.config.identifier = "com.vornak.plotmere";
    c.package_info.name = "Vornak-Plotmere";
    c.package_info.version = "1.10.4";
    c.acl = std::move(acl);
    return c;
}

std::shared_ptr<RecordingAcl> allow_all() {
    return std::make_shared<RecordingAcl>([](const CallOrigin&) { return true; });
}

// Builds an App on a FakeBackend; by default tasks run inline, every command is granted, and the
// empty handler means none is registered.
struct Harness {
    explicit Harness(CommandHandler handler = {}, std::shared_ptr<AccessControl> acl = allow_all(),
                     FakeBackend::Tasks mode = FakeBackend::Tasks::Inline)
        : fake(std::make_shared<FakeBackend>(mode)),
          app(Builder().backend(fake).invoke_handler(std::move(handler)).build(context_with(std::move(acl))).value()) {}

    // The title is "T " plus the label, so plugin:window|title on main answers "T main"; value()
    // assumes the build succeeds.
    WebviewWindow window(const std::string& label, bool maximized = false) {
        WebviewWindowBuilder b(app, label, WebviewUrl::app("index.html"));
        b.title("T " + label).maximized(maximized);
        return b.build().value();
    }

    std::shared_ptr<FakeBackend> fake;
    App app;
};

// A page URL that is_local_url accepts; most calls below come from it.
constexpr const char* kLocalPage = "http://vornak.localhost/index.html";

}  // namespace

// ---------------------------------------------------------------- local origin

TEST(HostLocalOrigin, RecognisesTheLocalOriginOnly) {
    // Local means the http scheme on host vornak.localhost with no port, or the vornak scheme with
    // host localhost, also accepted with an upper-case scheme; near misses in scheme, port or host
    // suffix are not local.
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"http://vornak.localhost/index.html", true},
        {"http://vornak.localhost/", true},
        {"http://vornak.localhost", true},
        {"http://vornak.localhost?x=1", true},
        {"http://vornak.localhost#f", true},
        {"vornak://localhost/index.html", true},
        {"VORNAK://localhost/", true},
        {"https://vornak.localhost/index.html", false},   // served over http only
        {"http://vornak.localhost:8080/index.html", false},
        {"http://vornak.localhost.evil.example/", false},
        {"http://vornak.localhostx/", false},
        {"https://vornak.example/chart", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_url(c.url), c.local) << c.url;
}

// ---------------------------------------------------------------- argument reader

TEST(HostArgs, ReadsTextArgumentsAndExplainsEveryRefusal) {
    // Each case gives the arguments (nullopt for a raw-bytes call), whether the key is required,
    // and either the expected value or the full error text, which names the key, the command and
    // then the reason.
    struct Case {
        std::optional<Json> args;
        bool required;
        std::optional<std::string> value;  // expected value (nullopt with empty error = absent)
        std::string error;
    } cases[] = {
        {Json{{"url", "https://x.example/"}}, true, "https://x.example/", ""},
        {Json{{"url", ""}}, true, "", ""},
        {Json::object(), true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: missing required key url"},
        {Json{{"url", 5}}, true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: integer, expected a string"},
        {Json{{"url", nullptr}}, true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: null, expected a string"},
        {Json{{"url", true}}, true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: boolean, expected a string"},
        {Json{{"url", 1.5}}, true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: floating point number, expected a string"},
        {Json{{"url", Json::array()}}, true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: array, expected a string"},
        {Json{{"url", Json::object()}}, true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: object, expected a string"},
        {std::nullopt, true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: the call carries raw bytes, not an argument object"},
        {Json::array(), true, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: array, expected an argument object"},
        // Optional: missing and null are both absent; other types still refused.
        {Json::object(), false, std::nullopt, ""},
        {Json{{"url", nullptr}}, false, std::nullopt, ""},
        {Json{{"url", "/chart"}}, false, "/chart", ""},
        {Json{{"url", 7}}, false, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: invalid type: integer, expected a string"},
        {std::nullopt, false, std::nullopt,
         "invalid args `url` for command `app_open_external_url`: the call carries raw bytes, not an argument object"},
    };
    for (const auto& c : cases) {
        // The call is built directly with an empty Responder; only the argument readers are
        // exercised.
        CommandCall call{"app_open_external_url", c.args, "main", kLocalPage, Responder()};
        const std::string where = c.args ? c.args->dump() : "<raw>";
        if (c.required) {
            auto r = call.required_string("url");
            if (c.error.empty()) {
                ASSERT_TRUE(r.ok()) << where << " " << r.error();
                // Required reads yield the string itself, so the expected optional is unwrapped.
                EXPECT_EQ(*r, *c.value) << where;
            } else {
                ASSERT_FALSE(r.ok()) << where;
                EXPECT_EQ(r.error(), c.error) << where;
            }
        } else {
            auto r = call.optional_string("url");
            if (c.error.empty()) {
                ASSERT_TRUE(r.ok()) << where << " " << r.error();
                // optional_string yields an optional that is compared whole: nullopt means the key
                // was missing or null.
                EXPECT_EQ(*r, c.value) << where;
            } else {
                ASSERT_FALSE(r.ok()) << where;
                EXPECT_EQ(r.error(), c.error) << where;
            }
        }
    }
}

// ---------------------------------------------------------------- responder

TEST(HostResponder, AnswersOnceAndRejectsWhenDropped) {
    // Four scopes give five answers: the resolve, the plain drop, b's reject, then a's own dropped
    // call and the moved answer in the last scope.
    std::vector<std::pair<bool, Json>> got;
    auto sink = [&](bool ok, Json v) { got.emplace_back(ok, std::move(v)); };
    {
        Responder r(sink);
        r.resolve(42);
        r.reject("late");  // ignored: the page already has its answer
        // answered() stays true, and the later reject sends nothing.
        EXPECT_TRUE(r.answered());
    }
    { Responder dropped(sink); }
    {
        Responder a(sink);
        Responder b(std::move(a));  // moving keeps one live answer channel
        // A moved-from Responder reports answered, so its destructor sends no dropped-call
        // rejection.
        EXPECT_TRUE(a.answered());
        b.reject("E");
    }
    {
        Responder a(sink), b(sink);
        a = std::move(b);  // a's own call is dropped, b's lives on in a
        a.resolve("moved");
    }
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], std::make_pair(true, Json(42)));
    EXPECT_EQ(got[1], std::make_pair(false, Json("the command was dropped without an answer")));
    EXPECT_EQ(got[2], std::make_pair(false, Json("E")));
    EXPECT_EQ(got[3], std::make_pair(false, Json("the command was dropped without an answer")));
    EXPECT_EQ(got[4], std::make_pair(true, Json("moved")));
}

// ---------------------------------------------------------------- the road of a call

TEST(HostRouting, EveryCallIsCheckedWithLabelAndPageBeforeTheHandler) {
    // Grants only calls whose window label is main.
    auto acl = std::make_shared<RecordingAcl>([](const CallOrigin& o) { return o.window_label == "main"; });
    int handled = 0;
    // The handler answers with the caller's page URL, so the test can see which URL the call
    // carried.
    Harness h(
        [&](App&, CommandCall& c) {
            ++handled;
            c.responder.resolve(c.url);
            return true;
        },
        acl);
    h.window("main");
    h.window("setup_wizard");

    // A remote page in main is granted; the ACL still receives it, with local false.
    auto ok = h.fake->invoke("main", "https://vornak.example/chart?x#y", "app_window_minimize");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, "https://vornak.example/chart?x#y");

    // setup_wizard's call is refused before the handler runs.
    auto refused = h.fake->invoke("setup_wizard", kLocalPage, "app_window_minimize");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error(), "Command app_window_minimize not allowed by ACL");
    // Stock commands go through the same check.
    auto stock = h.fake->invoke("setup_wizard", kLocalPage, "plugin:window|minimize");
    EXPECT_EQ(stock.error(), "Command plugin:window|minimize not allowed by ACL");
    // Only the granted call reached the handler.
    EXPECT_EQ(handled, 1);

    // Three checks in call order: main's app command, then setup_wizard's app command and its
    // stock command.
    ASSERT_EQ(acl->seen.size(), 3u);
    EXPECT_EQ(acl->seen[0].command, "app_window_minimize");
    EXPECT_EQ(acl->seen[0].window, "main");
    // A window built with one label has a webview with the same label.
    EXPECT_EQ(acl->seen[0].webview, "main");
    EXPECT_FALSE(acl->seen[0].local);
    EXPECT_EQ(acl->seen[0].url, "https://vornak.example/chart?x#y");
    EXPECT_TRUE(acl->seen[1].local);
    // The refused minimize left setup_wizard's state unchanged.
    EXPECT_EQ(h.fake->state("setup_wizard"), WindowState::Normal);
}

TEST(HostRouting, NoAccessControlTablesMeansNothingIsGranted) {
    // A Context without an acl refuses every command, even with a handler that would resolve and
    // no window built.
    Context c;  // no acl
    auto fake = std::make_shared<FakeBackend>();
    App app = Builder().backend(fake).invoke_handler([](App&, CommandCall& call) {
        call.responder.resolve(true);
        return true;
    }).build(c).value();
    EXPECT_EQ(fake->invoke("main", kLocalPage, "x").error(), "Command x not allowed by ACL");
}

TEST(HostRouting, UnhandledAndDroppedCallsGetTheHostsTexts) {
    Harness h([](App&, CommandCall& c) {
        if (c.command == "drop") {
            Responder gone = std::move(c.responder);  // dropped unanswered at the end of scope
            return true;
        }
        if (c.command == "declined_after_answer") {
            c.responder.resolve(1);
            return false;  // already answered: no second answer
        }
        return false;
    });
    h.window("main");
    // A handler returning false without answering gives the not-found text.
    EXPECT_EQ(h.fake->invoke("main", kLocalPage, "nope").error(), "Command nope not found");
    // The moved Responder dies unanswered at the end of its scope, giving the dropped-call text.
    EXPECT_EQ(h.fake->invoke("main", kLocalPage, "drop").error(), "the command was dropped without an answer");
    // The earlier answer stands even though the handler then returned false.
    auto a = h.fake->invoke("main", kLocalPage, "declined_after_answer");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, 1);

    Harness none;  // no handler registered (the wizard)
    none.window("main");
    // Without a handler, even an app command gets the not-found text.
    EXPECT_EQ(none.fake->invoke("main", kLocalPage, "app_window_close").error(), "Command app_window_close not found");
}

TEST(HostRouting, HandlerTasksAnswerFromWorkerThreads) {
    Harness h(
        [](App& app, CommandCall& c) {
            // The responder moves into a shared_ptr so that the task, which runs after the handler
            // returns true, can own it; the task also holds its own copy of app.
            auto responder = std::make_shared<Responder>(std::move(c.responder));
            app.spawn([app, responder]() mutable {
                auto win = app.get_webview_window("main");
                responder->resolve(win ? Json(win->label()) : Json(nullptr));
            });
            return true;
        },
        allow_all(), FakeBackend::Tasks::Threads);
    h.window("main");
    // call returns a pending handle instead of blocking like invoke; wait() returns once the
    // worker answers.
    auto pending = h.fake->call("main", kLocalPage, "task");
    EXPECT_EQ(pending->wait().value, "main");
    // Waiting for idle makes the task count final before it is checked.
    h.fake->wait_for_idle();
    EXPECT_EQ(h.fake->tasks_started(), 1u);
}

TEST(HostRouting, StockAppCommandsReportIdentity) {
    Harness h;
    h.window("main");
    EXPECT_EQ(h.fake->invoke("main", kLocalPage, "plugin:app|name").value, "Vornak-Plotmere");
    EXPECT_EQ(h.fake->invoke("main", kLocalPage, "plugin:app|version").value, "1.10.4");
    EXPECT_EQ(h.fake->invoke("main", kLocalPage, "plugin:app|identifier").value, "com.vornak.plotmere");
    // Other app, tray and window commands, and a name without the pipe separator, get the "does
    // not offer" text.
    for (const char* cmd : {"plugin:app|bundle_type", "plugin:tray|new", "plugin:window|set_size", "plugin:nopipe"}) {
        auto a = h.fake->invoke("main", kLocalPage, cmd);
        EXPECT_FALSE(a.ok) << cmd;
        EXPECT_EQ(a.error(), std::string("the window host does not offer ") + cmd);
    }
}

// Steps run in sequence on shared windows, and each step checks the state of its label afterwards.
TEST(HostRouting, StockWindowCommandsActOnTheCallerOrTheNamedWindow) {
    Harness h;
    h.window("main");
    h.window("chart_win_1_1");
    struct Step {
        const char* caller;
        const char* command;
        Json args;
        Json value;  // expected answer; a string starting with "!" is an expected error
        const char* label;
        WindowState state;
    } steps[] = {
        {"main", "plugin:window|is_maximized", Json::object(), false, "main", WindowState::Normal},
        {"main", "plugin:window|toggle_maximize", Json::object(), nullptr, "main", WindowState::Maximized},
        {"main", "plugin:window|is_maximized", Json::object(), true, "main", WindowState::Maximized},
        {"main", "plugin:window|internal_toggle_maximize", Json::object(), nullptr, "main", WindowState::Normal},
        {"main", "plugin:window|set_fullscreen", Json{{"value", true}}, nullptr, "main", WindowState::Fullscreen},
        {"main", "plugin:window|is_fullscreen", Json::object(), true, "main", WindowState::Fullscreen},
        {"main", "plugin:window|set_fullscreen", Json{{"value", false}}, nullptr, "main", WindowState::Normal},
        {"main", "plugin:window|set_fullscreen", Json::object(),
         "!invalid args `value` for command `plugin:window|set_fullscreen`: missing required key value", "main",
         WindowState::Normal},
        {"main", "plugin:window|minimize", Json{{"label", "chart_win_1_1"}}, nullptr, "chart_win_1_1",
         WindowState::Minimized},
        {"main", "plugin:window|is_minimized", Json{{"label", "chart_win_1_1"}}, true, "chart_win_1_1",
         WindowState::Minimized},
        {"main", "plugin:window|title", Json::object(), "T main", "main", WindowState::Normal},
        {"main", "plugin:window|minimize", Json{{"label", "ghost"}},
         "!the window `ghost` does not exist (it was closed or never built)", "main", WindowState::Normal},
        {"main", "plugin:window|minimize", Json{{"label", 3}},
         "!invalid args `label` for command `plugin:window|minimize`: invalid type: integer, expected a string", "main",
         WindowState::Normal},
        {"chart_win_1_1", "plugin:window|close", Json::object(), nullptr, "main", WindowState::Normal},
    };
    for (const auto& s : steps) {
        auto a = h.fake->invoke(s.caller, kLocalPage, s.command, s.args);
        if (s.value.is_string() && s.value.get<std::string>().starts_with("!")) {
            EXPECT_FALSE(a.ok) << s.command;
            EXPECT_EQ(a.error(), s.value.get<std::string>().substr(1)) << s.command;
        } else {
            EXPECT_TRUE(a.ok) << s.command << " " << a.value.dump();
            EXPECT_EQ(a.value, s.value) << s.command;
        }
        // The state is checked after error steps too, so a refused step must leave its window as
        // it was.
        EXPECT_EQ(h.fake->state(s.label), s.state) << s.command;
    }
    // The chart window closed itself in the last step, and settings no longer finds it.
    EXPECT_FALSE(h.fake->settings("chart_win_1_1"));
}

TEST(HostRouting, DoublePressOnlyMaximisesWindowsThatMayBe) {
    Harness h;
    WebviewWindowBuilder b(h.app, "setup_wizard", WebviewUrl::app("setup_wizard.html"));
    // With maximizable(false), internal_toggle_maximize answers ok but the window stays Normal.
    b.resizable(false).maximizable(false);
    ASSERT_TRUE(b.build().ok());
    EXPECT_TRUE(h.fake->invoke("setup_wizard", kLocalPage, "plugin:window|internal_toggle_maximize").ok);
    EXPECT_EQ(h.fake->state("setup_wizard"), WindowState::Normal);
}

TEST(HostRouting, FailedWindowOperationsPassTheirTextToThePage) {
    Harness h;
    h.window("main");
    // A scripted operation failure passes its text to the page unchanged.
    h.fake->fail_op(Backend::WindowOp::Maximize, "maximize failed: no window manager");
    auto a = h.fake->invoke("main", kLocalPage, "plugin:window|maximize");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "maximize failed: no window manager");
    // Failing the Maximized query also fails toggle_maximize, which reads that state before
    // acting.
    h.fake->fail_query(Backend::WindowQuery::Maximized, "query failed");
    EXPECT_EQ(h.fake->invoke("main", kLocalPage, "plugin:window|toggle_maximize").error(), "query failed");
}

// ---------------------------------------------------------------- window states

TEST(HostWindowStates, TransitionsFollowADesktopWindowManager) {
    using Op = Backend::WindowOp;
    using S = WindowState;
    // Each case applies its ops to a fresh Normal window; leaving fullscreen or unminimizing
    // returns to the earlier state, a repeated enter keeps the first remembered state,
    // unmaximizing while minimized ends in Normal, and focus and dragging change nothing.
    struct Case {
        std::vector<Op> ops;
        S expected;
    } cases[] = {
        {{}, S::Normal},
        {{Op::Maximize}, S::Maximized},
        {{Op::Maximize, Op::Unmaximize}, S::Normal},
        {{Op::Unmaximize}, S::Normal},
        {{Op::Minimize, Op::Unminimize}, S::Normal},
        {{Op::Maximize, Op::Minimize, Op::Unminimize}, S::Maximized},
        {{Op::Maximize, Op::EnterFullscreen}, S::Fullscreen},
        {{Op::Maximize, Op::EnterFullscreen, Op::LeaveFullscreen}, S::Maximized},
        {{Op::EnterFullscreen, Op::LeaveFullscreen}, S::Normal},
        {{Op::EnterFullscreen, Op::EnterFullscreen, Op::LeaveFullscreen}, S::Normal},
        {{Op::LeaveFullscreen}, S::Normal},
        {{Op::EnterFullscreen, Op::Maximize}, S::Maximized},
        {{Op::EnterFullscreen, Op::Minimize, Op::Unminimize}, S::Fullscreen},
        {{Op::Maximize, Op::Minimize, Op::Unmaximize, Op::Unminimize}, S::Normal},
        {{Op::Minimize, Op::EnterFullscreen, Op::LeaveFullscreen}, S::Normal},
        {{Op::SetFocus, Op::StartDragging}, S::Normal},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A fresh harness per case, so no state carries over between cases.
        Harness h;
        auto w = h.window("main");
        for (Op op : c.ops) ASSERT_TRUE(h.fake->window_op("main", op).ok());
        EXPECT_EQ(h.fake->state("main"), c.expected) << "case " << i;
        // The window's own queries agree with the fake's state.
        EXPECT_EQ(*w.is_maximized(), c.expected == S::Maximized) << "case " << i;
        EXPECT_EQ(*w.is_minimized(), c.expected == S::Minimized) << "case " << i;
        EXPECT_EQ(*w.is_fullscreen(), c.expected == S::Fullscreen) << "case " << i;
        ++i;
    }
}

// ---------------------------------------------------------------- the fake itself

TEST(HostFake, RecordsBuiltWindowsWithTheirSettings) {
    Harness h;
    WebviewWindowBuilder b(h.app, "main", WebviewUrl::app("index.html"));
    b.title("Vornak Plotmere")
        .inner_size(1600, 920)
        .min_inner_size(1024, 640)
        .center()
        .maximized(true)
        .theme(Theme::Dark)
        .background_color({9, 13, 22, 255})
        .webview_background_color({9, 13, 22, 255})
        .additional_browser_args("--a --b")
        .initialization_script_for_main_only("one")
        .initialization_script_for_main_only("two");
    // Icon pixels take 4 bytes each: 2 x 2 x 4 = 16 bytes is accepted, 15 is refused with that
    // arithmetic, and an empty Icon has its own text.
    ASSERT_TRUE(b.icon(Icon{std::vector<uint8_t>(16, 1), 2, 2}).ok());
    EXPECT_EQ(b.icon(Icon{std::vector<uint8_t>(15, 1), 2, 2}).error(),
              "invalid icon: the pixel buffer holds 15 bytes, expected 2 x 2 x 4 = 16");
    EXPECT_EQ(b.icon(Icon{}).error(), "invalid icon: the image is empty");
    auto w = b.build();
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->label(), "main");

    auto s = h.fake->settings("main");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, "Vornak Plotmere");
    EXPECT_EQ(s->url.kind, WebviewUrl::Kind::App);
    EXPECT_EQ(s->url.value, "index.html");
    EXPECT_EQ(s->inner_size, std::make_pair(1600.0, 920.0));
    EXPECT_EQ(s->min_inner_size, std::make_pair(1024.0, 640.0));
    EXPECT_TRUE(s->center);
    EXPECT_EQ(s->theme, Theme::Dark);
    EXPECT_EQ(s->background_color, (Rgba{9, 13, 22, 255}));
    // Both main-frame scripts are kept, in call order.
    EXPECT_EQ(s->main_frame_scripts, (std::vector<std::string>{"one", "two"}));
    ASSERT_TRUE(s->icon);
    EXPECT_EQ(s->icon->width, 2u);
    // maximized(true) starts the window Maximized, and the new window has focus.
    EXPECT_EQ(h.fake->state("main"), WindowState::Maximized);
    EXPECT_EQ(h.fake->focused(), "main");
    ASSERT_TRUE(h.app.get_webview_window("main"));
    // Labels are matched case-sensitively.
    EXPECT_FALSE(h.app.get_webview_window("Main"));
}

TEST(HostFake, RefusesDuplicateLabelsAndMismatchedBrowserArguments) {
    Harness h;
    auto build = [&](const char* label, const char* args) {
        WebviewWindowBuilder b(h.app, label, WebviewUrl::app("index.html"));
        b.additional_browser_args(args);
        return b.build();
    };
    ASSERT_TRUE(build("main", "--x").ok());
    // A second build with a live label is refused.
    EXPECT_EQ(build("main", "--x").error(), "a window with the label `main` already exists");
    auto other = build("chart_win_1_1", "--y");
    ASSERT_FALSE(other.ok());
    // Later windows must use the first window's browser arguments; the refusal quotes them.
    EXPECT_NE(other.error().find("\"--x\""), std::string::npos);
    EXPECT_TRUE(build("chart_win_1_1", "--x").ok());
    // A closed window frees its label.
    h.fake->close_window("main");
    // built() counts every successful build, including the closed main: 3.
    EXPECT_TRUE(build("main", "--x").ok());
    EXPECT_EQ(h.fake->built().size(), 3u);
}

TEST(HostFake, ScriptedFailuresHitTheChosenWindowUntilCleared) {
    Harness h;
    auto main = h.window("main");
    auto chart = h.window("chart_win_1_1");
    // A failure given a label hits only that window; fail_native_handle has none, so it hits both.
    h.fake->fail_op(Backend::WindowOp::Minimize, "minimize refused", "main");
    h.fake->fail_native_handle("no handle");
    h.fake->fail_eval("eval refused", "chart_win_1_1");
    EXPECT_EQ(main.minimize().error(), "minimize refused");
    EXPECT_TRUE(chart.minimize().ok());
    EXPECT_EQ(main.native_handle().error(), "no handle");
    EXPECT_EQ(chart.native_handle().error(), "no handle");
    EXPECT_TRUE(main.eval("1").ok());
    EXPECT_EQ(chart.eval("2").error(), "eval refused");
    h.fake->fail_build("build refused");
    EXPECT_EQ(WebviewWindowBuilder(h.app, "x", WebviewUrl::app("index.html")).build().error(), "build refused");
    h.fake->clear_failures();
    EXPECT_TRUE(main.minimize().ok());
    EXPECT_TRUE(main.native_handle().ok());
    // Each window has its own native handle.
    EXPECT_NE(*main.native_handle(), *chart.native_handle());

    auto ops = h.fake->ops();
    // The op log holds the failed and successful minimizes only; native_handle and eval calls are
    // not logged there.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_FALSE(ops[0].ok);
    EXPECT_TRUE(ops[1].ok);
    EXPECT_TRUE(ops[2].ok);
    // Only main's eval appears; the refused one in chart is not listed for main.
    EXPECT_EQ(h.fake->evals_in("main"), std::vector<std::string>{"1"});
}

TEST(HostFake, ClosedWindowsRefuseEverything) {
    Harness h;
    auto w = h.window("main");
    ASSERT_TRUE(w.close().ok());
    const std::string gone = "the window `main` does not exist (it was closed or never built)";
    EXPECT_EQ(w.minimize().error(), gone);
    EXPECT_EQ(w.is_maximized().error(), gone);
    EXPECT_EQ(w.native_handle().error(), gone);
    EXPECT_EQ(w.eval("x").error(), gone);
    // A closed window is also gone from the app's window list.
    EXPECT_TRUE(h.app.webview_windows().empty());
}

TEST(HostFake, EvaluationsFromThreadsAreKeptInIssueOrderPerThread) {
    Harness h;
    auto w = h.window("main");
    // Threads may interleave freely, but each thread's numbers 0 to 199 must appear in order.
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([w, t]() mutable {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(w.eval(std::to_string(t) + ":" + std::to_string(i)).ok());
        });
    for (auto& th : threads) th.join();
    auto evals = h.fake->evals_in("main");
    ASSERT_EQ(evals.size(), size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& e : evals) {
        // The thread index precedes the colon and the sequence number follows it.
        const int t = std::stoi(e.substr(0, e.find(':')));
        EXPECT_EQ(std::stoi(e.substr(e.find(':') + 1)), next[t]++);
    }
}

TEST(HostFake, RunEndsWithZeroWhenTheLastWindowCloses) {
    auto fake = std::make_shared<FakeBackend>();
    App app = Builder()
                  .backend(fake)
                  .setup([](App& a) {
                      // setup builds main; value() stops the test if that build fails.
                      WebviewWindowBuilder(a, "main", WebviewUrl::app("index.html")).build().value();
                      return Status();
                  })
                  .build(Context())
                  .value();
    std::thread closer([&] {
        while (!fake->settings("main")) std::this_thread::yield();
        fake->close_window("main");
    });
    // run may end by returning or by throwing FakeExit; either way exit code 0 is recorded.
    try {
        run(app);
    } catch (const FakeExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    closer.join();
    EXPECT_EQ(fake->exit_code(), 0);
}

TEST(HostFake, FailedSetupIsAFatalStopWithTheHostsMessage) {
    auto fake = std::make_shared<FakeBackend>();
    // A setup error becomes a FakeFatal carrying the "Failed to setup app: " prefix.
    App app = Builder().backend(fake).setup([](App&) { return Status(make_error("no browser")); }).build(Context()).value();
    try {
        run(app);
        FAIL() << "run returned";
    } catch (const FakeFatal& f) {
        EXPECT_EQ(f.message, "Failed to setup app: no browser");
    }
}

TEST(HostFake, ExitFromATaskIsRecorded) {
    Harness h({}, allow_all(), FakeBackend::Tasks::Threads);
    // exit(3) from a worker task is recorded; calling exit on the test thread throws FakeExit and
    // records 4.
    h.app.spawn([app = h.app]() mutable { app.exit(3); });
    h.fake->wait_for_idle();
    EXPECT_EQ(h.fake->exit_code(), 3);
    EXPECT_THROW(h.app.exit(4), FakeExit);
    EXPECT_EQ(h.fake->exit_code(), 4);
}

TEST(HostFake, BlockingJobsRunOrReportCancellation) {
    // Blocking jobs behave the same in both task modes.
    for (auto mode : {FakeBackend::Tasks::Inline, FakeBackend::Tasks::Threads}) {
        Harness h({}, allow_all(), mode);
        std::atomic<int> value{0};
        std::string error;
        // m guards error and value is atomic, because in Threads mode the callbacks may run on a
        // worker.
        std::mutex m;
        // The job's return value reaches the callback as a Result<int>.
        h.app.spawn_blocking<int>([] { return 7; }, [&](Result<int> r) { value = r.ok() ? *r : -1; });
        h.fake->wait_for_idle();
        EXPECT_EQ(value, 7);
        // After cancellation a new job is not started: its callback gets the cancellation text,
        // and the started count stays at 1.
        h.fake->cancel_blocking_jobs("the runtime is shutting down");
        h.app.spawn_blocking<int>([] { return 8; }, [&](Result<int> r) {
            std::lock_guard lock(m);
            error = r.ok() ? "ran" : r.error();
        });
        h.fake->wait_for_idle();
        EXPECT_EQ(error, "the runtime is shutting down");
        EXPECT_EQ(h.fake->blocking_jobs_started(), 1u);
    }
}

TEST(HostFake, NavigationsAskTheWindowsHandler) {
    Harness h;
    std::vector<std::string> asked;
    WebviewWindowBuilder b(h.app, "main", WebviewUrl::app("index.html"));
    // The handler blocks navigations whose scheme is tg and records each URL it is asked about.
    b.on_navigation([&](const url::Url& u) {
        asked.push_back(u.as_str());
        return u.scheme() != "tg";
    });
    ASSERT_TRUE(b.build().ok());
    h.window("plain");  // no handler: everything goes ahead
    auto tg = url::parse("tg://resolve?domain=abc").value();
    auto web = url::parse("https://vornak.example/chart").value();
    EXPECT_EQ(h.fake->navigate("main", tg), false);
    EXPECT_EQ(h.fake->navigate("main", web), true);
    EXPECT_EQ(h.fake->navigate("plain", tg), true);
    // An unknown label gives nullopt rather than a decision.
    EXPECT_EQ(h.fake->navigate("ghost", web), std::nullopt);
    // Only main's handler was asked; the plain window allowed its navigation without asking.
    EXPECT_EQ(asked, (std::vector<std::string>{"tg://resolve?domain=abc", "https://vornak.example/chart"}));
}
