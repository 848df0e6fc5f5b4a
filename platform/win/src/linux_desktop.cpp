// The desktop over X11: the CLIPBOARD selection stands in for the Windows clipboard, XTest for
// keybd_event / mouse_event, EWMH properties for the foreground window and its state.
//
// One connection to the X server, opened on first use (and again after the server went away),
// serves every call under one mutex. A hidden window of ours receives selection traffic; when
// the clipboard is emptied we become the selection's owner with nothing to offer, so the
// previous owner drops its content and clipboard managers see an empty clipboard. A small
// thread answers other programs' requests while we own it.
#include "vornak/win/desktop.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vornak/base/text.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names its int result type Status; ours is another thing.
#undef Status

namespace vornak::win::detail {

namespace {

using namespace std::chrono_literals;
using XWindow = ::Window;
using steady = std::chrono::steady_clock;

// How long another program may take to answer one selection request (or send one chunk of an
// incremental transfer) before the read counts as failed.
constexpr auto kReplyTimeout = 1000ms;
// A selection larger than this is cut here: far more than the product ever reads.
constexpr size_t kMaxSelectionBytes = size_t(8) << 20;
// ICCCM's WM_STATE value of an iconified window.
constexpr long kIconicState = 3;

// Windows may vanish between two requests; such errors must not end the process (Xlib's
// default handler exits), and every call reports them through its own result instead.
int quiet_error_handler(Display*, XErrorEvent*) { return 0; }

// Losing the server must not end the process either: for our connection the I/O error handler
// returns (the connection is then marked dead and replaced on the next call); every other
// connection keeps the handler that was in place.
std::atomic<Display*> g_our_display{nullptr};
XIOErrorHandler g_previous_io_handler = nullptr;

int io_error_handler(Display* d) {
    if (d == g_our_display.load()) return 0;
    return g_previous_io_handler ? g_previous_io_handler(d) : 0;
}

class LinuxDesktop final : public Desktop {
public:
    LinuxDesktop() {
        if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    }

    ~LinuxDesktop() override {
        finish();
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
    }

    // Stops the pump, closes the connection and refuses every later call. The process's end
    // calls this from an exit handler: Xlib frees its global locks in a library destructor,
    // which runs after the exit handlers, and any Xlib call after that (the pump's included)
    // crashes the process on its way out.
    void finish() {
        stop_ = true;  // first, so that a pump busy with others lets the lock go
        wake();
        {
            std::lock_guard lock(m_);
            finished_ = true;
        }
        if (pump_.joinable()) pump_.join();
        std::lock_guard lock(m_);
        if (d_ && !dead_) XCloseDisplay(d_);
        d_ = nullptr;
    }

    // ------------------------------------------------------------ clipboard

    bool open_clipboard(Hwnd owner) override {
        (void)owner;
        std::lock_guard lock(m_);
        if (!connect()) return false;
        const auto me = std::this_thread::get_id();
        if (open_by_ && *open_by_ != me) return false;
        open_by_ = me;
        return true;
    }

    bool empty_clipboard() override {
        std::lock_guard lock(m_);
        if (!opened_by_caller() || !connect()) return false;
        drop_data();
        const Time t = server_time();
        XSetSelectionOwner(d_, a_.clipboard, me_, t);
        const bool owned = XGetSelectionOwner(d_, a_.clipboard) == me_;
        if (owned) owned_at_ = t;
        return owned;
    }

    bool close_clipboard() override {
        std::lock_guard lock(m_);
        if (!opened_by_caller()) return false;
        open_by_.reset();
        drop_data();
        return true;
    }

    bool is_clipboard_format_available(uint32_t format) override {
        if (format != CF_UNICODETEXT_) return false;
        std::lock_guard lock(m_);
        if (!connect()) return false;
        const XWindow owner = XGetSelectionOwner(d_, a_.clipboard);
        if (owner == None || owner == me_) return false;
        auto targets = convert_atoms(a_.targets);
        if (!targets) return false;
        for (Atom t : *targets)
            if (t == a_.utf8 || t == a_.text_plain_utf8 || t == XA_STRING) return true;
        return false;
    }

