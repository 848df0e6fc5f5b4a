#include "x11_keeper.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vornak::host::x11 {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    Freed r(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.p) < 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, xcb_get_property_value(r.p), 4);
    return v;
}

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

}  // namespace

namespace {

std::vector<WindowId> clients_of(const Conn& conn, xcb_atom_t pid_atom, uint32_t pid) {
    std::vector<WindowId> out;
    collect_clients(conn, pid_atom, pid, conn.root(), 3, out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<WindowId> client_windows_of(uint32_t pid) {
    Conn conn;
    if (!conn) return {};
    const auto [pid_atom] = conn.atoms<1>({"_NET_WM_PID"});
    return clients_of(conn, pid_atom, pid);
}

std::optional<WindowId> wait_for_new_client_window(uint32_t pid, const std::vector<WindowId>& known,
                                                   Clock::time_point deadline) {
    // One connection for the whole wait.
    Conn conn;
    if (!conn) return std::nullopt;
    const auto [pid_atom] = conn.atoms<1>({"_NET_WM_PID"});
    for (auto pause = 10ms;; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
        if (!conn) return std::nullopt;  // the server went away
        std::vector<WindowId> fresh;
        for (WindowId w : clients_of(conn, pid_atom, pid))
            if (std::find(known.begin(), known.end(), w) == known.end()) fresh.push_back(w);
        if (fresh.size() == 1) return fresh[0];
        if (fresh.size() > 1) return std::nullopt;
        if (Clock::now() + pause > deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
    }
}

std::optional<Size> window_size(WindowId window) {
    Conn conn;
    if (!conn) return std::nullopt;
    Freed g(xcb_get_geometry_reply(conn.get(), xcb_get_geometry(conn.get(), xcb_drawable_t(window)), nullptr));
    if (!g) return std::nullopt;
    return Size{g->width, g->height};
}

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
    std::atomic<uint64_t> writes{0};

    // Loop-thread state.
    std::array<xcb_atom_t, kProps> prop_atoms{};
    xcb_atom_t utf8 = XCB_ATOM_NONE, size_hints = XCB_ATOM_NONE, motif_type = XCB_ATOM_NONE;
    std::map<WindowId, Kept> kept;

    bool init() {
        if (!conn) return false;
        const auto a = conn.atoms<4>({"_NET_WM_NAME", "_NET_WM_ICON_NAME", "_NET_WM_ICON", "_MOTIF_WM_HINTS"});
        const auto t = conn.atoms<1>({"UTF8_STRING"});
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
        std::array<std::optional<xcb_get_property_cookie_t>, kProps> cookies;
        for (unsigned p = 0; p < kProps; ++p) {
            if (!(which & (1u << p)) || prop_atoms[p] == XCB_ATOM_NONE) continue;
            if (!wanted(look, p, Value{})) continue;
            cookies[p] = xcb_get_property(c, 0, xcb_window_t(w), prop_atoms[p], XCB_GET_PROPERTY_TYPE_ANY, 0,
                                          read_length(look, p));
        }
        bool wrote = false;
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
            if (!want || *want == now) continue;
            const uint32_t units = want->format == 32 ? uint32_t(want->bytes.size() / 4) : uint32_t(want->bytes.size());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(w), prop_atoms[p], want->type, want->format,
                                units, want->bytes.data());
            writes.fetch_add(1, std::memory_order_relaxed);
            wrote = true;
        }
        return wrote;
    }

    void on_event(xcb_generic_event_t* ev) {
        switch (ev->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                auto* e = reinterpret_cast<xcb_property_notify_event_t*>(ev);
                auto it = kept.find(e->window);
                if (it == kept.end()) break;
                for (unsigned p = 0; p < kProps; ++p)
                    if (prop_atoms[p] == e->atom) it->second.dirty |= 1u << p;
                break;
            }
            case XCB_DESTROY_NOTIFY:
                kept.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window);
                break;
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
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, xcb_window_t(w), XCB_CW_EVENT_MASK, &mask);
            auto& k = kept[w];
            k.look = std::move(*look);
            k.dirty = kAllProps;
        }
    }

    void run() {
        xcb_connection_t* c = conn.get();
        for (;;) {
            {
                std::lock_guard lock(m);
                if (stop) return;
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
        impl_->stop = true;
    }
    impl_->poke();
    if (impl_->thread.joinable()) impl_->thread.join();
    ::close(impl_->wake);
}

void Keeper::keep(WindowId window, Look look) { impl_->post(window, std::move(look)); }
void Keeper::forget(WindowId window) { impl_->post(window, std::nullopt); }
uint64_t Keeper::writes() const { return impl_->writes.load(std::memory_order_relaxed); }

}  // namespace vornak::host::x11
