/*
 * Checks how the main window is prepared: the browser argument string, base64 PNG data URIs, and
 * the boot curtain script made by putting those URIs into its template's placeholders. It also
 * pins the stored script sizes and the settings create_main_window hands the fake host through the
 * Terminal fixture. Later tests cover a main window that already exists, build and icon failures
 * from the host, and looking the window up by its label.
 */
#include <gtest/gtest.h>

#include "shell_fixture.hpp"
#include "vornak/scripts/scripts.hpp"
#include "vornak/shell/main_window.hpp"

using namespace vornak;
using namespace vornak::shell;
using namespace vornak::shell::testing;

namespace {
// Counts non-overlapping occurrences, restarting each search just past the previous match.
size_t count(std::string_view haystack, std::string_view needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}
// Views the string's bytes as unsigned without copying, so the span is valid only while the string
// lives.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
}  // namespace

TEST(MainWindow, BrowserArguments) {
    EXPECT_EQ(BROWSER_ARGS.size(), 280u);
    const std::string args = build_browser_args();
    // The built string is BROWSER_ARGS followed by 26 more characters (306 − 280).
    EXPECT_EQ(args.size(), 306u);
    EXPECT_EQ(args.substr(0, 280), BROWSER_ARGS);
    // The tail extends the disable-features list rather than starting a second one, which
    // Chromium would take instead of the first.
    EXPECT_EQ(count(args, "--disable-features="), 1u);
}

TEST(MainWindow, PngDataUri) {
    // This is standard base64 with '=' padding. One input byte gives two characters plus ==, two
    // bytes give three plus =, and three bytes give four with no padding. The last case reaches
    // the alphabet's '+' and '/'.
    struct Case { std::string in, out; } cases[] = {
        {"", "data:image/png;base64,"},
        {"M", "data:image/png;base64,TQ=="},
        {"Ma", "data:image/png;base64,TWE="},
        {"Man", "data:image/png;base64,TWFu"},
        {std::string("\xFB\xFF\xBF", 3), "data:image/png;base64,+/+/"},
    };
    for (const auto& c : cases) EXPECT_EQ(png_data_uri(bytes(c.in)), c.out);
}

TEST(MainWindow, BootCurtainScript) {
    const std::string& script = boot_curtain_script();
    // Equal addresses show that the function returns one stored string rather than building a new
    // one on each call.
    EXPECT_EQ(&script, &boot_curtain_script()) << "built once, then shared";
    const std::string favicon = png_data_uri(context::FAVICON_PNG());
    const std::string logo = png_data_uri(context::LOGO_PNG());
    EXPECT_EQ(count(script, "__EMBEDDED_FAVICON_DATA_URI__"), 0u);
    EXPECT_EQ(count(script, "__EMBEDDED_LOGO_DATA_URI__"), 0u);
    // Each placeholder gave way, inside its quotes, to the image's whole data URI.
    EXPECT_EQ(count(script, "'" + favicon + "'"), 1u);
    EXPECT_EQ(count(script, "'" + logo + "'"), 2u);
    EXPECT_EQ(count(script, "data:image/png;base64,"), 3u);
    // The favicon placeholder is 29 characters and the logo placeholder 26. The sizes balance only
    // if exactly one favicon and two logo placeholders were replaced and nothing else changed.
    EXPECT_EQ(script.size(), scripts::boot_curtain_template().size() - 29 - 2 * 26 + favicon.size() + 2 * logo.size());
    // Everything around the placeholders is the template's.
    const std::string_view tpl = scripts::boot_curtain_template();
    const size_t head = tpl.find("__EMBEDDED_FAVICON_DATA_URI__");
    EXPECT_EQ(std::string_view(script).substr(0, head), tpl.substr(0, head));
    // Counts the characters after the last logo placeholder, so the script's ending can be
    // compared with the template's.
    const size_t tail = tpl.size() - tpl.rfind("__EMBEDDED_LOGO_DATA_URI__") - 26;
    EXPECT_EQ(std::string_view(script).substr(script.size() - tail), tpl.substr(tpl.size() - tail));
}

