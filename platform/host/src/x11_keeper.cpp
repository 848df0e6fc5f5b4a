#include "x11_keeper.hpp"

#include "x11_xcb.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace vornak::host::x11 {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Window managers put client windows inside frames, some inside a further wrapper: the search
// goes three levels below the root.
void collect_clients(const Conn& conn, xcb_atom_t pid_atom, uint32_t pid, xcb_window_t parent, int depth,
                     std::vector<WindowId>& out) {
    xcb_connection_t* c = conn.get();
    Freed tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!tree) return;
    const xcb_window_t* kids = xcb_query_tree_children(tree.p);
    const int n = xcb_query_tree_children_length(tree.p);
    std::vector<xcb_get_property_cookie_t> pids(n);
    std::vector<xcb_get_window_attributes_cookie_t> attrs(n);
    for (int i = 0; i < n; ++i) {
        pids[i] = xcb_get_property(c, 0, kids[i], pid_atom, XCB_ATOM_CARDINAL, 0, 1);
        attrs[i] = xcb_get_window_attributes(c, kids[i]);
    }
    std::vector<xcb_window_t> deeper;
    for (int i = 0; i < n; ++i) {
        const auto owner = cardinal(c, pids[i]);
        Freed a(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
        if (!a || a->override_redirect) continue;
        if (owner) {
            if (*owner == pid) out.push_back(kids[i]);
        } else if (depth > 1) {
            deeper.push_back(kids[i]);
        }
    }
    for (xcb_window_t w : deeper) collect_clients(conn, pid_atom, pid, w, depth - 1, out);
}

std::vector<WindowId> clients_of(const Conn& conn, xcb_atom_t pid_atom, uint32_t pid) {
    std::vector<WindowId> out;
    collect_clients(conn, pid_atom, pid, conn.root(), 3, out);
    std::sort(out.begin(), out.end());
    return out;
}

enum class Poll { NotYet, Done, GiveUp };

// Asks `step` again and again, with pauses growing from 5 to 40 ms, until it settles the wait,
// the deadline would pass or `still_wanted` says no; true when `step` said done. Another
// client's windows send this one no events unless it selects on their parents, so the server
// is asked.
bool poll_until(Clock::time_point deadline, const std::function<Poll()>& step, const std::function<bool()>& still_wanted) {
    for (auto pause = 5ms;; pause = std::min(pause * 2, std::chrono::milliseconds(40))) {
        switch (step()) {
            case Poll::Done: return true;
            case Poll::GiveUp: return false;
            case Poll::NotYet: break;
        }
        if (Clock::now() + pause > deadline) return false;
        if (still_wanted && !still_wanted()) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

std::vector<WindowId> client_windows_of(uint32_t pid) {
    Conn conn;
    if (!conn) return {};
    const auto [pid_atom] = conn.atoms<1>({"_NET_WM_PID"});
    return clients_of(conn, pid_atom, pid);
}

std::optional<WindowId> wait_for_new_client_window(uint32_t pid, const std::vector<WindowId>& known,
                                                   Clock::time_point deadline,
                                                   const std::function<bool(bool any_of_process)>& still_wanted,
                                                   const std::function<std::optional<WindowId>()>& taken) {
    // One connection for the whole wait.
    Conn conn;
    if (!conn) return std::nullopt;
    const auto [pid_atom] = conn.atoms<1>({"_NET_WM_PID"});
    std::optional<WindowId> found;
    bool any_of_process = false;
    const auto step = [&] {
        if (!conn) return Poll::GiveUp;  // the server went away
        if (taken) {
            if ((found = taken())) {
                any_of_process = true;
                return Poll::Done;
            }
        }
        // Taken as soon as the browser has made it, before it is shown, so that the first frame
        // already carries the host's look. The browser's client leader, which names its process
        // as well, is an input-only window: it never shows anything.
        std::vector<WindowId> fresh;
        const auto clients = clients_of(conn, pid_atom, pid);
        any_of_process = !clients.empty();
        for (WindowId w : clients)
            if (std::find(known.begin(), known.end(), w) == known.end()) {
                Freed a(xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), xcb_window_t(w)), nullptr));
                if (a && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) fresh.push_back(w);
            }
        if (fresh.size() > 1) return Poll::GiveUp;  // which one is ours cannot be told
        if (fresh.empty()) return Poll::NotYet;
        found = fresh[0];
        return Poll::Done;
    };
    const auto wanted = [&] { return !still_wanted || still_wanted(any_of_process); };
    return poll_until(deadline, step, wanted) ? found : std::nullopt;
}

