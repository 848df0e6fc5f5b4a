// The keeper of headed windows' looks on a private X server: a client of its own plays the
// browser (it creates windows and rewrites their properties, as Chromium does when a page
// changes its title); the keeper must put the host's values back every time, drop windows that
// vanish, and not trade writes with a client that keeps rewriting.
#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/xvfb.hpp"
#include "x11_keeper.hpp"
#include "x11_state.hpp"

using namespace vornak::host::x11;
using namespace std::chrono_literals;

namespace {

// An Xvfb of the test's own; DISPLAY points at it while the test runs.
class PrivateX {
public:
    PrivateX() : server_("800x600x24") {
        if (!ok()) return;
        if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
        ::setenv("DISPLAY", server_.display().c_str(), 1);
    }
    ~PrivateX() {
        if (old_display_) ::setenv("DISPLAY", old_display_->c_str(), 1);
        else ::unsetenv("DISPLAY");
    }
    bool ok() const { return !server_.display().empty(); }

private:
    vornak::testing::Xvfb server_;
    std::optional<std::string> old_display_;
};

// The test's own client: makes windows and writes properties as the browser would.
class Client {
public:
    Client() {
        c_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~Client() { xcb_disconnect(c_); }

    xcb_atom_t atom(const std::string& name) {
        if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(name.size()), name.data()), nullptr);
        const xcb_atom_t a = r->atom;
        std::free(r);
        return atoms_[name] = a;
    }
    // Returns once the server has carried out everything sent before.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    // Returns once the window exists on the server, as the browser's windows do by the time the
    // host finds them: the server serves its clients in an order of its own, so the keeper's
    // first request on a window only sent could otherwise reach it before the window does.
    // Not mapped: as a browser window between being made and being shown. White, as the
    // browser's windows are until it draws.
    WindowId window(bool mapped = true) {
        const xcb_window_t w = xcb_generate_id(c_);
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const uint32_t white = screen->white_pixel;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 10, 10, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &white);
        if (mapped) map(w);
        sync();
        return w;
    }
    // An input-only window that is never shown, as the browser's client leader.
    WindowId leader() {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, 0, w, root_, -100, -100, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                          nullptr);
        sync();
        return w;
    }
    void map(WindowId w) {
        xcb_map_window(c_, xcb_window_t(w));
        sync();
    }
    // While the server is held, no other client's request is carried out.
    void hold_server() {
        xcb_grab_server(c_);
        sync();
    }
    void release_server() {
        xcb_ungrab_server(c_);
        sync();
    }
    bool viewable(WindowId w) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, xcb_window_t(w)), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return shown;
    }
    void resize(WindowId w, uint32_t width, uint32_t height) {
        const uint32_t size[2] = {width, height};
        xcb_configure_window(c_, xcb_window_t(w), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        sync();
    }
    // The colour the server shows at a point of the window once it paints the window afresh
    // (as it does when a window is shown or uncovered, before its client draws).
    uint32_t repainted_colour(WindowId w, int16_t x, int16_t y) {
        xcb_clear_area(c_, 0, xcb_window_t(w), 0, 0, 0, 0);
        auto* img = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(w), x, y, 1, 1, ~0u), nullptr);
        if (!img) return 0xDEADBEEF;
        uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(img), std::min<int>(4, xcb_get_image_data_length(img)));
        std::free(img);
        return pixel & 0xFFFFFF;
    }
    void destroy(WindowId w) {
        xcb_destroy_window(c_, xcb_window_t(w));
        xcb_flush(c_);
    }
    void set(WindowId w, const char* prop, const char* type, uint8_t format, const void* data, uint32_t units) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, xcb_window_t(w), atom(prop), atom(type), format, units, data);
        xcb_flush(c_);
    }
    void remove(WindowId w, const char* prop) {
        xcb_delete_property(c_, xcb_window_t(w), atom(prop));
        xcb_flush(c_);
    }
    void set_text(WindowId w, const char* prop, const std::string& text) {
        set(w, prop, "UTF8_STRING", 8, text.data(), uint32_t(text.size()));
    }
    void set_cardinals(WindowId w, const char* prop, const char* type, const std::vector<uint32_t>& v) {
        set(w, prop, type, 32, v.data(), uint32_t(v.size()));
    }
    // The property's type name and bytes; none when the window has no such property.
    std::optional<std::pair<xcb_atom_t, std::string>> get(WindowId w, const char* prop) {
        auto* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, xcb_window_t(w), atom(prop), XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr);
        if (!r) return std::nullopt;
        std::optional<std::pair<xcb_atom_t, std::string>> out;
        if (r->type != XCB_ATOM_NONE)
            out.emplace(r->type, std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                             size_t(xcb_get_property_value_length(r))));
        std::free(r);
        return out;
    }
    std::string text(WindowId w, const char* prop) {
        auto v = get(w, prop);
        return v ? v->second : std::string("<none>");
    }
    std::vector<uint32_t> cardinals(WindowId w, const char* prop) {
        std::vector<uint32_t> out;
        if (auto v = get(w, prop)) {
            out.resize(v->second.size() / 4);
            std::memcpy(out.data(), v->second.data(), out.size() * 4);
        }
        return out;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    std::map<std::string, xcb_atom_t> atoms_;
};

