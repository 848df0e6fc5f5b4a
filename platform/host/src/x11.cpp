#include "x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names its int result type Status; the host's Status is another thing.
#undef Status

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vornak::host::x11 {

namespace {

// Windows may vanish between listing and asking; such errors must not end the program (the
// default handler exits), so a quiet handler is in place while the host talks to the server.
std::mutex g_error_m;
int quiet_handler(Display*, XErrorEvent*) { return 0; }

class Connection {
public:
    Connection() : lock_(g_error_m), old_(XSetErrorHandler(quiet_handler)), d_(XOpenDisplay(nullptr)) {}
    ~Connection() {
        if (d_) XCloseDisplay(d_);
        XSetErrorHandler(old_);
    }
    Display* get() const { return d_; }
    explicit operator bool() const { return d_ != nullptr; }

private:
    std::lock_guard<std::mutex> lock_;
    XErrorHandler old_;
    Display* d_;
};

std::vector<unsigned long> property_longs(Display* d, Window w, const char* name, Atom type) {
    std::vector<unsigned long> out;
    Atom actual;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            auto* p = reinterpret_cast<unsigned long*>(data);
            out.assign(p, p + count);
        }
        XFree(data);
    }
    return out;
}

std::optional<std::string> title_of(Display* d, Window w) {
    Atom actual;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False, utf8, &actual, &format, &count,
                           &after, &data) == Success &&
        data) {
        std::string s(reinterpret_cast<char*>(data), count);
        XFree(data);
        return s;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        std::string s(name);
        XFree(name);
        return s;
    }
    return std::nullopt;
}

std::optional<Window> search(Display* d, Window w, std::string_view title, int depth) {
    if (auto t = title_of(d, w); t && *t == title) return w;
    if (depth == 0) return std::nullopt;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = search(d, children[i], title, depth - 1);
    if (children) XFree(children);
    return found;
}

}  // namespace

bool has_window_manager() {
    Connection c;
    if (!c) return false;
    Display* d = c.get();
    auto check = property_longs(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty()) return false;
    // The check window must point at itself, else it is a leftover of a window manager gone.
    auto self = property_longs(d, Window(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !self.empty() && self[0] == check[0];
}

bool supports_move_request() {
    Connection c;
    if (!c) return false;
    Display* d = c.get();
    const Atom wanted = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    for (unsigned long a : property_longs(d, DefaultRootWindow(d), "_NET_SUPPORTED", XA_ATOM))
        if (a == wanted) return true;
    return false;
}

std::optional<Rect> work_area() {
    Connection c;
    if (!c) return std::nullopt;
    Display* d = c.get();
    auto wa = property_longs(d, DefaultRootWindow(d), "_NET_WORKAREA", XA_CARDINAL);
    if (wa.size() >= 4) return Rect{int(wa[0]), int(wa[1]), int(wa[2]), int(wa[3])};
    const int s = DefaultScreen(d);
    return Rect{0, 0, DisplayWidth(d, s), DisplayHeight(d, s)};
}

std::optional<WindowId> find_window_by_title(std::string_view title) {
    Connection c;
    if (!c) return std::nullopt;
    // Window managers put client windows inside frames: look two levels down.
    return search(c.get(), DefaultRootWindow(c.get()), title, 3);
}

Status start_move(WindowId window) {
    Connection c;
    if (!c) return make_error("moving the window failed: no display");
    Display* d = c.get();
    Window root = DefaultRootWindow(d), child;
    int root_x = 0, root_y = 0, wx, wy;
    unsigned int mask;
    XQueryPointer(d, root, &root, &child, &root_x, &root_y, &wx, &wy, &mask);
    // The browser holds the pointer since the press; the window manager needs it for the move.
    XUngrabPointer(d, CurrentTime);
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = root_x;
    ev.xclient.data.l[1] = root_y;
    ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    ev.xclient.data.l[3] = Button1;
    ev.xclient.data.l[4] = 1;  // a normal application
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    return {};
}

}  // namespace vornak::host::x11