bool wait_until_shown(WindowId window, Clock::time_point deadline, const std::function<bool()>& still_wanted) {
    Conn conn;
    if (!conn) return false;
    return poll_until(deadline, [&] {
        Freed a(xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), xcb_window_t(window)), nullptr));
        if (!a) return Poll::GiveUp;  // gone, or the server with it
        return a->map_state == XCB_MAP_STATE_VIEWABLE ? Poll::Done : Poll::NotYet;
    }, still_wanted);
}

std::optional<Size> window_size(WindowId window) {
    Conn conn;
    if (!conn) return std::nullopt;
    Freed g(xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), xcb_drawable_t(window)), nullptr));
    if (!g) return std::nullopt;
    return Size{g->width, g->height};
}

namespace {

// The pixel value of a colour in the window's visual; none for visuals that are not true or
// direct colour (there a pixel is an index into a colour map).
std::optional<uint32_t> pixel_of(xcb_connection_t* c, xcb_window_t window, Rgba colour) {
    Freed a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!a) return std::nullopt;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem; xcb_screen_next(&screens))
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths))
            for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != a->visual) continue;
                if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR && v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)
                    return std::nullopt;
                const auto part = [](uint8_t value, uint32_t mask) -> uint32_t {
                    if (!mask) return 0;
                    const int shift = std::countr_zero(mask);
                    const uint32_t top = mask >> shift;
                    return ((uint32_t(value) * top + 127) / 255) << shift;
                };
                const uint32_t rgb = v.data->red_mask | v.data->green_mask | v.data->blue_mask;
                // The bits of a deeper visual that no colour uses are its alpha: opaque.
                const uint8_t depth = depths.data->depth;
                const uint32_t all = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
                return part(colour.r, v.data->red_mask) | part(colour.g, v.data->green_mask) |
                       part(colour.b, v.data->blue_mask) | (all & ~rgb);
            }
    return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------------ the keeper

namespace {

enum Prop : unsigned { NetName, Name, NetIconName, IconName, Class, NetIcon, NormalHints, Motif, kProps };
constexpr unsigned kAllProps = (1u << kProps) - 1;

struct Value {
    xcb_atom_t type = XCB_ATOM_NONE;
    uint8_t format = 0;
    std::string bytes;
    bool complete = true;  // false: the window holds more than was read
    bool operator==(const Value& o) const {
        return type == o.type && format == o.format && bytes == o.bytes && complete == o.complete;
    }
};

std::string as_bytes(const std::vector<uint32_t>& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}
std::vector<uint32_t> as_cardinals(const Value& v) {
    std::vector<uint32_t> out;
    if (v.format != 32) return out;
    out.resize(v.bytes.size() / 4);
    std::memcpy(out.data(), v.bytes.data(), out.size() * 4);
    return out;
}

struct Kept {
    Look look;
    bool background_set = false;
    bool first_size_seen = false;
    unsigned dirty = kAllProps;
    Pacer pacer;
};

}  // namespace

struct Keeper::Impl {
    Conn conn;
    int wake = -1;
    std::thread thread;
    std::mutex m;
    bool stop = false;
    std::vector<std::pair<WindowId, std::optional<Look>>> requests;  // none: forget
    std::vector<std::shared_ptr<Expectation>> expectations;
    std::atomic<uint64_t> writes{0};
    // Whether the keeper holds the root's substructure redirect (see hold_map_requests).
    std::mutex redirect_m;
    bool redirecting = false;

    // Loop-thread state.
    std::array<xcb_atom_t, kProps> prop_atoms{};
    xcb_atom_t utf8 = XCB_ATOM_NONE, size_hints = XCB_ATOM_NONE, motif_type = XCB_ATOM_NONE;
    std::map<WindowId, Kept> kept;
    xcb_atom_t pid_atom = XCB_ATOM_NONE;
    // Windows made on the root while a window was expected, whose process or class was not told
    // yet: looked at again as their properties arrive.
    std::set<WindowId> candidates;

