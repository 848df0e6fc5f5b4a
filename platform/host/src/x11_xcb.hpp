#pragma once
// A small XCB connection of the host's own, shared by the parts that talk to the X server for
// headed windows. XCB reports a failed request (a window that vanished meanwhile) as a value,
// never through Xlib's process-wide error handler.
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace vornak::host::x11 {

template <class T>
struct Freed {
    T* p = nullptr;
    explicit Freed(T* v) : p(v) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

class Conn {
public:
    Conn() {
        int screen = 0;
        c_ = xcb_connect(nullptr, &screen);
        if (xcb_connection_has_error(c_)) return;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) root_ = it.data->root;
    }
    ~Conn() {
        if (c_) xcb_disconnect(c_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    explicit operator bool() const { return c_ && !xcb_connection_has_error(c_) && root_ != XCB_NONE; }
    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }

    // Several atoms in one round trip.
    template <size_t N>
    std::array<xcb_atom_t, N> atoms(const std::array<std::string_view, N>& names) const {
        std::array<xcb_intern_atom_cookie_t, N> cookies;
        for (size_t i = 0; i < N; ++i) cookies[i] = xcb_intern_atom(c_, 0, uint16_t(names[i].size()), names[i].data());
        std::array<xcb_atom_t, N> out{};
        for (size_t i = 0; i < N; ++i) {
            Freed r(xcb_intern_atom_reply(c_, cookies[i], nullptr));
            out[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        return out;
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

inline std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    Freed r(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.p) < 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, xcb_get_property_value(r.p), 4);
    return v;
}

}  // namespace vornak::host::x11
