#pragma once
// A private X server for tests of the X11 desktop, and small X clients that play the other
// programs: a window that records the input it gets, a program that owns the clipboard.
//
// Each test binary runs its own Xvfb (so that windows and clipboards of tests running in
// parallel cannot disturb it); without Xvfb it falls back to DISPLAY, and without either the
// tests skip.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace vornak::testing::x11 {

// How long a wait on the X server may take before the test gives up: a bound against a hang,
// far beyond what a busy machine needs, never a margin.
inline constexpr std::chrono::milliseconds kWait = std::chrono::seconds(120);

using namespace std::chrono_literals;

inline bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string candidate = p.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts Xvfb once per process and points DISPLAY at it; the server ends with the process.
class PrivateDisplay {
public:
    static PrivateDisplay& get() {
        static PrivateDisplay d;
        return d;
    }
    // Empty when a display is available; otherwise why not (for GTEST_SKIP).
    const std::string& unavailable() const { return why_not_; }


private:
    PrivateDisplay() {
        if (on_path("Xvfb")) {
            // Made once and kept for the whole program: the server ends with it.
            static auto* server = new Xvfb("1280x1024x24");
            if (!server->display().empty()) {
                ::setenv("DISPLAY", server->display().c_str(), 1);
                return;
            }
        }
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) why_not_ = "no X display: neither Xvfb nor DISPLAY is available";
    }

    std::string why_not_;
};

inline int quiet(Display*, XErrorEvent*) { return 0; }

// A client connection of its own.
class Client {
public:
    Client() : d_(XOpenDisplay(nullptr)) { XSetErrorHandler(quiet); }
    ~Client() {
        if (d_) XCloseDisplay(d_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Display* get() const { return d_; }
    ::Window root() const { return DefaultRootWindow(d_); }
    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    // A mapped top-level window with a title (_NET_WM_NAME in UTF-8 unless latin1_only, then
    // only WM_NAME in Latin-1).
    ::Window window(int x, int y, int w, int h, const std::string& title, bool latin1_only = false) {
        XSetWindowAttributes a;
        a.override_redirect = False;
        a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                       FocusChangeMask;
        ::Window win = XCreateWindow(d_, root(), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWEventMask | CWOverrideRedirect, &a);
        set_title(win, title, latin1_only);
        XMapWindow(d_, win);
        XSync(d_, False);
        wait_mapped(win);
        return win;
    }

    void set_title(::Window win, const std::string& title, bool latin1_only = false) {
        if (latin1_only) {
            XChangeProperty(d_, win, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        } else {
            XChangeProperty(d_, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        }
        XSync(d_, False);
    }

    void wait_mapped(::Window win) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            XWindowAttributes wa;
            if (XGetWindowAttributes(d_, win, &wa) && wa.map_state == IsViewable) return;
            std::this_thread::sleep_for(5ms);
        }
    }

    void focus(::Window win) {
        XSetInputFocus(d_, win, RevertToParent, CurrentTime);
        XSync(d_, False);
    }

    ::Window focused() {
        ::Window f = None;
        int revert = 0;
        XGetInputFocus(d_, &f, &revert);
        return f;
    }

    // Events of the window received so far, waiting (up to `wait`, a bound against a hang) for
    // at least `count`; with `types`, only events of those types are kept and counted.
    std::vector<XEvent> events(::Window win, size_t count, std::chrono::milliseconds wait = kWait,
                               std::initializer_list<int> types = {}) {
        std::vector<XEvent> out;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            XSync(d_, False);
            while (XPending(d_)) {
                XEvent ev;
                XNextEvent(d_, &ev);
                const bool wanted = types.size() == 0 || std::find(types.begin(), types.end(), ev.type) != types.end();
                if (ev.xany.window == win && wanted) out.push_back(ev);
            }
            if (out.size() >= count) break;
            std::this_thread::sleep_for(5ms);
        }
        return out;
    }

private:
    Display* d_;
};

// Another program that owns the CLIPBOARD selection with a UTF-8 text. Large texts go out in
// chunks (the INCR protocol), as real programs send them.
class ClipboardOwner {
public:
    explicit ClipboardOwner(std::string text, bool offer_targets = true, size_t chunk = 64 * 1024)
        : text_(std::move(text)), offer_targets_(offer_targets), chunk_(chunk) {
        d_ = XOpenDisplay(nullptr);
        XSetErrorHandler(quiet);
        win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, win_, PropertyChangeMask);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        targets_ = XInternAtom(d_, "TARGETS", False);
        utf8_ = XInternAtom(d_, "UTF8_STRING", False);
        incr_ = XInternAtom(d_, "INCR", False);
        XSetSelectionOwner(d_, clipboard_, win_, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~ClipboardOwner() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(d_);
    }
    bool lost_ownership() const { return lost_; }
    bool owns() {
        std::lock_guard lock(m_);
        return XGetSelectionOwner(d_, clipboard_) == win_;
    }

private:
    void run() {
        while (!stop_) {
            {
                std::lock_guard lock(m_);
                while (XPending(d_)) {
                    XEvent ev;
                    XNextEvent(d_, &ev);
                    handle(ev);
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    void handle(const XEvent& ev) {
        if (ev.type == SelectionClear) {
            lost_ = true;
            return;
        }
        if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete && sending_ &&
            ev.xproperty.window == incr_window_ && ev.xproperty.atom == incr_property_) {
            const size_t n = std::min(chunk_, text_.size() - sent_);
            XChangeProperty(d_, incr_window_, incr_property_, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data() + sent_), int(n));
            sent_ += n;
            if (n == 0) sending_ = false;
            XFlush(d_);
            return;
        }
        if (ev.type != SelectionRequest) return;
        const auto& req = ev.xselectionrequest;
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = None;
        if (req.target == targets_ && offer_targets_) {
            const long list[] = {long(targets_), long(utf8_)};
            XChangeProperty(d_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 2);
            reply.xselection.property = req.property;
        } else if (req.target == utf8_) {
            if (text_.size() <= chunk_) {
                XChangeProperty(d_, req.requestor, req.property, utf8_, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
            } else {
                XSelectInput(d_, req.requestor, PropertyChangeMask);
                incr_window_ = req.requestor;
                incr_property_ = req.property;
                sent_ = 0;
                sending_ = true;
                const long size = long(text_.size());
                XChangeProperty(d_, req.requestor, req.property, incr_, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
            }
            reply.xselection.property = req.property;
        }
        XSendEvent(d_, req.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    std::string text_;
    bool offer_targets_;
    size_t chunk_;
    Display* d_ = nullptr;
    ::Window win_ = None;
    Atom clipboard_ = None, targets_ = None, utf8_ = None, incr_ = None;
    std::mutex m_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    bool sending_ = false;
    ::Window incr_window_ = None;
    Atom incr_property_ = None;
    size_t sent_ = 0;
};

}  // namespace vornak::testing::x11
