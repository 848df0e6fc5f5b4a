#include "chromium_backend.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ipc_script.hpp"
#include "texts.hpp"
#include "vornak/base/text.hpp"
#include "vornak/url/url.hpp"
#include "vornak/win/platform.hpp"
#include "x11.hpp"

namespace vornak::host {

namespace {

using namespace std::chrono_literals;

// Reading what the browser or a page sent without trusting its shape: a missing member or one
// of another type reads as empty.
const Json& member(const Json& j, std::string_view key) {
    static const Json none;
    if (!j.is_object()) return none;
    auto it = j.find(std::string(key));
    return it == j.end() ? none : *it;
}
std::string str(const Json& j, std::string_view key) {
    const Json& v = member(j, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}
int64_t integer(const Json& j, std::string_view key, int64_t fallback) {
    const Json& v = member(j, key);
    return v.is_number_integer() ? v.get<int64_t>() : fallback;
}
bool flag(const Json& j, std::string_view key) {
    const Json& v = member(j, key);
    return v.is_boolean() && v.get<bool>();
}

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::move(fallback);
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += tbl[v >> 18];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// The origin of a serialised URL as the browser writes an execution context's origin.
std::string origin_of(std::string_view address) {
    auto u = url::parse(address);
    if (!u) return "null";
    const std::string_view scheme = u->scheme();
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return "null";
    std::string o(scheme);
    o += "://";
    o += u->host_str().value_or("");
    if (auto port = u->port()) o += ":" + std::to_string(*port);
    return o;
}

const char* state_name(WindowState s) {
    switch (s) {
        case WindowState::Minimized: return "minimized";
        case WindowState::Maximized: return "maximized";
        case WindowState::Fullscreen: return "fullscreen";
        case WindowState::Normal: break;
    }
    return "normal";
}

WindowState state_from_name(std::string_view s) {
    if (s == "minimized") return WindowState::Minimized;
    if (s == "maximized") return WindowState::Maximized;
    if (s == "fullscreen") return WindowState::Fullscreen;
    return WindowState::Normal;
}

std::string start_url_of(const WebviewUrl& u) {
    if (u.kind == WebviewUrl::Kind::External) return u.value;
    std::string_view path = u.value;
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(kLocalOrigin) + "/" + std::string(path);
}

std::string random_token() {
    std::random_device rd;
    char buf[40];
    std::snprintf(buf, sizeof buf, "vornak-window-%08x%08x", rd(), rd());
    return buf;
}

// A folder name taken from the application identifier, kept to one harmless component.
std::string profile_folder_name(std::string_view identifier) {
    std::string s;
    for (char c : identifier)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') s += c;
    if (s.empty() || s == "." || s == "..") s = "vornak-window-host";
    return s;
}

}  // namespace

ChromiumBackend::ChromiumBackend(std::string invoke_key)
    : key_(std::move(invoke_key)), workers_(std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8)) {}

ChromiumBackend::~ChromiumBackend() = default;

Status ChromiumBackend::init(Context context, CommandHandler handler, SetupStep setup, std::shared_ptr<Backend> self) {
    ctx_ = std::move(context);
    setup_ = std::move(setup);
    self_ = self;
    router_ = std::make_unique<CommandRouter>(self, std::move(handler));
    return {};
}

void ChromiumBackend::run() {
    loop_.post([this] {
        if (!setup_) return;
        auto self = self_.lock();
        if (!self) return;
        App app(self);
        if (auto st = setup_(app); !st) win::process().fast_fail("Failed to setup app: " + st.error());
    });
    loop_.run();
}

void ChromiumBackend::exit(int code) {
    if (exiting_.exchange(true)) {
        // Another thread is already ending the process.
        for (;;) std::this_thread::sleep_for(1h);
    }
    shutdown_browser();
    win::process().exit(code);
    std::abort();  // exit does not return
}

void ChromiumBackend::shutdown_browser() {
    if (auto* c = conn()) {
        // A clean close lets the browser write the pages' storage to disk.
        c->post("Browser.close", Json::object());
        if (proc_ && !proc_->wait_exit(5s)) proc_->kill_group();
        c->close();
    }
    if (proc_) proc_->kill_group();
    if (temporary_profile_) {
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
    }
}

// ------------------------------------------------------------------ the browser

void ChromiumBackend::show_missing_browser_notice(const std::string& reason) {
    if (notice_shown_.exchange(true)) return;
    const std::string text =
        "This program shows its windows with the Chromium browser engine, which could not be started (" + reason +
        ").\n\nInstall the Debian package \"chromium\" (for example: sudo apt install chromium) and start the "
        "program again.";
    const std::string caption = ctx_.config.product_name.empty() ? "Window host" : ctx_.config.product_name;
    win::dialogs().message_box(text::utf8_to_utf16(text), text::utf8_to_utf16(caption), win::MB_OK_);
}

Status ChromiumBackend::ensure_browser(const std::string& window_args) {
    if (conn()) {
        if (window_args != browser_args_) return make_error(texts::browser_args_mismatch(browser_args_, window_args));
        return {};
    }
    auto st = start_browser(window_args);
    if (!st) {
        show_missing_browser_notice(st.error());
        return make_error("the browser engine could not be started: " + st.error() +
                          "; install the Debian package \"chromium\"");
    }
    return {};
}

Status ChromiumBackend::start_browser(const std::string& window_args) {
    browser::LaunchOptions opt;
    opt.executable = env_or("VORNAK_BROWSER", "/usr/bin/chromium");
    if (::access(opt.executable.c_str(), X_OK) != 0) return make_error(opt.executable + " is missing");
    const char* display = std::getenv("DISPLAY");
    headless_ = env_or("VORNAK_HEADLESS", "") == "1" || !display || !*display;
    opt.headless = headless_;
    opt.no_sandbox = ::geteuid() == 0;

    // The profile lives where WebView2 keeps its user data: <local app data>\<identifier>\EBWebView.
    auto local = win::env().var("LOCALAPPDATA");
    if (!local) return make_error("the local application data folder (LOCALAPPDATA) is unknown");
    auto local_host = win::drives().to_host(win::WinPath::from_utf8(*local));
    if (!local_host) return make_error("the local application data folder " + *local + " has no place on this system");
    const auto app_dir = *local_host / profile_folder_name(ctx_.config.identifier);
    std::error_code ec;
    std::filesystem::create_directories(app_dir, ec);
    if (ec) return make_error("cannot create " + app_dir.string() + ": " + ec.message());
    // Profiles of earlier runs that ended without cleaning up after themselves.
    for (auto it = std::filesystem::directory_iterator(app_dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("EBWebView-")) continue;
        const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
        std::error_code rm;
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(it->path(), rm);
    }
    ec.clear();
    if (profile_lock_fd_ < 0) {
        // One browser per profile: a second program running at the same time gets a profile of
        // its own for its lifetime, instead of handing its windows to the first one's browser.
        profile_lock_fd_ = ::open((app_dir / "EBWebView.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (profile_lock_fd_ >= 0 && ::flock(profile_lock_fd_, LOCK_EX | LOCK_NB) == 0) {
            profile_ = app_dir / "EBWebView";
        } else {
            profile_ = app_dir / ("EBWebView-" + std::to_string(::getpid()));
            temporary_profile_ = true;
        }
    }
    std::filesystem::create_directories(profile_, ec);
    opt.profile = profile_;
    // The browser shares the lock: a program starting while this one's browser is still ending
    // must not take the profile over (its browser would hand its windows to the ending one).
    if (!temporary_profile_) opt.inherit_fd = profile_lock_fd_;
    opt.helper_bin = app_dir / "host-bin";
    if (auto w = browser::write_helper_bin(opt.helper_bin); !w) return w;
    // Host windows keep the system's title bar and frame; the browser would draw its own caption.
    // A preferences file the host cannot read is left alone.
    if (!headless_) (void)browser::set_system_frame_preference(profile_, true);
    opt.extra_args = browser::split_args(window_args);
    for (auto& a : browser::split_args(env_or("VORNAK_ADDITIONAL_BROWSER_ARGUMENTS", ""))) opt.extra_args.push_back(a);

    auto proc = browser::Process::launch(opt, [this](int status) { on_browser_exit(status); });
    if (!proc) return std::move(proc).take_error();
    proc_ = std::move(proc).value();
    conn_owner_ = std::make_unique<cdp::Connection>(
        proc_->take_fd(), [this](cdp::Event ev) { on_event(std::move(ev)); },
        [this](const std::string& reason) { on_connection_closed(reason); });
    conn_owner_->start();
    cdp::Connection& c = *conn_owner_;

    auto fail = [&](const std::string& why) -> Status {
        proc_->kill_group();
        proc_->wait_exit(5s);
        conn_owner_.reset();
        proc_.reset();
        return make_error(why);
    };
    // Pages the browser opens by itself are closed once the first window stands.
    auto targets = c.call("Target.getTargets", Json::object(), {}, 60s);
    if (!targets) return fail(opt.executable + " did not start: " + targets.error());
    {
        std::lock_guard lock(m_);
        for (auto& t : member(*targets, "targetInfos"))
            if (str(t, "type") == "page") initial_targets_.insert(str(t, "targetId"));
    }
    auto attach = c.call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    if (!attach) return fail(opt.executable + " did not start: " + attach.error());

    track_states_ = headless_ || !x11::has_window_manager();
    if (!headless_ && !keeper_) keeper_ = x11::Keeper::start();
    browser_args_ = window_args;
    browser_live_ = true;
    conn_.store(conn_owner_.get());
    return {};
}

void ChromiumBackend::on_connection_closed(const std::string& reason) {
    if (!browser_live_ || exiting_) return;
    browser_died("the connection to it closed (" + (reason.empty() ? std::string("closed") : reason) + ")");
}

void ChromiumBackend::on_browser_exit(int status) {
    if (!browser_live_ || exiting_) return;
    browser_died("it ended with " + browser::describe_status(status));
}

void ChromiumBackend::wait_if_ending() {
    // A build that failed because the browser went away must not report that failure: the
    // program is ending with the browser's own report, and a second, different ending (a fatal
    // stop for a failed set-up step) would race it.
    if (exiting_) for (;;) std::this_thread::sleep_for(1h);
}

void ChromiumBackend::browser_died(const std::string& why) {
    if (exiting_.exchange(true)) {
        for (;;) std::this_thread::sleep_for(1h);
    }
    std::fprintf(stderr, "window host: the browser process stopped unexpectedly: %s; the program ends\n", why.c_str());
    std::fflush(stderr);
    if (proc_) proc_->kill_group();
    win::process().exit(1);
    std::abort();  // exit does not return
}

// ------------------------------------------------------------------ protocol events

void ChromiumBackend::on_event(cdp::Event ev) {
    // Runs on the reader thread: only bookkeeping that a waiting build needs happens here;
    // everything else is handled on the event loop, in the order the browser sent it.
    if (ev.session.empty() && ev.method == "Target.attachedToTarget") {
        const Json& info = member(ev.params, "targetInfo");
        if (str(info, "type") == "page") {
            std::lock_guard lock(m_);
            attached_[str(info, "targetId")] =
                Attached{str(ev.params, "sessionId"), str(info, "url"), str(info, "openerId"), ++attach_seq_};
            attach_cv_.notify_all();
        }
    }
    loop_.post([this, ev = std::move(ev)] {
        if (ev.session.empty()) return handle_browser_event(ev);
        if (auto w = by_session(ev.session)) handle_session_event(w, ev);
    });
}

void ChromiumBackend::release_target(const std::string& target_id, const Attached& a) {
    auto* c = conn();
    if (!c) return;
    bool initial;
    {
        std::lock_guard lock(m_);
        initial = initial_targets_.erase(target_id) > 0;
    }
    if (initial || !a.opener.empty()) {
        // The browser's own first tab, or a page a window tried to open as a popup: host windows
        // are opened by the program only. A popup may share its opener's renderer, which stays
        // held while the new page waits: it is let go with every request of its own held back
        // (never answered, so nothing loads), then closed.
        c->post("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, a.session);
        c->post("Runtime.runIfWaitingForDebugger", Json::object(), a.session);
        c->post("Target.closeTarget", {{"targetId", target_id}});
        return;
    }
    // A page of the browser's own making (a new window asked for from its menu): let it be.
    c->post("Runtime.runIfWaitingForDebugger", Json::object(), a.session);
    c->post("Target.detachFromTarget", {{"sessionId", a.session}});
}

void ChromiumBackend::handle_browser_event(const cdp::Event& ev) {
    auto* c = conn();
    if (!c) return;
    if (ev.method == "Target.attachedToTarget") {
        const Json& info = member(ev.params, "targetInfo");
        const std::string target_id = str(info, "targetId");
        const std::string session = str(ev.params, "sessionId");
        if (str(info, "type") != "page") {
            // Workers and the browser's own pages: nothing of the host's; let them run.
            c->post("Runtime.runIfWaitingForDebugger", Json::object(), session);
            c->post("Target.detachFromTarget", {{"sessionId", session}});
            return;
        }
        Attached a;
        {
            std::lock_guard lock(m_);
            // While a window is being created its target may still be waiting to be claimed.
            if (creating_ > 0) return;
            auto it = attached_.find(target_id);
            if (it == attached_.end()) return;  // claimed by a window, or released already
            if (initial_targets_.count(target_id) && !had_window_) return;  // closed after the first window
            a = it->second;
            attached_.erase(it);
        }
        release_target(target_id, a);
        return;
    }
    if (ev.method == "Target.detachedFromTarget") {
        const std::string session = str(ev.params, "sessionId");
        std::string label;
        {
            std::lock_guard lock(m_);
            auto it = session_label_.find(session);
            if (it != session_label_.end()) label = it->second;
            for (auto a = attached_.begin(); a != attached_.end();)
                a = a->second.session == session ? attached_.erase(a) : std::next(a);
        }
        if (!label.empty()) {
            forget_window(label);
            after_window_closed();
        }
    }
}

void ChromiumBackend::handle_session_event(const std::shared_ptr<Window>& w, const cdp::Event& ev) {
    const std::string& m = ev.method;
    if (m == "Runtime.bindingCalled") return on_binding_called(w, ev.params);
    if (m == "Fetch.requestPaused") return on_request_paused(w, ev.params);
    if (m == "Page.frameRequestedNavigation") return on_requested_navigation(w, ev.params);
    std::lock_guard lock(m_);
    if (m == "Runtime.executionContextCreated") {
        const Json& c = member(ev.params, "context");
        const Json& aux = member(c, "auxData");
        w->contexts[integer(c, "id", 0)] =
            ExecContext{str(c, "uniqueId"), str(c, "origin"), str(aux, "frameId"), flag(aux, "isDefault")};
    } else if (m == "Runtime.executionContextDestroyed") {
        w->contexts.erase(integer(ev.params, "executionContextId", 0));
    } else if (m == "Runtime.executionContextsCleared") {
        w->contexts.clear();
    } else if (m == "Page.frameNavigated") {
        const Json& f = member(ev.params, "frame");
        if (member(f, "parentId").is_null()) w->main_frame = str(f, "id");
    } else if (m == "Page.loadEventFired" && w->look && !w->xid && !w->lookup_started && w->open) {
        // The window's X window was not found when it opened: find it through its page now
        // that one has loaded, and keep the look on it from then on.
        w->lookup_started = true;
        blocking_.spawn([this, w] {
            if (native_handle(w->label)) return;
            // Not found this time (the window was busy or went away): the next load tries again.
            std::lock_guard lock(m_);
            w->lookup_started = false;
        });
    }
}

bool ChromiumBackend::navigation_allowed(const Window& w, const std::string& address) {
    if (!w.settings.on_navigation) return true;
    auto parsed = url::parse(address);
    if (!parsed) return false;  // nothing the handler could judge
    return w.settings.on_navigation(*parsed);
}

void ChromiumBackend::on_request_paused(const std::shared_ptr<Window>& w, const Json& p) {
    auto* c = conn();
    if (!c) return;
    const std::string request_id = str(p, "requestId");
    const Json& request = member(p, "request");
    const std::string address = str(request, "url");
    std::string main_frame;
    {
        std::lock_guard lock(m_);
        main_frame = w->main_frame;
    }
    const bool main_document = str(p, "resourceType") == "Document" && str(p, "frameId") == main_frame;
    if (main_document && !navigation_allowed(*w, address)) {
        // An aborted request ends the navigation as a cancelled one: the current page stays, no
        // error page is shown, and anyone watching the page sees the navigation end (an empty
        // 204 answer also keeps the page, but leaves the navigation looking unfinished).
        c->post("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, w->session);
        return;
    }
    if (!is_local_url(address)) {
        c->post("Fetch.continueRequest", {{"requestId", request_id}}, w->session);
        return;
    }
    LocalResponse res;
    if (ctx_.resolve_local) {
        res = ctx_.resolve_local(LocalRequest{address, std::string(kLocalOrigin)});
    } else {
        res.status = 500;
        res.headers = {{"Content-Type", "text/plain"}};
        const std::string msg = "the window host has no local assets";
        res.body.assign(msg.begin(), msg.end());
    }
    Json headers = Json::array();
    for (auto& [name, value] : res.headers) headers.push_back({{"name", name}, {"value", value}});
    c->post("Fetch.fulfillRequest",
            {{"requestId", request_id}, {"responseCode", res.status}, {"responseHeaders", headers}, {"body", base64(res.body)}},
            w->session);
}

void ChromiumBackend::on_requested_navigation(const std::shared_ptr<Window>& w, const Json& p) {
    // Navigations that make a network request are judged when the request is paused; this is
    // for the rest (about:, data:, external schemes), which never reach the network.
    if (str(p, "disposition") != "currentTab") return;
    {
        std::lock_guard lock(m_);
        if (str(p, "frameId") != w->main_frame) return;
    }
    const std::string address = str(p, "url");
    auto parsed = url::parse(address);
    if (parsed && (parsed->scheme() == "http" || parsed->scheme() == "https")) return;
    if (!navigation_allowed(*w, address))
        if (auto* c = conn()) c->post("Page.stopLoading", Json::object(), w->session);
}

void ChromiumBackend::on_binding_called(const std::shared_ptr<Window>& w, const Json& p) {
    if (str(p, "name") != ipc::kBindingName) return;
    Json msg = Json::parse(ipc::replace_lone_surrogate_escapes(str(p, "payload")), nullptr, false);
    // Anything without this process's key did not come from the host's own script: dropped
    // without an answer, so a page learns nothing from trying.
    if (!msg.is_object() || !msg.contains("key") || !msg["key"].is_string() ||
        !ipc::keys_equal(msg["key"].get<std::string>(), key_))
        return;
    if (!msg.contains("id") || !msg["id"].is_number_unsigned() || !msg.contains("cmd") || !msg["cmd"].is_string()) return;
    const uint64_t id = msg["id"].get<uint64_t>();
    ExecContext ctx;
    {
        std::lock_guard lock(m_);
        auto it = w->contexts.find(integer(p, "executionContextId", -1));
        if (it == w->contexts.end() || it->second.frame_id != w->main_frame) return;
        ctx = it->second;
    }
    // The page's address as its own script read it, held against the origin the browser gives
    // the calling document; the origin is what access control relies on.
    std::string address = str(msg, "url");
    if (origin_of(address) != ctx.origin || ctx.origin == "null") {
        address = (ctx.origin.empty() || ctx.origin == "null" || ctx.origin == "://") ? "about:blank" : ctx.origin + "/";
    }
    std::optional<Json> args;
    if (!flag(msg, "raw")) args = msg.contains("args") ? msg["args"] : Json::object();

    auto* c = conn();
    const std::string session = w->session, unique_id = ctx.unique_id;
    Responder responder([c, session, unique_id, id](bool ok, Json value) {
        if (!c) return;
        c->post("Runtime.evaluate",
                {{"expression", ipc::answer_expression(id, ok, value)}, {"uniqueContextId", unique_id}, {"silent", true}},
                session);
    });
    router_->route(PageCall{w->label, std::move(address), msg["cmd"].get<std::string>(), std::move(args)},
                   std::move(responder));
}

// ------------------------------------------------------------------ windows

std::shared_ptr<ChromiumBackend::Window> ChromiumBackend::find(std::string_view label) const {
    std::lock_guard lock(m_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second->open) return nullptr;
    return it->second;
}

std::shared_ptr<ChromiumBackend::Window> ChromiumBackend::by_session(const std::string& session) const {
    std::lock_guard lock(m_);
    auto it = session_label_.find(session);
    if (it == session_label_.end()) return nullptr;
    auto w = windows_.find(it->second);
    return w == windows_.end() ? nullptr : w->second;
}

void ChromiumBackend::forget_window(const std::string& label) {
    std::lock_guard lock(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second->open = false;
    // Told under the lock, so a keep for the same window cannot overtake it.
    if (it->second->xid && keeper_) keeper_->forget(*it->second->xid);
    session_label_.erase(it->second->session);
    windows_.erase(it);
}

void ChromiumBackend::after_window_closed() {
    loop_.post([this] {
        {
            std::lock_guard lock(m_);
            if (!had_window_ || !windows_.empty() || creating_ > 0) return;
        }
        exit(0);
    });
}

std::vector<std::string> ChromiumBackend::window_labels() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (auto& [label, w] : windows_)
        if (w->open) out.push_back(label);
    return out;
}

bool ChromiumBackend::has_window(std::string_view label) const { return find(label) != nullptr; }

std::optional<Backend::WindowInfo> ChromiumBackend::window_info(std::string_view label) const {
    auto w = find(label);
    if (!w) return std::nullopt;
    const auto& s = w->settings;
    return WindowInfo{s.title, s.decorations, s.resizable, s.minimizable, s.maximizable};
}

Result<std::pair<std::string, ChromiumBackend::Attached>> ChromiumBackend::create_target(const WindowSettings& s,
                                                                                     const std::string& start_url) {
    cdp::Connection& c = *conn();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    if (headless_) {
        Json params = {{"url", "about:blank"}, {"newWindow", true}};
        if (s.inner_size) {
            params["width"] = int(s.inner_size->first);
            params["height"] = int(s.inner_size->second);
        }
        auto created = c.call("Target.createTarget", params);
        if (!created) return std::move(created).take_error();
        const std::string target_id = created->value("targetId", "");
        std::unique_lock lock(m_);
        if (!attach_cv_.wait_until(lock, deadline, [&] { return attached_.count(target_id) > 0; }))
            return make_error("the browser did not hand over the new window's page");
        auto a = attached_[target_id];
        attached_.erase(target_id);
        return std::make_pair(target_id, a);
    }
    // With a display: the browser opens a chromeless app window when the same executable is
    // started again on the same profile with --app; the running browser takes the request
    // over, and the new page arrives through auto-attach, paused before it loads anything.
    uint64_t seen;
    {
        std::lock_guard lock(m_);
        seen = attach_seq_;
    }
    const std::string exe = env_or("VORNAK_BROWSER", "/usr/bin/chromium");
    std::vector<std::string> argv_s = {exe, "--user-data-dir=" + profile_.string()};
    // As root the browser refuses to start at all without this, even just to pass a request on.
    if (::geteuid() == 0) argv_s.push_back("--no-sandbox");
    argv_s.push_back("--app=" + start_url);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // What the launcher says about passing the request on ("Opening in existing browser
    // session.") is not the program's output.
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (devnull >= 0) {
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (devnull >= 0) ::close(devnull);
    if (pid < 0) return make_error("cannot start the browser for a new window");
    std::thread([pid] {
        // The request is handed over within moments; a launcher that lingers is not ours to keep.
        for (int i = 0; i < 300; ++i) {
            int st;
            if (::waitpid(pid, &st, WNOHANG) == pid) return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }).detach();
    std::unique_lock lock(m_);
    std::string found;
    attach_cv_.wait_until(lock, deadline, [&] {
        for (auto& [id, a] : attached_)
            if (a.seq > seen && a.opener.empty() && !initial_targets_.count(id)) {
                if (found.empty() || a.url == start_url) found = id;
            }
        return !found.empty();
    });
    if (found.empty()) return make_error("the browser did not open the new window");
    auto a = attached_[found];
    attached_.erase(found);
    return std::make_pair(found, a);
}

Result<std::string> ChromiumBackend::build_window(WindowSettings s) {
    std::lock_guard build_lock(build_m_);
    if (exiting_) return make_error("the program is ending");
    if (s.label.empty()) return make_error("a window needs a label");
    if (find(s.label)) return make_error(texts::duplicate_label(s.label));
    if (auto st = ensure_browser(s.additional_browser_args); !st) return make_error(st.error());
    cdp::Connection& c = *conn();

    const std::string start_url = start_url_of(s.url);
    auto start = url::parse(start_url);
    if (!start) return make_error("the window's address " + start_url + " is not a URL: " + start.error());
    const bool network = start->scheme() == "http" || start->scheme() == "https";

    // Headed: the browser's X windows before this one opens, so the new one can be told apart.
    const bool find_x_window = !headless_ && keeper_ && find_new_windows_ && proc_;
    const std::vector<x11::WindowId> x_windows_before =
        find_x_window ? x11::client_windows_of(uint32_t(proc_->pid())) : std::vector<x11::WindowId>();
    {
        std::lock_guard lock(m_);
        ++creating_;
    }
    auto target = create_target(s, start->as_str());
    std::vector<std::pair<std::string, Attached>> leftovers;
    {
        std::lock_guard lock(m_);
        --creating_;
        for (auto it = attached_.begin(); it != attached_.end();) {
            // Pages that arrived while this window was being created and are nobody's.
            if (!initial_targets_.count(it->first) || had_window_ || target) {
                leftovers.emplace_back(it->first, it->second);
                it = attached_.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!target) {
        wait_if_ending();
        for (auto& [id, a] : leftovers) release_target(id, a);
        return std::move(target).take_error();
    }
    const std::string target_id = target->first;
    const std::string session = target->second.session;

    auto w = std::make_shared<Window>();
    w->label = s.label;
    w->settings = std::move(s);
    w->target_id = target_id;
    w->session = session;
    {
        std::lock_guard lock(m_);
        windows_[w->label] = w;
        session_label_[session] = w->label;
    }
    auto abandon = [&](const std::string& why) -> Result<std::string> {
        wait_if_ending();
        forget_window(w->label);
        c.post("Target.closeTarget", {{"targetId", target_id}});
        return make_error("the window `" + w->label + "` could not be built: " + why);
    };

    // Everything a page relies on is in place before the window loads its first page.
    std::vector<std::pair<std::string, Json>> setup = {
        {"Page.enable", Json::object()},
        {"Page.getFrameTree", Json::object()},
        {"Runtime.enable", Json::object()},
        {"Runtime.addBinding", {{"name", ipc::kBindingName}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", ipc::host_script(key_)}}},
    };
    for (const auto& script : w->settings.main_frame_scripts)
        setup.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", ipc::main_frame_only(script)}}});
    setup.push_back({"Fetch.enable",
                     {{"patterns", Json::array({{{"urlPattern", std::string(kLocalOrigin) + "/*"}, {"requestStage", "Request"}},
                                                {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}}});
    if (w->settings.theme)
        setup.push_back({"Emulation.setEmulatedMedia",
                         {{"features", Json::array({{{"name", "prefers-color-scheme"},
                                                     {"value", *w->settings.theme == Theme::Dark ? "dark" : "light"}}})}}});
    if (auto bg = w->settings.webview_background_color ? w->settings.webview_background_color : w->settings.background_color)
        setup.push_back({"Emulation.setDefaultBackgroundColorOverride",
                         {{"color", {{"r", bg->r}, {"g", bg->g}, {"b", bg->b}, {"a", bg->a / 255.0}}}}});

    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        size_t left;
        std::string error;
        Json frame_tree;
    };
    auto pending = std::make_shared<Pending>();
    pending->left = setup.size();
    for (auto& [method, params] : setup) {
        const bool tree = method == "Page.getFrameTree";
        c.send(method, params, session, [pending, tree](cdp::Reply r) {
            std::lock_guard lock(pending->m);
            if (!r && pending->error.empty()) pending->error = r.error();
            if (r && tree) pending->frame_tree = *r;
            if (--pending->left == 0) pending->cv.notify_all();
        });
    }
    std::string setup_error;
    {
        std::unique_lock lock(pending->m);
        if (!pending->cv.wait_for(lock, 30s, [&] { return pending->left == 0; })) setup_error = "the browser did not answer";
        else setup_error = pending->error;
    }
    if (!setup_error.empty()) return abandon(setup_error);
    {
        std::lock_guard wl(m_);
        w->main_frame = str(member(member(pending->frame_tree, "frameTree"), "frame"), "id");
    }

    // Geometry, before the page shows.
    std::optional<std::pair<double, double>> window_dip;
    if (auto id = browser_window(*w)) {
        if (w->settings.inner_size)
            (void)c.call("Browser.setContentsSize", {{"windowId", *id},
                                               {"width", int(w->settings.inner_size->first)},
                                               {"height", int(w->settings.inner_size->second)}});
        if (w->settings.center && !headless_) {
            auto bounds = c.call("Browser.getWindowBounds", {{"windowId", *id}});
            auto area = x11::work_area();
            if (bounds && area) {
                const Json& b = member(*bounds, "bounds");
                const int left = area->x + std::max(0, (area->width - int(integer(b, "width", 0))) / 2);
                const int top = area->y + std::max(0, (area->height - int(integer(b, "height", 0))) / 2);
                (void)c.call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"left", left}, {"top", top}}}});
            }
        }
        if (!headless_ && !w->settings.resizable) {
            // The size the browser gave the window for the page (its own bars included) is the
            // size a window that is not resizable keeps.
            if (auto bounds = c.call("Browser.getWindowBounds", {{"windowId", *id}})) {
                const Json& b = member(*bounds, "bounds");
                const int64_t bw = integer(b, "width", 0), bh = integer(b, "height", 0);
                if (bw > 0 && bh > 0) window_dip = std::make_pair(double(bw), double(bh));
            }
        }
    }

    // Headed: the window's title, class, icon and size limits are the host's, not the page's.
    // The page is still paused, so the look is in place before it shows anything.
    if (!headless_) {
        auto look = x11::look_for(w->settings, ctx_.config.product_name, device_scale(*w), window_dip);
        {
            std::lock_guard lock(m_);
            w->look = std::move(look);
        }
        if (find_x_window) {
            const uint32_t pid = uint32_t(proc_->pid());
            if (auto xid = x11::wait_for_new_client_window(pid, x_windows_before, std::chrono::steady_clock::now() + 10s)) {
                keep_look(*w, *xid);
            } else if (x11::client_windows_of(pid).empty()) {
                // The browser's windows do not name its process (a launcher that stays in
                // between): windows are found through their page from now on.
                find_new_windows_ = false;
            }
        }
    }

    {
        std::lock_guard lock(m_);
        had_window_ = true;
    }
    for (auto& [id, a] : leftovers) release_target(id, a);

    // The first page: with a display the app window already points at it; headless, the page
    // starts on about:blank and is sent there now. Either way the request passes the
    // navigation handler; addresses without a request are put to it here.
    const bool allowed = network || navigation_allowed(*w, start->as_str());
    c.post("Runtime.runIfWaitingForDebugger", Json::object(), session);
    if (headless_ && allowed) c.post("Page.navigate", {{"url", start->as_str()}}, session);
    if (!allowed && !headless_) c.post("Page.navigate", {{"url", "about:blank"}}, session);

    if (w->settings.maximized) (void)window_op(w->label, WindowOp::Maximize);
    return w->label;
}

double ChromiumBackend::device_scale(const Window& w) {
    // The browser's idea of the screen's scale (from the desktop's settings or its own switch);
    // one scale for the whole X screen.
    auto r = conn()->call("Emulation.getScreenInfos", Json::object(), w.session, 10s);
    if (!r) return 1;
    for (const auto& info : member(*r, "screenInfos")) {
        const Json& ratio = member(info, "devicePixelRatio");
        if (ratio.is_number() && ratio.get<double>() > 0) return ratio.get<double>();
    }
    return 1;
}

void ChromiumBackend::keep_look(Window& w, NativeHandle xid) {
    // Under the lock: a window closed meanwhile is not kept, and its forget cannot come before
    // this keep (the keeper only queues, it never calls back).
    std::lock_guard lock(m_);
    w.xid = xid;
    if (w.open && w.look && keeper_) keeper_->keep(xid, *w.look);
}

Result<int64_t> ChromiumBackend::browser_window(Window& w) {
    {
        std::lock_guard lock(m_);
        if (w.browser_window) return *w.browser_window;
    }
    auto r = conn()->call("Browser.getWindowForTarget", {{"targetId", w.target_id}});
    if (!r) return std::move(r).take_error();
    const int64_t id = integer(*r, "windowId", -1);
    std::lock_guard lock(m_);
    w.browser_window = id;
    return id;
}

Status ChromiumBackend::apply_native_state(Window& w, WindowState state) {
    auto id = browser_window(w);
    if (!id) return make_error(id.error());
    auto* c = conn();
    // The browser refuses some direct jumps between the special states; through normal it goes.
    if (state != WindowState::Normal) {
        auto cur = c->call("Browser.getWindowBounds", {{"windowId", *id}});
        const std::string now = cur ? str(member(*cur, "bounds"), "windowState") : std::string();
        if (!now.empty() && now != "normal" && now != state_name(state))
            (void)c->call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"windowState", "normal"}}}});
    }
    auto r = c->call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"windowState", state_name(state)}}}});
    if (!r) return make_error(r.error());
    return {};
}