    bool init() {
        if (!conn) return false;
        const auto a = conn.atoms<4>({"_NET_WM_NAME", "_NET_WM_ICON_NAME", "_NET_WM_ICON", "_MOTIF_WM_HINTS"});
        const auto t = conn.atoms<2>({"UTF8_STRING", "_NET_WM_PID"});
        pid_atom = t[1];
        // Windows made on the root are heard of as they are made: from the moment start()
        // returns (a round trip), so a window made after an expectation is never missed.
        const uint32_t root_mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_generic_error_t* err = xcb_request_check(
                conn.get(), xcb_change_window_attributes_checked(conn.get(), conn.root(), XCB_CW_EVENT_MASK, &root_mask)))
            std::free(err);
        prop_atoms = {a[0], XCB_ATOM_WM_NAME, a[1], XCB_ATOM_WM_ICON_NAME, XCB_ATOM_WM_CLASS,
                      a[2], XCB_ATOM_WM_NORMAL_HINTS, a[3]};
        utf8 = t[0];
        size_hints = XCB_ATOM_WM_SIZE_HINTS;
        motif_type = a[3];
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return wake >= 0;
    }

    void post(WindowId w, std::optional<Look> look) {
        {
            std::lock_guard lock(m);
            requests.emplace_back(w, std::move(look));
        }
        poke();
    }
    // Whether a keep or forget of the window waits to be taken.
    bool asked_about(WindowId w) {
        std::lock_guard lock(m);
        return std::any_of(requests.begin(), requests.end(), [w](const auto& r) { return r.first == w; });
    }
    void poke() const {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }

    // What the property should hold, given what it holds; none: the look leaves it alone.
    std::optional<Value> wanted(const Look& look, unsigned p, const Value& now) const {
        switch (p) {
            case NetName:
            case Name:
            case NetIconName:
            case IconName:
                if (look.title.empty()) return std::nullopt;
                return Value{utf8, 8, look.title};
            case Class:
                if (look.class_name.empty() && look.class_class.empty()) return std::nullopt;
                return Value{XCB_ATOM_STRING, 8, look.class_name + '\0' + look.class_class + '\0'};
            case NetIcon:
                if (look.icon.empty()) return std::nullopt;
                return Value{XCB_ATOM_CARDINAL, 32, as_bytes(look.icon)};
            case NormalHints: {
                if (!look.min_size && !look.max_size) return std::nullopt;
                const auto cur = now.type == size_hints ? as_cardinals(now) : std::vector<uint32_t>();
                return Value{size_hints, 32, as_bytes(merge_size_hints(cur, look.min_size, look.max_size))};
            }
            case Motif: {
                if (!look.motif_functions) return std::nullopt;
                const auto cur = now.type == motif_type ? as_cardinals(now) : std::vector<uint32_t>();
                return Value{motif_type, 32, as_bytes(merge_motif_hints(cur, *look.motif_functions))};
            }
        }
        return std::nullopt;
    }

    uint32_t read_length(const Look& look, unsigned p) const {
        // Enough to see the whole of what the host would write, and a little more, so that a
        // longer value reads as different.
        size_t words = 32;
        if (p == NetIcon) words = look.icon.size();
        if (p <= IconName || p == Class)
            words = (look.title.size() + look.class_name.size() + look.class_class.size() + 2) / 4 + 1;
        return uint32_t(std::max<size_t>(words, 32) + 1);
    }

    // Rewrites the properties in `which` that differ from the look; true when it wrote.
    bool apply(WindowId w, const Look& look, unsigned which) {
        xcb_connection_t* c = conn.get();
        // The size and Motif hints are merged with the browser's own fields: read and rewritten
        // with the server held, so that a write of the browser's in between is not lost (one that
        // comes after is heard and merged again).
        // Held only when the look has fields of its own to merge into them.
        const auto merges = [&](unsigned p) { return (which & (1u << p)) && wanted(look, p, Value{}); };
        const bool merging = merges(NormalHints) || merges(Motif);
        if (merging) xcb_grab_server(c);
        struct Release {
            xcb_connection_t* c;
            bool held;
            ~Release() {
                if (held) xcb_ungrab_server(c);
            }
        } release{c, merging};
        std::array<std::optional<xcb_get_property_cookie_t>, kProps> cookies;
        for (unsigned p = 0; p < kProps; ++p) {
            if (!(which & (1u << p)) || prop_atoms[p] == XCB_ATOM_NONE) continue;
            if (!wanted(look, p, Value{})) continue;
            cookies[p] = xcb_get_property(c, 0, xcb_window_t(w), prop_atoms[p], XCB_GET_PROPERTY_TYPE_ANY, 0,
                                          read_length(look, p));
        }
        std::array<std::optional<Value>, kProps> writes_due;
        for (unsigned p = 0; p < kProps; ++p) {
            if (!cookies[p]) continue;
            xcb_generic_error_t* err = nullptr;
            Freed r(xcb_get_property_reply(c, *cookies[p], &err));
            if (err) {
                std::free(err);
                continue;  // the window is gone; its DestroyNotify follows
            }
            Value now;
            if (r && r->type != XCB_ATOM_NONE) {
                now.type = r->type;
                now.format = r->format;
                now.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.p)),
                                 size_t(xcb_get_property_value_length(r.p)));
                now.complete = r->bytes_after == 0;
            }
            auto want = wanted(look, p, now);
            if (want && !(*want == now)) writes_due[p] = std::move(want);
        }
        // What was read may be a change made after the host forgot the window or gave it another
        // look; such a request is still waiting then, and the old look is not put back over it.
        if (asked_about(w)) return false;
        bool wrote = false;
        for (unsigned p = 0; p < kProps; ++p) {
            if (!writes_due[p]) continue;
            const Value& want = *writes_due[p];
            const uint32_t units = want.format == 32 ? uint32_t(want.bytes.size() / 4) : uint32_t(want.bytes.size());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(w), prop_atoms[p], want.type, want.format,
                                units, want.bytes.data());
            writes.fetch_add(1, std::memory_order_relaxed);
            wrote = true;
        }
        return wrote;
    }

    bool expecting() {
        std::lock_guard lock(m);
        return !expectations.empty();
    }

    // Without a window manager a browser shows its window right after making it, often in the
    // same batch of requests, before the keeper can have heard of it. So while a window is
    // expected the keeper takes the root's substructure redirect, as a window manager does: the
    // browser's request to show the window comes to the keeper, which shows it once the look is
    // on (and passes every other client's requests straight on). A window manager holds the
    // redirect itself (the request fails), and the window is taken as it is made, as before.
    // Any thread; the change is in place when this returns.
    void hold_map_requests() {
        std::lock_guard lock(redirect_m);
        const bool want = expecting();
        if (want == redirecting) return;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | (want ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT : 0);
        xcb_connection_t* c = conn.get();
        xcb_generic_error_t* err =
            xcb_request_check(c, xcb_change_window_attributes_checked(c, conn.root(), XCB_CW_EVENT_MASK, &mask));
        // Reading the answer here may have queued events that the loop, asleep on the socket,
        // would not hear of (a request the redirect brought among them).
        poke();
        if (err) {
            std::free(err);
            return;
        }
        redirecting = want;
    }

    // A request of another client's that the redirect brought here: done as asked. (An expected
    // window is taken first, so that it is shown with its look.)
    bool pass_on(xcb_generic_event_t* ev) {
        xcb_connection_t* c = conn.get();
        switch (ev->response_type & 0x7f) {
            case XCB_MAP_REQUEST: {
                const auto w = reinterpret_cast<xcb_map_request_event_t*>(ev)->window;
                if (expecting()) consider(w);
                xcb_map_window(c, w);
                return true;
            }
            case XCB_CONFIGURE_REQUEST: {
                const auto* e = reinterpret_cast<xcb_configure_request_event_t*>(ev);
                std::array<uint32_t, 7> values{};
                size_t n = 0;
                const auto add = [&](uint16_t bit, uint32_t value) {
                    if (e->value_mask & bit) values[n++] = value;
                };
                add(XCB_CONFIG_WINDOW_X, uint32_t(int32_t(e->x)));
                add(XCB_CONFIG_WINDOW_Y, uint32_t(int32_t(e->y)));
                add(XCB_CONFIG_WINDOW_WIDTH, e->width);
                add(XCB_CONFIG_WINDOW_HEIGHT, e->height);
                add(XCB_CONFIG_WINDOW_BORDER_WIDTH, e->border_width);
                add(XCB_CONFIG_WINDOW_SIBLING, e->sibling);
                add(XCB_CONFIG_WINDOW_STACK_MODE, e->stack_mode);
                xcb_configure_window(c, e->window, e->value_mask, values.data());
                return true;
            }
            case XCB_CIRCULATE_REQUEST: {
                const auto* e = reinterpret_cast<xcb_circulate_request_event_t*>(ev);
                xcb_circulate_window(c, e->place, e->window);
                return true;
            }
            default:
                return false;
        }
    }

    // Whether a window made on the root is an expected one: taken then, with its look applied at
    // once. One not told yet stays a candidate; one that is not (or cannot be) expected is
    // dropped.
    void consider(WindowId w) {
        xcb_connection_t* c = conn.get();
        const auto attrs = xcb_get_window_attributes(c, xcb_window_t(w));
        const auto pid_cookie = xcb_get_property(c, 0, xcb_window_t(w), pid_atom, XCB_ATOM_CARDINAL, 0, 1);
        const auto class_cookie = xcb_get_property(c, 0, xcb_window_t(w), XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1);
        Freed a(xcb_get_window_attributes_reply(c, attrs, nullptr));
        const auto pid = cardinal(c, pid_cookie);
        Freed cls(xcb_get_property_reply(c, class_cookie, nullptr));
        const bool has_class = cls && cls->type != XCB_ATOM_NONE;
        if (!a || a->override_redirect || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            candidates.erase(w);
            return;
        }
        std::shared_ptr<Expectation> met;
        bool maybe = false;  // could still turn out to be the expected window
        {
            std::lock_guard lock(m);
            if (!pid) maybe = !expectations.empty();
            for (auto it = expectations.begin(); pid && it != expectations.end(); ++it) {
                const auto& e = **it;
                if (e.pid != *pid || std::find(e.known.begin(), e.known.end(), w) != e.known.end()) continue;
                if (has_class) {
                    met = *it;
                    expectations.erase(it);
                } else {
                    maybe = true;
                }
                break;
            }
        }
        if (!met) {
            if (!maybe) {
                candidates.erase(w);
            } else if (candidates.insert(w).second) {
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c, xcb_window_t(w), XCB_CW_EVENT_MASK, &mask);
                // A property set before the mask took effect sends no event: looked at again.
                consider(w);
            }
            return;
        }
        candidates.erase(w);
        start_keeping(w, Look(met->look));
        Kept& k = kept[w];
        k.dirty = 0;
        if (apply(w, k.look, kAllProps)) k.pacer.note(Clock::now());
        xcb_flush(c);
        met->found.store(w);
    }

    void on_event(xcb_generic_event_t* ev) {
        if (pass_on(ev)) return;
        switch (ev->response_type & 0x7f) {
            case XCB_CREATE_NOTIFY: {
                auto* e = reinterpret_cast<xcb_create_notify_event_t*>(ev);
                if (e->parent == conn.root() && !e->override_redirect && expecting()) consider(e->window);
                break;
            }
            case XCB_PROPERTY_NOTIFY: {
                auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                if (candidates.count(e->window) && (e->atom == pid_atom || e->atom == XCB_ATOM_WM_CLASS)) {
                    consider(e->window);
                    break;
                }
                auto it = kept.find(e->window);
                if (it == kept.end()) break;
                for (unsigned p = 0; p < kProps; ++p)
                    if (prop_atoms[p] == e->atom) it->second.dirty |= 1u << p;
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto w = reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window;
                kept.erase(w);
                candidates.erase(w);
                break;
            }
            default:
                break;  // errors of requests on windows that went away, and what else arrives
        }
    }

    void take_requests() {
        std::vector<std::pair<WindowId, std::optional<Look>>> todo;
        {
            std::lock_guard lock(m);
            todo.swap(requests);
        }
        xcb_connection_t* c = conn.get();
        for (auto& [w, look] : todo) {
            if (!look) {
                if (kept.erase(w)) {
                    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                    xcb_change_window_attributes(c, xcb_window_t(w), XCB_CW_EVENT_MASK, &none);
                }
                continue;
            }
            start_keeping(w, std::move(*look));
        }
        // Candidates are only looked for while a window is expected.
        if (!expecting()) candidates.clear();
    }

    // Keeps the look on the window from now on; its properties are put right at the next pass.
    void start_keeping(WindowId w, Look look) {
        xcb_connection_t* c = conn.get();
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, xcb_window_t(w), XCB_CW_EVENT_MASK, &mask);
        auto& k = kept[w];
        // The background is the server's to paint wherever the browser has not drawn yet: set
        // once per colour; a window already shown keeps what it shows until it is exposed.
        if (look.background && (!k.background_set || k.look.background != look.background)) {
            if (auto pixel = pixel_of(c, xcb_window_t(w), *look.background))
                xcb_change_window_attributes(c, xcb_window_t(w), XCB_CW_BACK_PIXEL, &*pixel);
            k.background_set = true;
        }
        // The size the window first shows at: given while the window has not been shown, never
        // after (then the window is the user's to size).
        if (look.first_size && !k.first_size_seen) {
            k.first_size_seen = true;
            Freed a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(w)), nullptr));
            if (a && a->map_state == XCB_MAP_STATE_UNMAPPED) {
                const uint32_t size[2] = {look.first_size->width, look.first_size->height};
                xcb_configure_window(c, xcb_window_t(w), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            }
        }
        k.look = std::move(look);
        k.dirty = kAllProps;
    }

    void run() {
        xcb_connection_t* c = conn.get();
        for (;;) {
            bool stopping;
            {
                std::lock_guard lock(m);
                stopping = stop;
            }
            if (stopping) {
                // The redirect is given back by now; what it brought here is still done.
                // Done means the server has carried it out, not only been sent it: the server
                // may drop a connection that closes before it has read the requests still in
                // its socket, so the last of them is a round trip.
                if (!xcb_connection_has_error(c)) {
                    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                        pass_on(ev);
                        std::free(ev);
                    }
                    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                }
                return;
            }
            uint64_t drained;
            while (::read(wake, &drained, sizeof drained) > 0) {
            }
            const bool live = !xcb_connection_has_error(c);
            if (live) {
                while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                    on_event(ev);
                    std::free(ev);
                }
                // After the events: a change that reached the server after a window was
                // forgotten (or given a new look) is judged by what was asked.
                take_requests();
            }
            // Rewrites: every property that changed since the last pass, once, as far as each
            // window's pace allows.
            int timeout = -1;
            bool again = false;
            if (live) {
                const auto now = Clock::now();
                for (auto& [w, k] : kept) {
                    if (!k.dirty) continue;
                    if (!k.pacer.ready(now)) {
                        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(k.pacer.next(now) - now).count();
                        timeout = timeout < 0 ? int(wait) : std::min(timeout, int(wait));
                        continue;
                    }
                    const unsigned which = std::exchange(k.dirty, 0u);
                    if (apply(w, k.look, which)) k.pacer.note(now);
                }
                xcb_flush(c);
                // Replies read meanwhile may have brought events along: those are queued already
                // and would not wake the poll below.
                while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c)) {
                    on_event(ev);
                    std::free(ev);
                    again = true;
                }
            }
            if (again) continue;
            pollfd fds[2] = {{wake, POLLIN, 0}, {live ? xcb_get_file_descriptor(c) : -1, POLLIN, 0}};
            ::poll(fds, live ? 2 : 1, timeout);
        }
    }
};