    GlobalHandle get_clipboard_data(uint32_t format) override {
        std::lock_guard lock(m_);
        if (format != CF_UNICODETEXT_ || !opened_by_caller() || !connect()) return 0;
        const XWindow owner = XGetSelectionOwner(d_, a_.clipboard);
        if (owner == None || owner == me_) return 0;
        std::optional<std::string> utf8;
        for (Atom target : {a_.utf8, a_.text_plain_utf8}) {
            if (auto bytes = convert(target)) {
                utf8 = text::utf8_lossy(*bytes);
                break;
            }
        }
        if (!utf8) {
            auto latin1 = convert(XA_STRING);
            if (!latin1) return 0;
            utf8.emplace();
            for (unsigned char c : *latin1) text::append_utf8(*utf8, c);
        }
        auto held = std::make_unique<Held>();
        held->units = text::utf8_to_utf16(*utf8);
        held->units.push_back(u'\0');
        const GlobalHandle h = next_handle_++;
        data_[h] = std::move(held);
        return h;
    }

    size_t global_size(GlobalHandle handle) override {
        std::lock_guard lock(m_);
        auto it = data_.find(handle);
        return it == data_.end() ? 0 : it->second->units.size() * sizeof(char16_t);
    }

    const void* global_lock(GlobalHandle handle) override {
        std::lock_guard lock(m_);
        auto it = data_.find(handle);
        if (it == data_.end()) return nullptr;
        ++it->second->locks;
        return it->second->units.data();
    }

    bool global_unlock(GlobalHandle handle) override {
        std::lock_guard lock(m_);
        auto it = data_.find(handle);
        if (it == data_.end() || it->second->locks == 0) return false;
        if (--it->second->locks > 0) return true;
        if (it->second->stale) data_.erase(it);
        return false;
    }

    // ------------------------------------------------------------ input

    void keybd_event(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra) override {
        (void)scan;
        (void)extra;
        const KeySym sym = keysym_of(vk);
        if (sym == NoSymbol) return;
        std::lock_guard lock(m_);
        if (!connect() || !xtest_) return;
        const KeyCode code = XKeysymToKeycode(d_, sym);
        if (code == 0) return;
        XTestFakeKeyEvent(d_, code, (flags & KEYEVENTF_KEYUP_) ? False : True, CurrentTime);
        XSync(d_, False);
    }

    void mouse_event(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extra) override {
        (void)dx;
        (void)dy;
        (void)data;
        (void)extra;
        std::lock_guard lock(m_);
        if (!connect() || !xtest_) return;
        if (flags & MOUSEEVENTF_LEFTDOWN_) XTestFakeButtonEvent(d_, Button1, True, CurrentTime);
        if (flags & MOUSEEVENTF_LEFTUP_) XTestFakeButtonEvent(d_, Button1, False, CurrentTime);
        XSync(d_, False);
    }

    bool get_cursor_pos(Point* out) override {
        std::lock_guard lock(m_);
        if (!out || !connect()) return false;
        auto p = pointer();
        if (!p) return false;
        *out = Point{p->x, p->y};
        return true;
    }

    bool set_cursor_pos(int32_t x, int32_t y) override {
        std::lock_guard lock(m_);
        if (!connect()) return false;
        XWarpPointer(d_, None, root(), 0, 0, 0, 0, x, y);
        XSync(d_, False);
        return true;
    }

    // ------------------------------------------------------------ windows

    Hwnd get_foreground_window() override {
        std::lock_guard lock(m_);
        if (!connect()) return 0;
        if (window_manager_runs()) {
            auto active = longs(root(), a_.net_active_window, XA_WINDOW);
            if (active) return active->empty() ? 0 : Hwnd((*active)[0]);
        }
        // No window manager keeps the record: the window with the keyboard focus is in front.
        XWindow focus = None;
        int revert = 0;
        XGetInputFocus(d_, &focus, &revert);
        if (focus == None || focus == PointerRoot || focus == root()) return 0;
        return Hwnd(client_of(top_level(focus)));
    }