Result<WindowState> ChromiumBackend::native_state(Window& w) {
    auto id = browser_window(w);
    if (!id) return std::move(id).take_error();
    auto r = conn()->call("Browser.getWindowBounds", {{"windowId", *id}});
    if (!r) return std::move(r).take_error();
    return state_from_name(str(member(*r, "bounds"), "windowState"));
}

Status ChromiumBackend::window_op(std::string_view label, WindowOp op) {
    auto w = find(label);
    if (!w) return make_error(texts::window_gone(label));
    auto* c = conn();
    switch (op) {
        case WindowOp::Close: {
            forget_window(w->label);
            auto r = c->call("Target.closeTarget", {{"targetId", w->target_id}});
            after_window_closed();
            if (!r) return make_error("closing the window `" + w->label + "` failed: " + r.error());
            return {};
        }
        case WindowOp::SetFocus:
            c->post("Target.activateTarget", {{"targetId", w->target_id}});
            c->post("Page.bringToFront", Json::object(), w->session);
            return {};
        case WindowOp::StartDragging: {
            if (headless_) return make_error("moving a window with the mouse needs a display; the browser runs headless");
            if (!x11::supports_move_request())
                return make_error("moving a window with the mouse needs a window manager that supports it");
            auto xid = native_handle(label);
            if (!xid) return make_error(xid.error());
            return x11::start_move(*xid);
        }
        default: break;
    }
    WindowState target;
    if (!track_states_) {
        // A window manager runs: the user may have changed the state through it.
        auto now = native_state(*w);
        if (!now) return make_error(now.error());
        std::lock_guard lock(m_);
        w->tracker.observe(*now);
    }
    {
        std::lock_guard lock(m_);
        w->tracker.apply(op);
        target = w->tracker.state();
    }
    auto st = apply_native_state(*w, target);
    // Without a window manager (or headless) the host's own record is the window's state; the
    // browser is told as far as it can follow.
    if (track_states_) return {};
    return st;
}