TEST(MainWindow, DataUrisCarryTheImagesBytes) {
    for (const auto image : {context::FAVICON_PNG(), context::LOGO_PNG()}) {
        const std::string uri = png_data_uri(image);
        ASSERT_TRUE(uri.starts_with("data:image/png;base64,"));
        // 22 is the length of the "data:image/png;base64," prefix.
        const std::string_view body = std::string_view(uri).substr(22);
        ASSERT_EQ(body.size() % 4, 0u);
        // Decoded by the alphabet's positions, the body gives the image back byte for byte.
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::vector<uint8_t> decoded;
        uint32_t bits = 0;
        int held = 0;
        for (const char c : body) {
            // Padding ends the data, and any bits still held number fewer than 8 and are dropped.
            if (c == '=') break;
            const size_t v = alphabet.find(c);
            ASSERT_NE(v, std::string_view::npos) << c;
            bits = (bits << 6) | uint32_t(v);
            // Each character adds 6 bits; once 8 or more are held, the top byte is emitted and the
            // rest kept. For example, T and W give 19 and 22, which is 12 bits, and (19·64+22)>>4
            // = 77, that is 'M'. The byte cast drops older bits still sitting higher up.
            if ((held += 6) >= 8) decoded.push_back(uint8_t(bits >> (held -= 8)));
        }
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), image.begin(), image.end()));
    }
}

TEST(MainWindow, StoredSizesOfScripts) {
    EXPECT_EQ(scripts::native_bridge_script().size(), 9559u);
    EXPECT_EQ(scripts::boot_curtain_template().size(), 24229u);
    EXPECT_EQ(assembled_page_script().size(), 355u);
}

TEST(MainWindow, CreateMainWindowSettings) {
    Terminal t;
    ASSERT_TRUE(create_main_window(t.app).ok());
    const auto s = t.host->settings("main");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->url.kind, host::WebviewUrl::Kind::App);
    EXPECT_EQ(s->url.value, "index.html");
    EXPECT_EQ(s->title, "Vornak Plotmere — Multi-Chart Terminal v1.10.4.0");
    EXPECT_EQ(s->inner_size, (std::pair<double, double>{1600, 920}));
    EXPECT_EQ(s->min_inner_size, (std::pair<double, double>{1024, 640}));
    EXPECT_TRUE(s->center);
    EXPECT_TRUE(s->maximized);
    EXPECT_TRUE(s->decorations);
    EXPECT_EQ(s->theme, host::Theme::Dark);
    EXPECT_EQ(s->background_color, APP_BACKGROUND_COLOR);
    EXPECT_EQ(s->webview_background_color, APP_BACKGROUND_COLOR);
    EXPECT_TRUE(s->resizable && s->minimizable && s->maximizable);
    EXPECT_EQ(s->additional_browser_args, build_browser_args());
    // The main-frame scripts come in a fixed order: native bridge, then boot curtain, then the
    // assembled page script.
    ASSERT_EQ(s->main_frame_scripts.size(), 3u);
    EXPECT_EQ(s->main_frame_scripts[0], scripts::native_bridge_script());
    EXPECT_EQ(s->main_frame_scripts[1], boot_curtain_script());
    EXPECT_EQ(s->main_frame_scripts[2], assembled_page_script());
    EXPECT_EQ(s->icon.has_value(), t.app.default_window_icon().has_value());
    ASSERT_TRUE(s->on_navigation);
    // The navigation callback accepts an allowed chart page and rejects an unknown host.
    EXPECT_TRUE(s->on_navigation(url::parse("https://vornak.example/chart").value()));
    EXPECT_FALSE(s->on_navigation(url::parse("https://evil.example/").value()));
}

TEST(MainWindow, ExistingMainWindowIsKept) {
    Terminal t;
    t.open_window("main");
    // With a main window already open, creation succeeds without building a second one.
    ASSERT_TRUE(create_main_window(t.app).ok());
    EXPECT_EQ(t.host->built().size(), 1u);
}

TEST(MainWindow, HostFailuresAreReported) {
    Terminal t;
    t.host->fail_build("no browser runtime");
    auto s = create_main_window(t.app);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "no browser runtime");
}

TEST(MainWindow, RefusedIconIsReported) {
    Terminal t;
    ASSERT_TRUE(t.app.default_window_icon()) << "this build carries a default window icon";
    t.host->fail_icon("icon refused");
    auto s = create_main_window(t.app);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "icon refused");
    // A refused icon fails creation and leaves no main window behind.
    EXPECT_FALSE(t.host->has_window("main"));
}

TEST(MainWindow, GetMainWindow) {
    Terminal t;
    // The lookup is empty until a window labelled main exists.
    EXPECT_FALSE(get_main_window(t.app));
    t.open_window("main");
    ASSERT_TRUE(get_main_window(t.app));
    EXPECT_EQ(get_main_window(t.app)->label(), "main");
}