    int get_window_text(Hwnd window, char16_t* buffer, int max_count) override {
        if (!buffer || max_count <= 0) return 0;
        std::u16string title;
        {
            std::lock_guard lock(m_);
            if (!connect() || window == 0) return 0;
            auto t = title_of(XWindow(window));
            if (!t) return 0;
            title = text::utf8_to_utf16(*t);
        }
        const size_t n = std::min(title.size(), size_t(max_count - 1));
        std::copy_n(title.data(), n, buffer);
        buffer[n] = u'\0';
        return static_cast<int>(n);
    }

    bool get_window_rect(Hwnd window, Rect* out) override {
        std::lock_guard lock(m_);
        if (!out || window == 0 || !connect()) return false;
        XWindowAttributes wa;
        if (!XGetWindowAttributes(d_, XWindow(window), &wa)) return false;
        int x = 0, y = 0;
        XWindow child = None;
        if (!XTranslateCoordinates(d_, XWindow(window), root(), 0, 0, &x, &y, &child)) return false;
        long left = 0, right = 0, top = 0, bottom = 0;
        if (auto frame = longs(XWindow(window), a_.net_frame_extents, XA_CARDINAL); frame && frame->size() >= 4) {
            left = long((*frame)[0]);
            right = long((*frame)[1]);
            top = long((*frame)[2]);
            bottom = long((*frame)[3]);
        }
        *out = Rect{int32_t(x - left), int32_t(y - top), int32_t(x + wa.width + right), int32_t(y + wa.height + bottom)};
        return true;
    }

    bool is_iconic(Hwnd window) override {
        std::lock_guard lock(m_);
        if (window == 0 || !connect()) return false;
        return iconic(XWindow(window));
    }

    bool show_window(Hwnd window, int command) override {
        std::lock_guard lock(m_);
        if (window == 0 || !connect()) return false;
        const XWindow w = XWindow(window);
        XWindowAttributes wa;
        if (!XGetWindowAttributes(d_, w, &wa)) return false;
        const bool was_iconic = iconic(w);
        const bool was_visible = wa.map_state == IsViewable && !was_iconic;
        if (command != SW_RESTORE_) return was_visible;
        if (was_iconic) {
            // ICCCM: mapping an iconified window asks for it back; EWMH window managers also
            // honour an activation request from a pager.
            XMapWindow(d_, w);
            if (window_manager_runs()) send_to_root(w, a_.net_active_window, {2, long(server_time()), 0, 0, 0});
        } else if (window_manager_runs()) {
            auto state = longs(w, a_.net_wm_state, XA_ATOM);
            const bool maximized =
                state && std::any_of(state->begin(), state->end(), [&](unsigned long a) {
                    return Atom(a) == a_.net_wm_state_max_vert || Atom(a) == a_.net_wm_state_max_horz;
                });
            if (maximized)
                send_to_root(w, a_.net_wm_state,
                             {0 /* remove */, long(a_.net_wm_state_max_vert), long(a_.net_wm_state_max_horz), 2, 0});
        }
        XSync(d_, False);
        return was_visible;
    }

    bool set_foreground_window(Hwnd window) override {
        std::lock_guard lock(m_);
        if (window == 0 || !connect()) return false;
        const XWindow w = XWindow(window);
        XWindowAttributes wa;
        if (!XGetWindowAttributes(d_, w, &wa)) return false;
        if (window_manager_runs()) {
            XWindow current = 0;
            if (auto active = longs(root(), a_.net_active_window, XA_WINDOW); active && !active->empty())
                current = XWindow((*active)[0]);
            send_to_root(w, a_.net_active_window, {2, long(server_time()), long(current), 0, 0});
        } else {
            if (wa.map_state != IsViewable) return false;
            XRaiseWindow(d_, w);
            XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        }
        XSync(d_, False);
        return true;
    }

    bool release_capture() override {
        std::lock_guard lock(m_);
        if (!connect()) return false;
        XUngrabPointer(d_, CurrentTime);
        XFlush(d_);
        return true;
    }