std::unique_ptr<Keeper> Keeper::start() {
    auto impl = std::make_unique<Impl>();
    if (!impl->init()) {
        if (impl->wake >= 0) ::close(impl->wake);
        return nullptr;
    }
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Keeper>(new Keeper(std::move(impl)));
}

Keeper::Keeper(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Keeper::~Keeper() {
    {
        std::lock_guard lock(impl_->m);
        impl_->expectations.clear();
    }
    impl_->hold_map_requests();
    {
        std::lock_guard lock(impl_->m);
        impl_->stop = true;
    }
    impl_->poke();
    if (impl_->thread.joinable()) impl_->thread.join();
    ::close(impl_->wake);
}

std::shared_ptr<const Keeper::Expectation> Keeper::expect(uint32_t pid, std::vector<WindowId> known, Look look) {
    auto e = std::make_shared<Expectation>();
    e->pid = pid;
    e->known = std::move(known);
    e->look = std::move(look);
    {
        std::lock_guard lock(impl_->m);
        impl_->expectations.push_back(e);
    }
    impl_->hold_map_requests();
    return e;
}

void Keeper::unexpect(const std::shared_ptr<const Expectation>& expectation) {
    {
        std::lock_guard lock(impl_->m);
        std::erase_if(impl_->expectations, [&](const auto& e) { return e == expectation; });
    }
    impl_->hold_map_requests();
}

void Keeper::keep(WindowId window, Look look) { impl_->post(window, std::move(look)); }
void Keeper::forget(WindowId window) { impl_->post(window, std::nullopt); }
uint64_t Keeper::writes() const { return impl_->writes.load(std::memory_order_relaxed); }

}  // namespace vornak::host::x11
