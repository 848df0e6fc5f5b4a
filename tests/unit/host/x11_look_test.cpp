// What a headed window shows the desktop: the values the host keeps on its X window and how
// they merge with what the browser wrote there.
#include <gtest/gtest.h>

#include "x11_look.hpp"

using namespace vornak::host;
using namespace vornak::host::x11;

namespace {

WindowSettings main_like() {
    WindowSettings s;
    s.label = "main";
    s.title = "Vornak Plotmere \u2014 Multi-Chart Terminal v1.10.4.0";
    s.inner_size = {{1600, 920}};
    s.min_inner_size = {{1024, 640}};
    return s;
}

WindowSettings wizard_like() {
    WindowSettings s;
    s.label = "setup_wizard";
    s.title = "Vornak Plotmere v1.10.4.0 \u2014 Setup Wizard";
    s.inner_size = {{760, 520}};
    s.resizable = false;
    s.maximizable = false;
    return s;
}

}  // namespace

TEST(HostX11Look, ClassNamesFollowTheProductName) {
    struct Case {
        const char* product;
        const char* instance;
        const char* klass;
    } cases[] = {
        {"Vornak-Plotmere", "vornak-plotmere", "Vornak Plotmere"},
        {"Vornak Plotmere", "vornak-plotmere", "Vornak Plotmere"},
        {"Host_Test", "host-test", "Host Test"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto [instance, klass] = wm_class_for(c.product);
        EXPECT_EQ(instance, c.instance) << c.product;
        EXPECT_EQ(klass, c.klass) << c.product;
    }
}

TEST(HostX11Look, IconPixelsBecomeArgbCardinalsRowByRow) {
    // Red, half-transparent green / blue, a transparent pixel with colour left in it.
    Icon icon{{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 1, 2, 3, 0}, 2, 2};
    EXPECT_EQ(icon_cardinals(icon), (std::vector<uint32_t>{2, 2, 0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0x00010203u}));
    // A buffer that does not fill the size is not an icon.
    EXPECT_TRUE(icon_cardinals(Icon{{1, 2, 3, 4}, 2, 2}).empty());
    EXPECT_TRUE(icon_cardinals(Icon{{}, 0, 0}).empty());
}

TEST(HostX11Look, MotifFunctionsLeaveOutWhatTheWindowDoesNotAllow) {
    constexpr uint32_t all = kMwmFuncResize | kMwmFuncMove | kMwmFuncMinimize | kMwmFuncMaximize | kMwmFuncClose;
    struct Case {
        bool resizable, minimizable, maximizable;
        std::optional<uint32_t> functions;
    } cases[] = {
        {true, true, true, std::nullopt},  // nothing to ask
        {true, true, false, all & ~kMwmFuncMaximize},
        {false, true, false, all & ~(kMwmFuncMaximize | kMwmFuncResize)},
        // A window of fixed size cannot be maximised even when it says it could.
        {false, true, true, all & ~(kMwmFuncMaximize | kMwmFuncResize)},
        {true, false, true, all & ~kMwmFuncMinimize},
    };
    for (const auto& c : cases) {
        auto f = motif_functions_for(c.resizable, c.minimizable, c.maximizable);
        EXPECT_EQ(f, c.functions) << c.resizable << c.minimizable << c.maximizable;
        // Listing allowed functions, never the "all but" form.
        if (f) {
            EXPECT_EQ(*f & kMwmFuncAll, 0u);
        }
    }
}

TEST(HostX11Look, LogicalSizesScaleToPhysicalPixels) {
    struct Case {
        double w, h, scale;
        Size px;
    } cases[] = {
        {1024, 640, 1, {1024, 640}},
        {1024, 640, 1.25, {1280, 800}},
        {960, 600, 2, {1920, 1200}},
        {333, 333, 1.5, {500, 500}},  // 499.5 rounds up
        {1024, 640, 0, {1024, 640}},   // an unknown scale counts as 1
        {0, -5, 1, {1, 1}},            // never a zero size
    };
    for (const auto& c : cases) EXPECT_EQ(to_physical(c.w, c.h, c.scale), c.px) << c.w << "x" << c.h << "@" << c.scale;
}

TEST(HostX11Look, MainWindowKeepsItsTitleClassAndLeastSize) {
    auto s = main_like();
    s.icon = Icon{{1, 2, 3, 4}, 1, 1};
    const Look look = look_for(s, "Vornak-Plotmere", 1.5, std::nullopt);
    EXPECT_EQ(look.title, s.title);
    EXPECT_EQ(look.class_name, "vornak-plotmere");
    EXPECT_EQ(look.class_class, "Vornak Plotmere");
    EXPECT_EQ(look.icon, (std::vector<uint32_t>{1, 1, 0x04010203u}));
    EXPECT_EQ(look.min_size, (Size{1536, 960}));
    EXPECT_EQ(look.max_size, std::nullopt);
    EXPECT_EQ(look.motif_functions, std::nullopt);
}

TEST(HostX11Look, AWindowThatIsNotResizableKeepsTheSizeItWasBuiltWith) {
    const auto s = wizard_like();
    // The browser's own bars (here 56 px) are part of the window it made for the page.
    Look look = look_for(s, "Vornak-Plotmere", 1, std::make_pair(760.0, 576.0));
    EXPECT_EQ(look.min_size, (Size{760, 576}));
    EXPECT_EQ(look.max_size, look.min_size);
    ASSERT_TRUE(look.motif_functions);
    EXPECT_EQ(*look.motif_functions & (kMwmFuncMaximize | kMwmFuncResize), 0u);
    EXPECT_NE(*look.motif_functions & kMwmFuncMove, 0u);
    EXPECT_NE(*look.motif_functions & kMwmFuncClose, 0u);
    // Without the browser's word on its window, the inner size.
    look = look_for(s, "Vornak-Plotmere", 2, std::nullopt);
    EXPECT_EQ(look.min_size, (Size{1520, 1040}));
    EXPECT_EQ(look.max_size, look.min_size);
    // No icon set, none kept; an empty title is left to the page.
    EXPECT_TRUE(look.icon.empty());
    WindowSettings untitled;
    EXPECT_TRUE(look_for(untitled, "", 1, std::nullopt).title.empty());
    EXPECT_FALSE(look_for(untitled, "", 1, std::nullopt).min_size);
}

TEST(HostX11Look, SizeHintsKeepTheBrowsersFieldsAndTakeTheHostsLimits) {
    // What Chromium writes: program position, its own minimum, static gravity.
    std::vector<uint32_t> browser = {4 | 16 | 512, 10, 10, 0, 0, 60, 56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10};
    auto merged = merge_size_hints(browser, Size{1024, 640}, std::nullopt);
    std::vector<uint32_t> expected = browser;
    expected[5] = 1024;
    expected[6] = 640;
    EXPECT_EQ(merged, expected);

    merged = merge_size_hints(browser, Size{760, 520}, Size{760, 520});
    EXPECT_EQ(merged[0], 4u | 16u | 32u | 512u);
    EXPECT_EQ((std::vector<uint32_t>(merged.begin() + 5, merged.begin() + 9)), (std::vector<uint32_t>{760, 520, 760, 520}));
    EXPECT_EQ(merged[17], 10u);

    // Missing or short hints read as zeros; the result always has all 18 fields.
    merged = merge_size_hints({}, Size{1, 2}, std::nullopt);
    EXPECT_EQ(merged, (std::vector<uint32_t>{16, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint32_t> old_style(15, 0);
    EXPECT_EQ(merge_size_hints(old_style, Size{3, 4}, std::nullopt).size(), kSizeHintsLength);
    // Merging again changes nothing, so a window that already holds the limits is not rewritten.
    EXPECT_EQ(merge_size_hints(merge_size_hints(browser, Size{9, 9}, Size{9, 9}), Size{9, 9}, Size{9, 9}),
              merge_size_hints(browser, Size{9, 9}, Size{9, 9}));
}

TEST(HostX11Look, MotifHintsKeepTheBrowsersDecorations) {
    // Chromium's own: decorations flag only, with the system frame on.
    const std::vector<uint32_t> browser = {2, 0, 1, 0, 0};
    EXPECT_EQ(merge_motif_hints(browser, 0x2c), (std::vector<uint32_t>{3, 0x2c, 1, 0, 0}));
    EXPECT_EQ(merge_motif_hints({}, 0x2c), (std::vector<uint32_t>{1, 0x2c, 0, 0, 0}));
    EXPECT_EQ(merge_motif_hints(std::vector<uint32_t>{3, 0x3e, 0, 0, 0}, 0x2c), (std::vector<uint32_t>{3, 0x2c, 0, 0, 0}));
}

TEST(HostX11Look, PacerAllowsABudgetPerPeriodAndSaysWhenMore) {
    using namespace std::chrono_literals;
    Pacer p(3, 1s);
    const auto t0 = Pacer::Clock::time_point{} + 100s;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(p.ready(t0 + i * 10ms)) << i;
        p.note(t0 + i * 10ms);
    }
    EXPECT_FALSE(p.ready(t0 + 500ms));
    EXPECT_EQ(p.next(t0 + 500ms), t0 + 1s);
    // A period after the first rewrite, one more may go; the others follow as theirs expire.
    EXPECT_TRUE(p.ready(t0 + 1s));
    p.note(t0 + 1s);
    EXPECT_FALSE(p.ready(t0 + 1s));
    EXPECT_EQ(p.next(t0 + 1s), t0 + 1s + 10ms);
    EXPECT_TRUE(p.ready(t0 + 5s));
    EXPECT_EQ(p.next(t0 + 5s), t0 + 5s);
}

namespace {
bool same(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }
std::string show(const Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
}
}  // namespace

TEST(HostX11Look, ARestoredWindowIsFittedIntoTheWorkAreaWithItsFrame) {
    const Rect screen{0, 0, 1920, 1080};
    const Rect panel_below{0, 0, 1920, 1040};  // a work area with a panel along the bottom
    const Extents openbox{1, 1, 22, 5};
    struct Case {
        const char* what;
        Rect window;
        Extents frame;
        Rect area;
        Size least;
        Rect expected;
    } cases[] = {
        {"inside already: unchanged", {160, 80, 1600, 920}, openbox, screen, {}, {160, 80, 1600, 920}},
        {"title bar above the screen: moved down", {160, 12, 1600, 920}, openbox, screen, {}, {160, 22, 1600, 920}},
        {"off the left and right edges: moved in", {-300, 100, 800, 600}, openbox, screen, {}, {1, 100, 800, 600}},
        {"past the bottom right: moved up and left", {1500, 900, 800, 600}, openbox, screen, {}, {1119, 475, 800, 600}},
        {"larger than the area: shrunk to it", {0, 0, 1600, 920}, openbox, {0, 0, 1280, 800}, {}, {1, 22, 1278, 773}},
        {"shrunk no further than the least size, kept at the top left", {50, 50, 1600, 920}, openbox, {0, 0, 1280, 600},
         {1024, 640}, {1, 22, 1278, 640}},
        {"without a frame, the area's own edges", {2000, -40, 700, 450}, {}, panel_below, {}, {1220, 0, 700, 450}},
        {"an area that does not start at the origin", {0, 0, 640, 480}, openbox, {100, 30, 1000, 700}, {}, {101, 52, 640, 480}},
    };
    for (const auto& c : cases) {
        const Rect got = fit_into(c.window, c.frame, c.area, c.least);
        EXPECT_TRUE(same(got, c.expected)) << c.what << ": " << show(got) << ", expected " << show(c.expected);
    }
}

TEST(HostX11Look, AWindowWithoutANormalPlaceIsCentredInTheWorkAreaWithItsFrame) {
    const Extents openbox{1, 1, 22, 5};
    struct Case {
        const char* what;
        Size size;
        Extents frame;
        Rect area;
        Size least;
        Rect expected;
    } cases[] = {
        {"fits: centred with its frame", {1600, 920}, openbox, {0, 0, 1920, 1080}, {}, {160, 88, 1600, 920}},
        {"without a frame", {1600, 920}, {}, {0, 0, 1920, 1080}, {}, {160, 80, 1600, 920}},
        {"an area beside a panel", {800, 600}, {}, {64, 0, 1856, 1080}, {}, {592, 240, 800, 600}},
        {"too large: as large as the area holds", {1600, 920}, openbox, {0, 0, 1280, 800}, {}, {1, 22, 1278, 773}},
        {"too large one way only: centred the other", {1600, 600}, openbox, {0, 0, 1280, 800}, {}, {1, 108, 1278, 600}},
        {"never below the least size, kept at the top", {1600, 920}, openbox, {0, 0, 1280, 600}, {1024, 640}, {1, 22, 1278, 640}},
    };
    for (const auto& c : cases) {
        const Rect got = centre_in(c.size, c.frame, c.area, c.least);
        EXPECT_TRUE(same(got, c.expected)) << c.what << ": " << show(got) << ", expected " << show(c.expected);
    }
}