// Waits until the condition holds (the keeper works on its own thread); fails after a generous
// time rather than hanging the run.
bool eventually(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

const std::string kTitle = "Vornak Plotmere \u2014 Detached Multi-Chart Window";

Look detached_look() {
    Look look;
    look.title = kTitle;
    look.class_name = "vornak-plotmere";
    look.class_class = "Vornak Plotmere";
    look.icon = {1, 2, 0xFF102030u, 0x80405060u};
    look.min_size = Size{960, 600};
    look.motif_functions = kMwmFuncMove | kMwmFuncClose | kMwmFuncMinimize;
    return look;
}

std::string wm_class(const Look& l) { return l.class_name + '\0' + l.class_class + '\0'; }

class HostX11Keeper : public ::testing::Test {
protected:
    void SetUp() override {
        if (::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
        x_.emplace();
        if (!x_->ok()) GTEST_SKIP() << "Xvfb did not start";
        client_.emplace();
        keeper_ = Keeper::start();
        ASSERT_TRUE(keeper_);
    }
    void TearDown() override {
        keeper_.reset();
        client_.reset();
        x_.reset();
    }
    bool holds_look(WindowId w, const Look& look) {
        auto& c = *client_;
        const auto hints = c.cardinals(w, "WM_NORMAL_HINTS");
        const auto motif = c.cardinals(w, "_MOTIF_WM_HINTS");
        return c.text(w, "_NET_WM_NAME") == look.title && c.text(w, "WM_NAME") == look.title &&
               c.text(w, "_NET_WM_ICON_NAME") == look.title && c.text(w, "WM_ICON_NAME") == look.title &&
               c.text(w, "WM_CLASS") == wm_class(look) && c.cardinals(w, "_NET_WM_ICON") == look.icon &&
               hints.size() == kSizeHintsLength && (hints[0] & kPMinSize) && hints[5] == look.min_size->width &&
               hints[6] == look.min_size->height && motif.size() == kMotifHintsLength &&
               (motif[0] & kMwmHintsFunctions) && motif[1] == *look.motif_functions;
    }

    std::optional<PrivateX> x_;
    std::optional<Client> client_;
    std::unique_ptr<Keeper> keeper_;
};

}  // namespace

TEST_F(HostX11Keeper, PutsTheLookOnAWindowAndBackAfterTheBrowserRewritesIt) {
    auto& c = *client_;
    const WindowId w = c.window();
    // What the browser wrote before the host found the window.
    c.set_text(w, "_NET_WM_NAME", "Loading…");
    c.set_cardinals(w, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", {4 | 16 | 512, 10, 10, 0, 0, 60, 56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10});
    c.set_cardinals(w, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS", {2, 0, 1, 0, 0});
    const Look look = detached_look();
    keeper_->keep(w, look);
    ASSERT_TRUE(eventually([&] { return holds_look(w, look); }));
    // The browser's own fields of the hints stay: position flag and gravity, decorations.
    auto hints = c.cardinals(w, "WM_NORMAL_HINTS");
    EXPECT_EQ(hints[0] & (4 | 512), 4u | 512u);
    EXPECT_EQ(hints[17], 10u);
    EXPECT_EQ(c.cardinals(w, "_MOTIF_WM_HINTS")[2], 1u);

    // The page changes its title, the browser its icon and hints: the host's values come back.
    c.set_text(w, "_NET_WM_NAME", "Renamed by the page");
    c.set_text(w, "WM_NAME", "Renamed by the page");
    c.set_cardinals(w, "_NET_WM_ICON", "CARDINAL", {1, 1, 0xFFFFFFFFu});
    c.set_cardinals(w, "WM_NORMAL_HINTS", "WM_SIZE_HINTS", {16, 0, 0, 0, 0, 60, 56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    c.set(w, "WM_CLASS", "STRING", 8, "chromium\0Chromium\0", 18);
    c.set_cardinals(w, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS", {2, 0, 1, 0, 0});
    ASSERT_TRUE(eventually([&] { return holds_look(w, look); }));

    // A property deleted altogether comes back too.
    c.remove(w, "_NET_WM_ICON_NAME");
    ASSERT_TRUE(eventually([&] { return c.text(w, "_NET_WM_ICON_NAME") == kTitle; }));
}

TEST_F(HostX11Keeper, LeavesAloneWhatTheLookDoesNotSet) {
    auto& c = *client_;
    const WindowId w = c.window();
    c.set_text(w, "_NET_WM_NAME", "Page title");
    c.set_cardinals(w, "_NET_WM_ICON", "CARDINAL", {1, 1, 0xFF00FF00u});
    Look look;
    look.min_size = Size{400, 300};
    keeper_->keep(w, look);
    ASSERT_TRUE(eventually([&] {
        auto h = c.cardinals(w, "WM_NORMAL_HINTS");
        return h.size() == kSizeHintsLength && h[5] == 400 && h[6] == 300;
    }));
    EXPECT_EQ(c.text(w, "_NET_WM_NAME"), "Page title");
    EXPECT_EQ(c.cardinals(w, "_NET_WM_ICON"), (std::vector<uint32_t>{1, 1, 0xFF00FF00u}));
    EXPECT_EQ(c.text(w, "WM_CLASS"), "<none>");
    EXPECT_EQ(c.text(w, "_MOTIF_WM_HINTS"), "<none>");
    EXPECT_EQ(c.cardinals(w, "WM_NORMAL_HINTS")[0] & kPMaxSize, 0u);
}

TEST_F(HostX11Keeper, AWindowThatVanishesIsDroppedAndTheOthersAreStillKept) {
    auto& c = *client_;
    const WindowId gone = c.window(), stays = c.window();
    Look look = detached_look();
    keeper_->keep(gone, look);
    keeper_->keep(stays, look);
    ASSERT_TRUE(eventually([&] { return holds_look(gone, look) && holds_look(stays, look); }));
    c.destroy(gone);
    // Asked about after it vanished, too: requests on a window that is no more fail quietly.
    keeper_->keep(gone, look);
    keeper_->forget(gone);
    keeper_->keep(gone, look);
    c.set_text(stays, "_NET_WM_NAME", "Renamed");
    ASSERT_TRUE(eventually([&] { return c.text(stays, "_NET_WM_NAME") == kTitle; }));
    // A look given again replaces the first.
    look.title = "Second title";
    keeper_->keep(stays, look);
    ASSERT_TRUE(eventually([&] { return holds_look(stays, look); }));
}

TEST_F(HostX11Keeper, AForgottenWindowIsNoLongerKept) {
    auto& c = *client_;
    const WindowId w = c.window(), other = c.window();
    const Look look = detached_look();
    keeper_->keep(w, look);
    keeper_->keep(other, look);
    ASSERT_TRUE(eventually([&] { return holds_look(w, look); }));
    keeper_->forget(w);
    // The forget is carried out before anything asked later: once the other window is put back,
    // the forgotten one had its chance to be, too.
    c.set_text(w, "_NET_WM_NAME", "Renamed");
    c.set_text(other, "_NET_WM_NAME", "Renamed");
    ASSERT_TRUE(eventually([&] { return c.text(other, "_NET_WM_NAME") == kTitle; }));
    keeper_->keep(other, look);  // a round through the keeper's queue after the renames
    c.set_text(other, "WM_NAME", "Renamed");
    ASSERT_TRUE(eventually([&] { return c.text(other, "WM_NAME") == kTitle; }));
    EXPECT_EQ(c.text(w, "_NET_WM_NAME"), "Renamed");
}

TEST_F(HostX11Keeper, ABurstOfRewritesIsAnsweredWithFewWritesAndTheHostsValueLast) {
    auto& c = *client_;
    const WindowId w = c.window();
    Look look;
    look.title = kTitle;
    keeper_->keep(w, look);
    ASSERT_TRUE(eventually([&] { return c.text(w, "WM_ICON_NAME") == kTitle; }));
    const uint64_t before = keeper_->writes();
    // A page that animates its title: two hundred renames in one go.
    for (int i = 0; i < 200; ++i) c.set_text(w, "_NET_WM_NAME", "Frame " + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return c.text(w, "_NET_WM_NAME") == kTitle; }));
    // One write answers all the renames that arrived together, and the pace caps the rest; a
    // keeper that answered each rename would have written two hundred times.
    EXPECT_LT(keeper_->writes() - before, 50u);
    // Nothing else was touched.
    EXPECT_EQ(c.text(w, "WM_ICON_NAME"), kTitle);
}

TEST(HostX11KeeperNoDisplay, StartsNothingAndFindsNothingWithoutAServer) {
    const char* old = std::getenv("DISPLAY");
    const std::string saved = old ? old : "";
    ::setenv("DISPLAY", ":59999", 1);  // no server there
    EXPECT_EQ(Keeper::start(), nullptr);
    EXPECT_TRUE(client_windows_of(uint32_t(::getpid())).empty());
    EXPECT_EQ(window_size(1), std::nullopt);
    EXPECT_EQ(wait_for_new_client_window(uint32_t(::getpid()), {}, std::chrono::steady_clock::now()), std::nullopt);
    if (old) ::setenv("DISPLAY", saved.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

TEST_F(HostX11Keeper, FindsTheNewClientWindowOfAProcess) {
    auto& c = *client_;
    const uint32_t pid = 4242;
    const WindowId leader = c.window();
    c.set_cardinals(leader, "_NET_WM_PID", "CARDINAL", {pid});
    const WindowId stranger = c.window();
    c.set_cardinals(stranger, "_NET_WM_PID", "CARDINAL", {pid + 1});
    const auto before = client_windows_of(pid);
    ASSERT_EQ(before, std::vector<WindowId>{leader});
    // Nothing new yet: the wait ends at its deadline without a window. (Override-redirect windows,
    // menus and tooltips, would not count either.)
    EXPECT_EQ(wait_for_new_client_window(pid, before, std::chrono::steady_clock::now() + 50ms), std::nullopt);

    // The browser's client leader (input only, never shown) comes along with the new one: the
    // other is the new window.
    const WindowId hidden_leader = c.leader();
    c.set_cardinals(hidden_leader, "_NET_WM_PID", "CARDINAL", {pid});
    const WindowId fresh = c.window();
    c.set_cardinals(fresh, "_NET_WM_PID", "CARDINAL", {pid});
    EXPECT_EQ(wait_for_new_client_window(pid, before, std::chrono::steady_clock::now() + 30s), fresh);
    EXPECT_EQ(window_size(fresh), (Size{300, 200}));

    // Two new ones at once cannot be told apart.
    const auto now = client_windows_of(pid);
    for (int i = 0; i < 2; ++i) c.set_cardinals(c.window(), "_NET_WM_PID", "CARDINAL", {pid});
    c.sync();
    EXPECT_EQ(wait_for_new_client_window(pid, now, std::chrono::steady_clock::now() + 30s), std::nullopt);
}

TEST_F(HostX11Keeper, TheSearchForANewWindowEndsWhenItIsNoLongerWanted) {
    auto& c = *client_;
    const uint32_t pid = 4343;
    const auto far = std::chrono::steady_clock::now() + 600s;
    // A process that names no window of its own: the caller is told so, and ends the wait long
    // before the backstop.
    std::vector<bool> told;
    EXPECT_EQ(wait_for_new_client_window(pid, {}, far, [&](bool any) { told.push_back(any); return told.size() < 3; }),
              std::nullopt);
    EXPECT_EQ(told, (std::vector<bool>{false, false, false}));

    // Once the process has a window (its client leader, so not the new one), the caller hears of it.
    const WindowId leader = c.leader();
    c.set_cardinals(leader, "_NET_WM_PID", "CARDINAL", {pid});
    c.sync();
    bool seen_any = false;
    EXPECT_EQ(wait_for_new_client_window(pid, {}, far, [&](bool any) { seen_any = any; return false; }), std::nullopt);
    EXPECT_TRUE(seen_any);

    // A window shown while the search is wanted is found; the question is not asked once it is.
    const WindowId fresh = c.window();
    c.set_cardinals(fresh, "_NET_WM_PID", "CARDINAL", {pid});
    c.sync();
    EXPECT_EQ(wait_for_new_client_window(pid, {leader}, far, [](bool) { return false; }), fresh);
}

// The browser makes a window, names it and only then shows it: the window is found and given the
// host's look in between, so its first frame is already the product's (title, icon, background),
// and the wait for it to show ends when it is shown.
TEST_F(HostX11Keeper, ANewWindowIsTakenBeforeItIsShownAndShowsTheLooksBackground) {
    auto& c = *client_;
    const uint32_t pid = 4545;
    c.set_cardinals(c.leader(), "_NET_WM_PID", "CARDINAL", {pid});
    const WindowId fresh = c.window(false);
    c.set_text(fresh, "_NET_WM_NAME", "data:text/html,...");
    c.set_cardinals(fresh, "_NET_WM_PID", "CARDINAL", {pid});
    const auto far = std::chrono::steady_clock::now() + 600s;
    ASSERT_EQ(wait_for_new_client_window(pid, {}, far), fresh);
    EXPECT_FALSE(wait_until_shown(fresh, std::chrono::steady_clock::now() + 20ms));

    Look look = detached_look();
    look.background = vornak::host::Rgba{0x0B, 0x0E, 0x14, 0xFF};
    keeper_->keep(fresh, look);
    EXPECT_TRUE(eventually([&] { return holds_look(fresh, look); }));
    std::thread show([&] {
        std::this_thread::sleep_for(50ms);
        Client().map(fresh);
    });
    EXPECT_TRUE(wait_until_shown(fresh, far));
    show.join();
    EXPECT_EQ(c.repainted_colour(fresh, 150, 100), 0x0B0E14u);
    EXPECT_TRUE(holds_look(fresh, look));

    // A window that goes away ends the wait at once, not at the deadline.
    const WindowId gone = c.window(false);
    c.destroy(gone);
    c.sync();
    EXPECT_FALSE(wait_until_shown(gone, far));
    // So does the caller saying it no longer wants the window.
    EXPECT_FALSE(wait_until_shown(c.window(false), far, [] { return false; }));
}

// Without a window manager a browser makes, names and shows its window in one go. While a
// window is expected, the keeper holds the request to show it until the look is on, so its
// first showing already carries the look. The server is held by the test meanwhile, so the
// keeper cannot have got there first: the window is still not shown when the browser's requests
// are done. Other clients' requests are carried out as asked, and once the expectation is
// dropped nothing is held any more.
TEST_F(HostX11Keeper, AWindowShownAsItIsMadeIsFirstShownWithTheLook) {
    auto& c = *client_;
    const uint32_t pid = 4848;
    Look look = detached_look();
    look.first_size = Size{640, 480};
    const auto expected = keeper_->expect(pid, {}, look);
    const std::string cls = std::string("data") + '\0' + "Chromium" + '\0';

    c.hold_server();
    const WindowId fresh = c.window(false);
    c.set_cardinals(fresh, "_NET_WM_PID", "CARDINAL", {pid});
    c.set(fresh, "WM_CLASS", "STRING", 8, cls.data(), uint32_t(cls.size()));
    c.set_text(fresh, "_NET_WM_NAME", "data:text/html,...");
    c.map(fresh);
    const WindowId other = c.window(true);  // another process's window
    EXPECT_FALSE(c.viewable(fresh));
    c.release_server();

    ASSERT_TRUE(eventually([&] { return c.viewable(fresh) && c.viewable(other); }));
    EXPECT_EQ(expected->found.load(), fresh);
    EXPECT_TRUE(holds_look(fresh, look));
    EXPECT_EQ(window_size(fresh), (Size{640, 480}));
    // Asked of the keeper while it holds the redirect: still carried out as asked.
    c.resize(other, 123, 45);
    EXPECT_TRUE(eventually([&] { return window_size(other) == Size{123, 45}; }));

    keeper_->unexpect(expected);
    c.hold_server();
    const WindowId later = c.window(true);
    EXPECT_TRUE(c.viewable(later));
    c.release_server();

    // A request the redirect brought is carried out even when the keeper stops right after it
    // (the program ending while a window is built).
    (void)keeper_->expect(pid + 1, {}, look);
    const WindowId last = c.window(false);
    c.map(last);
    keeper_.reset();
    EXPECT_TRUE(eventually([&] { return c.viewable(last); }));
}

// An expected window is taken the moment the browser makes it, whatever order its properties
// come in: it carries the look and its first size before it is shown. Windows of other processes,
// input-only ones and those made once the expectation was met are left alone.
TEST_F(HostX11Keeper, AnExpectedWindowIsTakenAsItIsMadeAndNothingElseIs) {
    auto& c = *client_;
    const uint32_t pid = 4747;
    const auto wm_class_of = [](const char* text) { return std::string(text, std::strlen(text) + 1) + "Chromium" + '\0'; };
    Look look = detached_look();
    look.first_size = Size{640, 480};
    const auto expected = keeper_->expect(pid, {}, look);

    c.set_cardinals(c.leader(), "_NET_WM_PID", "CARDINAL", {pid});
    const WindowId stranger = c.window(false);
    c.set_cardinals(stranger, "_NET_WM_PID", "CARDINAL", {pid + 1});
    c.set(stranger, "WM_CLASS", "STRING", 8, wm_class_of("other").data(), uint32_t(wm_class_of("other").size()));
    // The process is told before the class: not complete, so not taken yet.
    const WindowId fresh = c.window(false);
    c.set_cardinals(fresh, "_NET_WM_PID", "CARDINAL", {pid});
    c.set_text(fresh, "_NET_WM_NAME", "data:text/html,...");
    c.sync();
    EXPECT_EQ(expected->found.load(), 0u);
    c.set(fresh, "WM_CLASS", "STRING", 8, wm_class_of("data").data(), uint32_t(wm_class_of("data").size()));
    ASSERT_TRUE(eventually([&] { return expected->found.load() == fresh; }));
    EXPECT_TRUE(holds_look(fresh, look));
    EXPECT_EQ(window_size(fresh), (Size{640, 480}));
    EXPECT_EQ(c.text(stranger, "_NET_WM_NAME"), "<none>");
    keeper_->unexpect(expected);

    // Met, the expectation takes no further window; a window another one takes afterwards shows
    // that the keeper has heard of this one by then (the server reports them in order).
    const WindowId later = c.window(false);
    c.set_cardinals(later, "_NET_WM_PID", "CARDINAL", {pid});
    c.set(later, "WM_CLASS", "STRING", 8, wm_class_of("data").data(), uint32_t(wm_class_of("data").size()));
    const auto next = keeper_->expect(pid + 2, {}, look);
    const WindowId other = c.window(false);
    c.set(other, "WM_CLASS", "STRING", 8, wm_class_of("data").data(), uint32_t(wm_class_of("data").size()));
    c.set_cardinals(other, "_NET_WM_PID", "CARDINAL", {pid + 2});
    ASSERT_TRUE(eventually([&] { return next->found.load() == other; }));
    keeper_->unexpect(next);
    EXPECT_EQ(c.text(later, "_NET_WM_NAME"), "<none>");
    EXPECT_EQ(window_size(later), (Size{300, 200}));
}

TEST_F(HostX11Keeper, AChangedFrameIsHeardAsSoonAsTheWindowManagerWritesIt) {
    auto& c = *client_;
    const WindowId w = c.window();
    const Extents maximised{0, 0, 21, 0};
    c.set_cardinals(w, "_NET_FRAME_EXTENTS", "CARDINAL", {0, 0, 21, 0});
    c.sync();
    const auto far = std::chrono::steady_clock::now() + 600s;
    // Unchanged: the wait lasts until it is no longer wanted (asked at least once a second).
    int asked = 0;
    EXPECT_EQ(wait_for_frame_change(w, maximised, far, [&] { return ++asked < 2; }), std::nullopt);
    EXPECT_EQ(asked, 2);

    // The window manager puts the normal frame back while the wait runs: heard, with its values.
    std::thread wm([&] {
        std::this_thread::sleep_for(50ms);
        c.set_cardinals(w, "_NET_FRAME_EXTENTS", "CARDINAL", {1, 1, 22, 5});
        c.sync();
    });
    EXPECT_EQ(wait_for_frame_change(w, maximised, far, [] { return true; }), (Extents{1, 1, 22, 5}));
    wm.join();
    // Already changed: answered at once.
    EXPECT_EQ(wait_for_frame_change(w, maximised, far, [] { return false; }), (Extents{1, 1, 22, 5}));
}