    intptr_t send_message(Hwnd window, uint32_t message, uintptr_t wparam, intptr_t lparam) override {
        (void)lparam;
        if (message != WM_NCLBUTTONDOWN_ || wparam != HTCAPTION_ || window == 0) return 0;
        {
            std::lock_guard lock(m_);
            if (!connect() || !supports(a_.net_wm_moveresize)) return 0;
            auto p = pointer();
            if (!p) return 0;
            XUngrabPointer(d_, CurrentTime);
            // _NET_WM_MOVERESIZE_MOVE with the first button, from a normal application.
            send_to_root(XWindow(window), a_.net_wm_moveresize, {p->x, p->y, 8, Button1, 1});
            XSync(d_, False);
        }
        // Sent, not posted: the caller goes on once the user lets the button go and the move ends.
        const auto give_up = steady::now() + 10min;
        while (steady::now() < give_up) {
            {
                std::lock_guard lock(m_);
                if (!connect()) break;
                auto p = pointer();
                if (!p || !(p->mask & Button1Mask)) break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

private:
    struct Held {
        std::u16string units;  // with the terminating NUL
        int locks = 0;
        bool stale = false;
    };
    struct PointerState {
        int32_t x = 0, y = 0;
        unsigned int mask = 0;
    };
    struct Atoms {
        Atom clipboard, targets, timestamp, utf8, text_plain_utf8, incr, transfer, stamp;
        Atom net_active_window, net_wm_name, net_wm_state, net_wm_state_hidden, net_wm_state_max_vert,
            net_wm_state_max_horz, net_frame_extents, net_supported, net_supporting_wm_check, net_wm_moveresize,
            wm_state;
    };

    // ------------------------------------------------------------ connection (m_ held)

    static void io_exit(Display*, void* self) {
        // The server went away. Returning here (instead of Xlib's exit) leaves the connection
        // marked dead; the next call opens a new one.
        static_cast<LinuxDesktop*>(self)->dead_ = true;
    }

    bool connect() {
        if (finished_) return false;
        if (d_ && !dead_) {
            XSetErrorHandler(quiet_error_handler);
            return true;
        }
        if (d_) {
            // A dead connection cannot be closed cleanly; its memory is given up.
            d_ = nullptr;
            data_.clear();
            open_by_.reset();
        }
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return false;
        XSetErrorHandler(quiet_error_handler);
        static std::once_flag io_handler_once;
        std::call_once(io_handler_once, [] { g_previous_io_handler = XSetIOErrorHandler(io_error_handler); });
        Display* d = XOpenDisplay(nullptr);
        if (!d) return false;
        g_our_display = d;
        XSetIOErrorExitHandler(d, &LinuxDesktop::io_exit, this);
        dead_ = false;
        d_ = d;

        const char* names[] = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "INCR",
                               "VORNAK_CLIPBOARD_TRANSFER", "VORNAK_TIMESTAMP", "_NET_ACTIVE_WINDOW", "_NET_WM_NAME",
                               "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_MAXIMIZED_VERT",
                               "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_FRAME_EXTENTS", "_NET_SUPPORTED",
                               "_NET_SUPPORTING_WM_CHECK", "_NET_WM_MOVERESIZE", "WM_STATE"};
        Atom atoms[std::size(names)];
        XInternAtoms(d_, const_cast<char**>(names), int(std::size(names)), False, atoms);
        Atom* p = atoms;
        for (Atom* field : {&a_.clipboard, &a_.targets, &a_.timestamp, &a_.utf8, &a_.text_plain_utf8, &a_.incr,
                            &a_.transfer, &a_.stamp, &a_.net_active_window, &a_.net_wm_name, &a_.net_wm_state,
                            &a_.net_wm_state_hidden, &a_.net_wm_state_max_vert, &a_.net_wm_state_max_horz,
                            &a_.net_frame_extents, &a_.net_supported, &a_.net_supporting_wm_check,
                            &a_.net_wm_moveresize, &a_.wm_state})
            *field = *p++;

        XSetWindowAttributes attrs;
        attrs.event_mask = PropertyChangeMask;
        me_ = XCreateWindow(d_, root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask,
                            &attrs);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        xtest_ = XTestQueryExtension(d_, &event_base, &error_base, &major, &minor);
        XSync(d_, False);
        if (!pump_.joinable() && wake_[0] >= 0) pump_ = std::thread([this] { pump(); });
        return true;
    }

    XWindow root() const { return DefaultRootWindow(d_); }

    bool opened_by_caller() const { return open_by_ && *open_by_ == std::this_thread::get_id(); }

    void drop_data() {
        for (auto it = data_.begin(); it != data_.end();) {
            if (it->second->locks > 0) {
                it->second->stale = true;
                ++it;
            } else {
                it = data_.erase(it);
            }
        }
    }

    void wake() {
        if (wake_[1] >= 0) {
            const char c = 1;
            [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
        }
    }

    // Answers other programs while nobody else holds the lock.
    void pump() {
        while (!stop_) {
            int fd = -1;
            {
                std::lock_guard lock(m_);
                if (d_ && !dead_) {
                    // Another part of the program may have put the default handler back.
                    XSetErrorHandler(quiet_error_handler);
                    drain();
                    if (!dead_) fd = ConnectionNumber(d_);
                }
            }
            pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
            ::poll(fds, fd >= 0 ? 2 : 1, fd >= 0 ? 250 : 500);
            if (fds[0].revents & POLLIN) {
                char buf[16];
                [[maybe_unused]] auto n = ::read(wake_[0], buf, sizeof buf);
            }
        }
    }

    // What is queued now, no more: another program asking without pause must not keep the lock
    // (or the pump) from everyone else.
    void drain() {
        for (int queued = XPending(d_); queued > 0 && !dead_ && !stop_; --queued) {
            XEvent ev;
            XNextEvent(d_, &ev);
            handle(ev);
        }
    }

    // Selection traffic addressed to us as the clipboard's (empty) owner.
    void handle(const XEvent& ev) {
        if (ev.type == SelectionClear) return;  // another program took the clipboard over
        if (ev.type != SelectionRequest) return;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d_;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        reply.xselection.property = None;
        const Atom property = req.property == None ? req.target : req.property;
        if (req.selection == a_.clipboard && req.owner == me_ && XGetSelectionOwner(d_, a_.clipboard) == me_) {
            if (req.target == a_.targets) {
                const long list[] = {long(a_.targets), long(a_.timestamp)};
                XChangeProperty(d_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list), 2);
                reply.xselection.property = property;
            } else if (req.target == a_.timestamp) {
                const long t = long(owned_at_);
                XChangeProperty(d_, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&t), 1);
                reply.xselection.property = property;
            }
            // Any other target: the clipboard is empty, the request is refused.
        }
        XSendEvent(d_, req.requestor, False, NoEventMask, &reply);
        XFlush(d_);
    }

    // Waits for an event that `wanted` accepts, answering everything else meanwhile.
    std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted, steady::duration timeout) {
        const auto deadline = steady::now() + timeout;
        for (;;) {
            while (!dead_ && XPending(d_) > 0) {
                XEvent ev;
                XNextEvent(d_, &ev);
                if (wanted(ev)) return ev;
                handle(ev);
            }
            if (dead_) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&fd, 1, int(std::min<long long>(left.count(), 100)));
        }
    }

