/*
 * Reads and requests window-manager state of a client window over XCB, each public function making
 * its own Conn and answering none or false when it is unusable. state_of asks for geometry first,
 * so a vanished window is told apart from an empty _NET_WM_STATE. request_fullscreen,
 * wait_for_wm_state and wait_for_frame_change first select property-change events on their
 * connection and flush. wait_until then loops: it checks a condition, drains events, and sleeps on
 * the connection's descriptor. The other functions read geometry, root-relative position, frame
 * extents and root size, or move and resize with a checked request.
 */
#include "x11_state.hpp"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "x11_xcb.hpp"

namespace vornak::host::x11 {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<xcb_atom_t> atom_list(const Conn& conn, xcb_window_t w, xcb_atom_t prop) {
    // long_length counts 4-byte units, so up to 64 atoms are read; a missing reply or a format
    // other than 32 gives an empty list.
    Freed r(xcb_get_property_reply(conn.get(), xcb_get_property(conn.get(), 0, w, prop, XCB_ATOM_ATOM, 0, 64), nullptr));
    std::vector<xcb_atom_t> out;
    if (!r || r->format != 32) return out;
    const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.p));
    // The value length is in bytes, hence the division by four for 32-bit atoms.
    out.assign(v, v + xcb_get_property_value_length(r.p) / 4);
    return out;
}

std::optional<WmState> state_of(const Conn& conn, xcb_window_t w) {
    const auto [state, fullscreen, vert, horz, hidden] = conn.atoms<5>(
        {"_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
         "_NET_WM_STATE_HIDDEN"});
    // A window that is gone answers with an error: tell that apart from an empty state.
    Freed g(xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), w), nullptr));
    if (!g) return std::nullopt;
    const auto list = atom_list(conn, w, state);
    auto has = [&](xcb_atom_t a) { return std::find(list.begin(), list.end(), a) != list.end(); };
    // Maximised only when both the vertical and horizontal atoms are present; one alone does not
    // count.
    return WmState{has(fullscreen), has(vert) && has(horz), has(hidden)};
}

}  // namespace

std::optional<WmState> wm_state(WindowId window) {
    Conn conn;
    if (!conn) return std::nullopt;
    return state_of(conn, xcb_window_t(window));
}

namespace {

// Waits on an open connection that hears the window's property changes until `settled` says
// yes; false when it says the wait is over (none: the window went away, say), the deadline
// passes or the connection breaks.
bool wait_until(const Conn& conn, const std::function<std::optional<bool>()>& settled, Clock::time_point deadline) {
    xcb_connection_t* c = conn.get();
    for (;;) {
        const auto done = settled();
        if (!done) return false;
        if (*done) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The connection is checked only after `settled`, so a condition already met still returns
        // true on a broken connection.
        if (left <= 0 || xcb_connection_has_error(c)) return false;
        // Sleep until the X server says something (the awaited change, most likely).
        bool heard = false;
        // XCB may already have read events off the socket into its own queue, where poll on the
        // descriptor would not see them; so the queue is drained first. The events serve only as
        // wake-ups and are discarded.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            std::free(e);
            heard = true;
        }
        // Anything heard means a change may have landed, so the condition is checked again at once
        // without sleeping.
        if (heard) continue;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(std::min<long long>(left, 1000)));
    }
}

bool wait_on(const Conn& conn, xcb_window_t w, const std::function<bool(const WmState&)>& done, Clock::time_point deadline) {
    return wait_until(
        conn,
        [&]() -> std::optional<bool> {
            const auto now = state_of(conn, w);
            if (!now) return std::nullopt;
            return done(*now);
        },
        deadline);
}

