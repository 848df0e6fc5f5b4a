// Watches an X server for top-level windows being shown and prints, for each, what the window
// carried at that moment: one JSON line per map of a window that shows a client (its title,
// class, icon, size and process). The server is grabbed as soon as the map is heard of and held
// while the properties are read, so what a client sets once its window has appeared does not
// pass for what the window was first shown with.
//
// Usage: x_map_watch (on $DISPLAY; prints "READY" once it listens; runs until killed)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "x11_xcb.hpp"

namespace {

using vornak::host::x11::Freed;

xcb_connection_t* c = nullptr;

// A property's raw value, or nothing when the window has none (or is gone).
std::optional<std::vector<uint8_t>> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    Freed r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1u << 24), nullptr));
    if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(xcb_get_property_value(r.p));
    return std::vector<uint8_t>(p, p + xcb_get_property_value_length(r.p));
}

std::string json_string(const std::vector<uint8_t>& bytes) {
    std::string out = "\"";
    for (uint8_t b : bytes) {
        if (b == '"' || b == '\\') {
            out += '\\';
            out += char(b);
        } else if (b < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += char(b);
        }
    }
    return out + "\"";
}

// The window itself when it carries a class (no window manager), else the client a window
// manager's frame holds, two levels down at most.
std::optional<xcb_window_t> client_of(xcb_window_t w, int depth) {
    if (property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) return w;
    if (depth == 0) return std::nullopt;
    Freed tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return std::nullopt;
    std::optional<xcb_window_t> found;
    const xcb_window_t* kids = xcb_query_tree_children(tree.p);
    for (int i = 0; i < xcb_query_tree_children_length(tree.p) && !found; ++i) found = client_of(kids[i], depth - 1);
    return found;
}

void report(xcb_window_t shown, xcb_atom_t net_name, xcb_atom_t utf8, xcb_atom_t net_icon, xcb_atom_t net_pid) {
    const auto client = client_of(shown, 2);
    if (!client) return;
    std::string line = "{\"window\":" + std::to_string(shown) + ",\"client\":" + std::to_string(*client);
    line += ",\"title\":" + (property(*client, net_name, utf8) ? json_string(*property(*client, net_name, utf8)) : "null");
    if (auto cls = property(*client, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // Two strings, each ended by a zero byte.
        std::vector<std::vector<uint8_t>> parts(1);
        for (uint8_t b : *cls) {
            if (b == 0) parts.emplace_back();
            else parts.back().push_back(b);
        }
        if (parts.back().empty()) parts.pop_back();
        line += ",\"class\":[";
        for (size_t i = 0; i < parts.size(); ++i) line += (i ? "," : "") + json_string(parts[i]);
        line += "]";
    }
    line += ",\"icon\":[";
    if (auto icon = property(*client, net_icon, XCB_ATOM_CARDINAL)) {
        for (size_t i = 0; i + 4 <= icon->size(); i += 4) {
            uint32_t v;
            std::memcpy(&v, icon->data() + i, 4);
            line += (i ? "," : "") + std::to_string(v);
        }
    }
    line += "]";
    if (auto pid = property(*client, net_pid, XCB_ATOM_CARDINAL); pid && pid->size() >= 4) {
        uint32_t v;
        std::memcpy(&v, pid->data(), 4);
        line += ",\"pid\":" + std::to_string(v);
    }
    if (Freed g(xcb_get_geometry_reply(c, xcb_get_geometry(c, *client), nullptr)); g)
        line += ",\"width\":" + std::to_string(g->width) + ",\"height\":" + std::to_string(g->height);
    std::printf("%s}\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    vornak::host::x11::Conn conn;
    if (!conn) {
        std::fprintf(stderr, "x_map_watch: cannot connect to the X server\n");
        return 1;
    }
    c = conn.get();
    const xcb_window_t root = conn.root();
    const auto [net_name, utf8, net_icon, net_pid] =
        conn.atoms<4>({"_NET_WM_NAME", "UTF8_STRING", "_NET_WM_ICON", "_NET_WM_PID"});
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask));
    std::printf("READY\n");
    std::fflush(stdout);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* m = reinterpret_cast<const xcb_map_notify_event_t*>(e);
            // Only windows shown on the root: a window manager's frames, or clients without one.
            if (m->event == root && !m->override_redirect) {
                xcb_grab_server(c);
                report(m->window, net_name, utf8, net_icon, net_pid);
                xcb_ungrab_server(c);
                xcb_flush(c);
            }
        }
        std::free(e);
    }
    return 0;
}