    // A timestamp of the server's clock, as selection ownership asks for.
    Time server_time() {
        XChangeProperty(d_, me_, a_.stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XFlush(d_);
        auto ev = wait_for(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == me_ && e.xproperty.atom == a_.stamp;
            },
            kReplyTimeout);
        return ev ? ev->xproperty.time : CurrentTime;
    }

    // Reads and deletes a property of our window: its type, format and bytes (format-32 items
    // as Xlib hands them, one long each).
    bool take_property(Atom property, Atom* type, int* format, std::string* bytes) {
        bytes->clear();
        long offset = 0;
        for (;;) {
            Atom actual = None;
            int fmt = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d_, me_, property, offset, 1 << 18, False, AnyPropertyType, &actual, &fmt, &count,
                                   &after, &data) != Success) {
                return false;
            }
            if (actual == None) {
                if (data) XFree(data);
                return false;
            }
            const size_t item = fmt == 32 ? sizeof(long) : fmt == 16 ? sizeof(short) : 1;
            if (data && count) bytes->append(reinterpret_cast<const char*>(data), count * item);
            if (data) XFree(data);
            *type = actual;
            *format = fmt;
            // The offset counts 32-bit units of the server's copy.
            offset += long((count * size_t(fmt)) / 32);
            if (after == 0 || bytes->size() >= kMaxSelectionBytes) break;
        }
        XDeleteProperty(d_, me_, property);
        XFlush(d_);
        return true;
    }

    // Asks the clipboard's owner for its content as `target`; the property its answer was put
    // in, or none when it refuses, does not answer in time, or the connection is lost.
    std::optional<Atom> request(Atom target) {
        XDeleteProperty(d_, me_, a_.transfer);
        XConvertSelection(d_, a_.clipboard, target, a_.transfer, me_, CurrentTime);
        XFlush(d_);
        auto ev = wait_for(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == me_ &&
                       e.xselection.selection == a_.clipboard && e.xselection.target == target;
            },
            kReplyTimeout);
        if (!ev || ev->xselection.property == None) return std::nullopt;
        return ev->xselection.property;
    }

    // The clipboard's content as `target`; the bytes, or none (see request()).
    std::optional<std::string> convert(Atom target) {
        const auto property = request(target);
        if (!property) return std::nullopt;
        Atom type = None;
        int format = 0;
        std::string bytes;
        if (!take_property(*property, &type, &format, &bytes)) return std::nullopt;
        if (type != a_.incr) {
            if (bytes.size() > kMaxSelectionBytes) bytes.resize(kMaxSelectionBytes);
            return bytes;
        }
        // Incremental transfer: each chunk arrives as a new value of the property, which we
        // delete to ask for the next; an empty chunk ends it.
        std::string all;
        for (;;) {
            auto chunk = wait_for(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == me_ &&
                           e.xproperty.atom == *property && e.xproperty.state == PropertyNewValue;
                },
                kReplyTimeout);
            if (!chunk) return std::nullopt;
            if (!take_property(*property, &type, &format, &bytes)) return std::nullopt;
            if (bytes.empty()) break;
            if (all.size() < kMaxSelectionBytes) all.append(bytes, 0, kMaxSelectionBytes - all.size());
        }
        return all;
    }

    std::optional<std::vector<Atom>> convert_atoms(Atom target) {
        const auto property = request(target);
        if (!property) return std::nullopt;
        Atom type = None;
        int format = 0;
        std::string bytes;
        if (!take_property(*property, &type, &format, &bytes) || format != 32) return std::nullopt;
        std::vector<Atom> atoms(bytes.size() / sizeof(long));
        for (size_t i = 0; i < atoms.size(); ++i) {
            long v = 0;
            std::memcpy(&v, bytes.data() + i * sizeof(long), sizeof(long));
            atoms[i] = Atom(v);
        }
        return atoms;
    }

    // A format-32 property of a window; none when it is missing or of another type.
    std::optional<std::vector<unsigned long>> longs(XWindow w, Atom property, Atom type) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) !=
                Success ||
            actual == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        std::vector<unsigned long> out;
        if (format == 32 && data) {
            auto* p = reinterpret_cast<unsigned long*>(data);
            out.assign(p, p + count);
        }
        if (data) XFree(data);
        if (format != 32) return std::nullopt;
        return out;
    }

    bool window_manager_runs() {
        auto check = longs(root(), a_.net_supporting_wm_check, XA_WINDOW);
        if (!check || check->empty()) return false;
        // The check window must point at itself, else it is a leftover of a window manager gone.
        auto self = longs(XWindow((*check)[0]), a_.net_supporting_wm_check, XA_WINDOW);
        return self && !self->empty() && (*self)[0] == (*check)[0];
    }

    bool supports(Atom feature) {
        if (!window_manager_runs()) return false;
        auto list = longs(root(), a_.net_supported, XA_ATOM);
        return list && std::find(list->begin(), list->end(), feature) != list->end();
    }

    void send_to_root(XWindow w, Atom type, std::initializer_list<long> data) {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        int i = 0;
        for (long v : data) ev.xclient.data.l[i++] = v;
        XSendEvent(d_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }

    std::optional<PointerState> pointer() {
        XWindow r = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(d_, root(), &r, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
        return PointerState{rx, ry, mask};
    }

    bool iconic(XWindow w) {
        if (auto state = longs(w, a_.net_wm_state, XA_ATOM)) {
            if (std::find(state->begin(), state->end(), a_.net_wm_state_hidden) != state->end()) return true;
        }
        if (auto wm = longs(w, a_.wm_state, a_.wm_state); wm && !wm->empty()) return long((*wm)[0]) == kIconicState;
        return false;
    }

    // The child of the root window that holds w (w itself when it is one).
    XWindow top_level(XWindow w) {
        for (int depth = 0; depth < 64; ++depth) {
            XWindow r = None, parent = None, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d_, w, &r, &parent, &children, &n)) return w;
            if (children) XFree(children);
            if (parent == None || parent == r) return w;
            w = parent;
        }
        return w;
    }

    // The client window (the one carrying WM_STATE) inside a top-level window; the top-level
    // window itself when it is the client or none is found.
    XWindow client_of(XWindow top) {
        if (longs(top, a_.wm_state, a_.wm_state)) return top;
        std::vector<XWindow> level{top};
        for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
            std::vector<XWindow> next;
            for (XWindow w : level) {
                XWindow r = None, parent = None, *children = nullptr;
                unsigned int n = 0;
                if (!XQueryTree(d_, w, &r, &parent, &children, &n)) continue;
                for (unsigned int i = 0; i < n; ++i) next.push_back(children[i]);
                if (children) XFree(children);
            }
            for (XWindow w : next)
                if (longs(w, a_.wm_state, a_.wm_state)) return w;
            level = std::move(next);
        }
        return top;
    }

    std::optional<std::string> title_of(XWindow w) {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, a_.net_wm_name, 0, 1 << 16, False, a_.utf8, &actual, &format, &count, &after,
                               &data) == Success &&
            actual == a_.utf8 && format == 8) {
            std::string s(reinterpret_cast<const char*>(data), count);
            XFree(data);
            return text::utf8_lossy(s);
        }
        if (data) XFree(data);
        XTextProperty prop;
        std::memset(&prop, 0, sizeof prop);
        if (!XGetWMName(d_, w, &prop) || !prop.value) return std::nullopt;
        std::optional<std::string> out;
        if (prop.encoding == XA_STRING && prop.format == 8) {
            out.emplace();
            for (unsigned long i = 0; i < prop.nitems; ++i) text::append_utf8(*out, prop.value[i]);
        } else if (prop.encoding == a_.utf8 && prop.format == 8) {
            out = text::utf8_lossy(std::string(reinterpret_cast<const char*>(prop.value), prop.nitems));
        } else {
            char** list = nullptr;
            int n = 0;
            if (Xutf8TextPropertyToTextList(d_, &prop, &list, &n) >= Success && list) {
                out.emplace();
                for (int i = 0; i < n; ++i) *out += list[i];
                XFreeStringList(list);
                out = text::utf8_lossy(*out);
            }
        }
        XFree(prop.value);
        return out;
    }

    static KeySym keysym_of(uint8_t vk) {
        if (vk == VK_CONTROL_) return XK_Control_L;
        if (vk == VK_SHIFT_) return XK_Shift_L;
        if (vk == VK_MENU_) return XK_Alt_L;
        if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
        if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
        return NoSymbol;
    }

    std::mutex m_;
    Display* d_ = nullptr;
    std::atomic<bool> dead_{false};
    XWindow me_ = None;
    Atoms a_{};
    bool xtest_ = false;
    Time owned_at_ = CurrentTime;
    std::optional<std::thread::id> open_by_;
    std::map<GlobalHandle, std::unique_ptr<Held>> data_;
    GlobalHandle next_handle_ = 0x1000;
    std::thread pump_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    bool finished_ = false;  // m_ held
};

}  // namespace

Desktop& linux_desktop() {
    // Made once and never destroyed, as other threads may still call it while the process ends;
    // it is finished by an exit handler instead, before Xlib's own clean-up.
    static LinuxDesktop* const desktop = [] {
        static LinuxDesktop* made = new LinuxDesktop();
        std::atexit([] { made->finish(); });
        return made;
    }();
    return *desktop;
}

}  // namespace vornak::win::detail