void hear_properties(const Conn& conn, xcb_window_t w) {
    // Changes of the window's properties reach this connection from here on, so none is missed
    // between a request and the first look.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The event mask is a per-client selection, so this changes only what this connection hears.
    // It is not flushed here; callers flush after it.
    xcb_change_window_attributes(conn.get(), w, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

bool request_fullscreen(WindowId window, bool on, Clock::time_point deadline) {
    Conn conn;
    if (!conn) return false;
    xcb_connection_t* c = conn.get();
    const auto w = xcb_window_t(window);
    const auto [state, fullscreen] = conn.atoms<2>({"_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"});
    // Selecting before sending keeps the window manager's reply, a _NET_WM_STATE change, from
    // slipping past before the first look.
    hear_properties(conn, w);
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = state;
    ev.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
    ev.data.data32[1] = fullscreen;
    ev.data.data32[3] = 1;  // a normal application
    // The EWMH state request goes to the root window with the substructure masks, so the window
    // manager intercepts it. If the window is already in the asked state, the wait below succeeds
    // at its first look.
    xcb_send_event(c, 0, conn.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    return wait_on(conn, w, [on](const WmState& s) { return s.fullscreen == on; }, deadline);
}

bool wait_for_wm_state(WindowId window, const std::function<bool(const WmState&)>& done, Clock::time_point deadline) {
    Conn conn;
    if (!conn) return false;
    hear_properties(conn, xcb_window_t(window));
    // The flush sends the event selection to the server before the first look, so later changes
    // wake the wait.
    xcb_flush(conn.get());
    return wait_on(conn, xcb_window_t(window), done, deadline);
}

bool move_resize(WindowId window, const Rect& r) {
    Conn conn;
    if (!conn) return false;
    // X and y pass through int32_t so negative positions keep their two's-complement bits; sizes
    // are raised to at least 1, since X rejects zero.
    const uint32_t values[] = {uint32_t(int32_t(r.x)), uint32_t(int32_t(r.y)), uint32_t(std::max(1, r.width)),
                               uint32_t(std::max(1, r.height))};
    auto cookie = xcb_configure_window_checked(
        conn.get(), xcb_window_t(window),
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    // The checked request waits for the server's answer, so a failure such as a window that has
    // gone comes back here as false.
    xcb_generic_error_t* err = xcb_request_check(conn.get(), cookie);
    std::free(err);
    return err == nullptr;
}

std::optional<Rect> client_rect(WindowId window) {
    Conn conn;
    if (!conn) return std::nullopt;
    xcb_connection_t* c = conn.get();
    const auto w = xcb_window_t(window);
    Freed g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    if (!g) return std::nullopt;
    // Geometry x and y are relative to the parent, often a window-manager frame; translating (0,0)
    // to the root gives the position on screen.
    Freed t(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, conn.root(), 0, 0), nullptr));
    if (!t) return std::nullopt;
    return Rect{t->dst_x, t->dst_y, g->width, g->height};
}

namespace {

// None when the window is gone.
std::optional<Extents> frame_of(const Conn& conn, xcb_window_t w) {
    const auto [prop] = conn.atoms<1>({"_NET_FRAME_EXTENTS"});
    xcb_generic_error_t* err = nullptr;
    Freed r(xcb_get_property_reply(conn.get(), xcb_get_property(conn.get(), 0, w, prop, XCB_ATOM_CARDINAL, 0, 4), &err));
    // A request error means the window is gone (none); an absent or short property below means no
    // known frame (zero extents).
    if (err) {
        std::free(err);
        return std::nullopt;
    }
    if (!r || r->format != 32 || xcb_get_property_value_length(r.p) < 16) return Extents{};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.p));
    return Extents{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

}  // namespace

Extents frame_extents(WindowId window) {
    Conn conn;
    if (!conn) return {};
    // A window that has gone reads as no frame here too.
    return frame_of(conn, xcb_window_t(window)).value_or(Extents{});
}

std::optional<Extents> wait_for_frame_change(WindowId window, const Extents& from, Clock::time_point deadline,
                                             const std::function<bool()>& still_wanted) {
    Conn conn;
    if (!conn) return std::nullopt;
    xcb_connection_t* c = conn.get();
    const auto w = xcb_window_t(window);
    hear_properties(conn, w);
    xcb_flush(c);
    std::optional<Extents> changed;
    const bool seen = wait_until(
        conn,
        [&]() -> std::optional<bool> {
            const auto now = frame_of(conn, w);
            if (!now) return std::nullopt;
            if (!(*now == from)) {
                changed = now;
                return true;
            }
            // still_wanted is asked only while the extents are unchanged; a no ends the wait like
            // a vanished window.
            if (!still_wanted()) return std::nullopt;
            return false;
        },
        deadline);
    return seen ? changed : std::nullopt;
}

std::optional<Rect> screen_rect() {
    Conn conn;
    if (!conn) return std::nullopt;
    Freed g(xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), conn.root()), nullptr));
    if (!g) return std::nullopt;
    // The root window's size, with the origin fixed at 0,0.
    return Rect{0, 0, g->width, g->height};
}

}  // namespace vornak::host::x11
