/*
 * Exercises app_open_detached_chart_window as called from the main window. The limit of eight
 * detached windows is checked before the requested address. An accepted call must also be at least
 * 250 ms after the last stamp in LAST_DETACHED_OPEN_MS, and then builds a window labelled
 * chart_win_<ms>_<sequence> on the fixed chart address. The sequence starts at 1 in each Terminal.
 * The stamp and the sequence number are used up once a build is attempted, even a failed one, and
 * threaded tests require the limit and the cooldown to hold when calls race.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell_fixture.hpp"
#include "vornak/scripts/scripts.hpp"
#include "vornak/shell/main_window.hpp"

using namespace vornak;
using namespace vornak::shell;
using namespace vornak::shell::testing;

namespace {

// Makes sure the main window exists, then invokes the command from it; the page defaults to
// kChartPage.
host::FakeBackend::Answer open(Terminal& t, host::Json args = host::Json::object(), const char* page = kChartPage) {
    t.open_window_if_missing("main");
    return t.host->invoke("main", page, "app_open_detached_chart_window", std::move(args));
}

// Exact error text returned when eight detached windows are already open.
const std::string kLimit = "MAX_DETACHED_WINDOWS_REACHED: Chỉ được mở tối đa 8 cửa sổ biểu đồ rời cùng lúc.";

}  // namespace

TEST(DetachedWindow, AddressRules) {
    struct Case { host::Json path; const char* error; const char* url; } cases[] = {
        {nullptr, nullptr, "https://vornak.example/chart"},
        {"", nullptr, "https://vornak.example/chart"},
        {" \t\u00A0", nullptr, "https://vornak.example/chart"},
        {"/chart", nullptr, "https://vornak.example/chart"},
        {"  /chart?layout=4#pane-2 ", nullptr, "https://vornak.example/chart?layout=4#pane-2"},
        {"https://vornak.example/chart?x=1", nullptr, "https://vornak.example/chart?x=1"},
        {"/x/../chart", nullptr, "https://vornak.example/chart"},
        {"/%63hart", "DETACHED_WINDOW_PATH_MUST_BE_CHART", nullptr},
        {"chart", "FORBIDDEN_DETACHED_WINDOW_URL", nullptr},
        {"https://evil.example/chart", "FORBIDDEN_DETACHED_WINDOW_URL", nullptr},
        {"//evil.example/chart", "FORBIDDEN_PROTOCOL_RELATIVE_OR_BACKSLASH_URL", nullptr},
        {"/chart\\x", "FORBIDDEN_PROTOCOL_RELATIVE_OR_BACKSLASH_URL", nullptr},
        {"https://vornak.example", "DETACHED_WINDOW_PATH_MUST_BE_CHART", nullptr},
        {"/chart/", "DETACHED_WINDOW_PATH_MUST_BE_CHART", nullptr},
        {"/charts", "DETACHED_WINDOW_PATH_MUST_BE_CHART", nullptr},
        {"/CHART", "DETACHED_WINDOW_PATH_MUST_BE_CHART", nullptr},
        {"HTTPS://vornak.example/chart", "FORBIDDEN_DETACHED_WINDOW_URL", nullptr},
        {"https://VORNAK.example/chart", "FORBIDDEN_DETACHED_WINDOW_URL", nullptr},
        {"https://vornak.example:443/chart", "FORBIDDEN_DETACHED_WINDOW_URL", nullptr},
        {"http://localhost:5173/chart", "LOCAL_DEBUG_URL_FORBIDDEN_IN_RELEASE", nullptr},
        {"http://localhost:5173", "LOCAL_DEBUG_URL_FORBIDDEN_IN_RELEASE", nullptr},
        {"/chart:99999", "DETACHED_WINDOW_PATH_MUST_BE_CHART", nullptr},
        {"https://vornak.example@evil.example/chart", "FORBIDDEN_DETACHED_WINDOW_URL", nullptr},
        {"https://vornak.example/@evil.example/chart", "DETACHED_WINDOW_PATH_MUST_BE_CHART", nullptr},
    };
    for (const auto& c : cases) {
        Terminal t;
        host::Json args = host::Json::object();
        // A null path leaves the key out rather than sending JSON null.
        if (!c.path.is_null()) args["path"] = c.path;
        auto answer = open(t, args);
        if (c.error) {
            EXPECT_FALSE(answer.ok) << c.path;
            EXPECT_EQ(answer.error(), c.error) << c.path;
            EXPECT_EQ(LAST_DETACHED_OPEN_MS.load(), 0u) << "a refusal must not move the cooldown";
        } else {
            ASSERT_TRUE(answer.ok) << c.path << ": " << answer.error();
            // The answer value is the new window's label, which is used to look up its settings.
            const auto settings = t.host->settings(answer.value.get<std::string>());
            ASSERT_TRUE(settings) << c.path;
            EXPECT_EQ(settings->url.kind, host::WebviewUrl::Kind::External);
            EXPECT_EQ(settings->url.value, c.url) << c.path;
        }
    }
}

// A non-string path is refused with an error that names path.
TEST(DetachedWindow, ArgumentOfAnotherType) {
    Terminal t;
    auto answer = open(t, {{"path", 42}});
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.error().find("path"), std::string::npos);
}

TEST(DetachedWindow, WindowSettingsAndLabel) {
    Terminal t;
    t.sys.clock.set_system_time_ms(1'765'000'000'123);
    auto answer = open(t);
    ASSERT_TRUE(answer.ok) << answer.error();
    // The label is chart_win_, then the clock in milliseconds, then the sequence, which is 1 for
    // the first window.
    EXPECT_EQ(answer.value, "chart_win_1765000000123_1");
    const auto s = t.host->settings("chart_win_1765000000123_1");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, "Vornak Plotmere — Detached Multi-Chart Window");
    EXPECT_EQ(s->inner_size, (std::pair<double, double>{1440, 860}));
    EXPECT_EQ(s->min_inner_size, (std::pair<double, double>{960, 600}));
    EXPECT_FALSE(s->center);
    EXPECT_FALSE(s->maximized);
    EXPECT_TRUE(s->decorations);
    EXPECT_EQ(s->theme, host::Theme::Dark);
    EXPECT_EQ(s->background_color, APP_BACKGROUND_COLOR);
    EXPECT_EQ(s->webview_background_color, APP_BACKGROUND_COLOR);
    EXPECT_EQ(s->additional_browser_args, build_browser_args());
    ASSERT_EQ(s->main_frame_scripts.size(), 2u);
    EXPECT_EQ(s->main_frame_scripts[0], scripts::native_bridge_script());
    EXPECT_EQ(s->main_frame_scripts[1], assembled_page_script());
    ASSERT_TRUE(s->on_navigation);
    // The navigation handler refuses a foreign host.
    EXPECT_FALSE(s->on_navigation(url::parse("https://evil.example/").value()));
    EXPECT_EQ(t.host->focused(), "chart_win_1765000000123_1");
}

// Eight labels with the chart_win_ prefix reach the limit; chart_winx and main do not count. The
// limit error comes even for a forbidden address, and closing one detached window frees a slot.
TEST(DetachedWindow, LimitComesBeforeTheAddressChecks) {
    Terminal t;
    for (int i = 1; i <= 8; ++i) t.open_window("chart_win_0_" + std::to_string(100 + i));
    t.open_window("chart_winx");  // not a detached window
    auto answer = open(t, {{"path", "//evil.example"}});
    EXPECT_EQ(answer.error(), kLimit);
    EXPECT_EQ(open(t).error(), kLimit);

    t.host->close_window("chart_win_0_101");
    answer = open(t);
    EXPECT_TRUE(answer.ok) << answer.error();
}

// Opens need 250 ms since the last stamp: 10 249 is refused and 10 250 passes. The refused call
// used no sequence number, so the second window gets _2.
TEST(DetachedWindow, Cooldown) {
    Terminal t;
    t.sys.clock.set_system_time_ms(10'000);
    ASSERT_TRUE(open(t).ok);
    t.sys.clock.set_system_time_ms(10'249);
    EXPECT_EQ(open(t).error(), "RATE_LIMITED_DETACHED_WINDOW: Cooldown 250ms active");
    t.sys.clock.set_system_time_ms(10'250);
    auto answer = open(t);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "chart_win_10250_2");

    // A clock set back behind the last open counts as no time passed.
    t.sys.clock.set_system_time_ms(5'000);
    EXPECT_EQ(open(t).error(), "RATE_LIMITED_DETACHED_WINDOW: Cooldown 250ms active");
    // The wait is still measured from 10 250, so 10 499 fails and 10 500 passes.
    t.sys.clock.set_system_time_ms(10'499);
    EXPECT_FALSE(open(t).ok);
    t.sys.clock.set_system_time_ms(10'500);
    EXPECT_TRUE(open(t).ok);
}

TEST(DetachedWindow, ClockBeforeTheEpoch) {
    Terminal t;
    // A clock before the epoch is stored as 0, which reads as no earlier open. Two opens at the
    // same moment therefore both pass, and both labels carry 0.
    t.sys.clock.set_system_time_ms(-5'000);
    auto first = open(t);
    auto second = open(t);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok) << "a stored 0 reads as never";
    EXPECT_EQ(first.value, "chart_win_0_1");
    EXPECT_EQ(second.value, "chart_win_0_2");
}

// A failed build still stamps the cooldown and takes sequence 1, so the next success at 1 250 is
// chart_win_1250_2.
TEST(DetachedWindow, FailedBuildUsesUpCooldownAndSequence) {
    Terminal t;
    t.open_window("main");
    t.sys.clock.set_system_time_ms(1'000);
    t.host->fail_build("webview creation failed");
    auto failed = open(t);
    EXPECT_EQ(failed.error(), "webview creation failed");
    t.host->clear_failures();
    EXPECT_FALSE(open(t).ok);  // the cooldown runs
    t.sys.clock.set_system_time_ms(1'250);
    auto answer = open(t);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "chart_win_1250_2");
}

TEST(DetachedWindow, IconFailureEndsTheCommand) {
    Terminal t;
    // Runs only when the app has a default window icon; the icon error then ends the command
    // unchanged.
    if (!t.app.default_window_icon()) GTEST_SKIP() << "no default window icon in this build";
    t.host->fail_icon("icon refused");
    EXPECT_EQ(open(t).error(), "icon refused");
}

// Two calls race on threads at the same clock time. Exactly one opens and the other meets the
// cooldown, so checking and stamping the time must act as one step.
TEST(DetachedWindow, ConcurrentOpensPassTheCooldownOnce) {
    Terminal t(host::FakeBackend::Tasks::Threads);
    t.open_window("main");
    std::vector<std::shared_ptr<host::FakeBackend::PendingCall>> calls;
    for (int i = 0; i < 2; ++i) {
        calls.push_back(t.host->call("main", kChartPage, "app_open_detached_chart_window"));
    }
    t.host->wait_for_idle();
    int opened = 0, limited = 0;
    for (const auto& c : calls) {
        const auto answer = c->wait();
        if (answer.ok) ++opened;
        else if (answer.error() == "RATE_LIMITED_DETACHED_WINDOW: Cooldown 250ms active") ++limited;
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(limited, 1);
}

// Seven detached windows exist and four opens race, with the cooldown passed by a pre-epoch clock.
// Only one open may take the eighth slot; the rest get the limit error.
TEST(DetachedWindow, LimitIsExactUnderConcurrency) {
    Terminal t(host::FakeBackend::Tasks::Threads);
    t.open_window("main");
    for (int i = 1; i <= 7; ++i) t.open_window("chart_win_9_" + std::to_string(i));
    t.sys.clock.set_system_time_ms(-1);  // every open passes the cooldown
    std::vector<std::shared_ptr<host::FakeBackend::PendingCall>> calls;
    for (int i = 0; i < 4; ++i) calls.push_back(t.host->call("main", kChartPage, "app_open_detached_chart_window"));
    t.host->wait_for_idle();
    int opened = 0;
    for (const auto& c : calls) {
        const auto answer = c->wait();
        if (answer.ok) ++opened;
        else EXPECT_EQ(answer.error(), kLimit);
    }
    EXPECT_EQ(opened, 1);
}