Result<bool> ChromiumBackend::window_query(std::string_view label, WindowQuery query) {
    auto w = find(label);
    if (!w) return make_error(texts::window_gone(label));
    if (!track_states_) {
        auto now = native_state(*w);
        if (!now) return std::move(now).take_error();
        std::lock_guard lock(m_);
        w->tracker.observe(*now);
    }
    std::lock_guard lock(m_);
    return w->tracker.query(query);
}

Result<NativeHandle> ChromiumBackend::native_handle(std::string_view label) {
    auto w = find(label);
    if (!w) return make_error(texts::window_gone(label));
    if (headless_) return make_error("the browser runs headless: the window `" + w->label + "` has no native window");
    {
        std::lock_guard lock(m_);
        if (w->xid) return *w->xid;
    }
    // One search at a time: a second one on the same page would take the first one's token for
    // the page's title and put that back at its end.
    std::lock_guard find_lock(find_m_);
    {
        std::lock_guard lock(m_);
        if (w->xid) return *w->xid;
    }
    // The browser does not tell which X window shows a page; for a moment the page's title
    // becomes a token that names the window, then the title is put back.
    const std::string token = random_token();
    auto* c = conn();
    auto old = c->call("Runtime.evaluate",
                       {{"expression", "(function(){var t=document.title;document.title='" + token + "';return t;})()"},
                        {"returnByValue", true}},
                       w->session);
    if (!old) return make_error("finding the native window of `" + w->label + "` failed: " + old.error());
    std::optional<x11::WindowId> xid;
    for (int i = 0; i < 60 && !xid; ++i) {
        xid = x11::find_window_by_title(token);
        if (!xid) std::this_thread::sleep_for(50ms);
    }
    const Json previous = member(member(*old, "result"), "value").is_string() ? member(member(*old, "result"), "value") : Json("");
    c->post("Runtime.evaluate",
            {{"expression", "if(document.title==='" + token + "')document.title=" +
                                previous.dump(-1, ' ', false, Json::error_handler_t::replace) + ";"}},
            w->session);
    if (!xid) return make_error("the native window of `" + w->label + "` was not found");
    keep_look(*w, *xid);
    return NativeHandle(*xid);
}

Status ChromiumBackend::eval(std::string_view label, std::string script) {
    auto w = find(label);
    if (!w) return make_error(texts::window_gone(label));
    // Carried to the event loop, so scripts reach the page in the order they were issued.
    loop_.post([this, label = w->label, session = w->session, script = std::move(script)]() mutable {
        auto still = find(label);
        if (!still || still->session != session) return;
        if (auto* c = conn()) c->post("Runtime.evaluate", {{"expression", std::move(script)}}, session);
    });
    return {};
}

void ChromiumBackend::spawn(std::function<void()> task) { workers_.spawn(std::move(task)); }

void ChromiumBackend::spawn_blocking(std::function<void()> job, std::function<void(std::optional<std::string>)>) {
    // The pool grows with demand, so every job runs; none is ever cancelled.
    blocking_.spawn(std::move(job));
}

}  // namespace vornak::host
