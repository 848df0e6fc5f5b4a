#include "chromium_backend.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ipc_script.hpp"
#include "texts.hpp"
#include "window_start.hpp"
#include "vornak/base/text.hpp"
#include "vornak/url/url.hpp"
#include "vornak/win/platform.hpp"
#include "x11.hpp"
#include "x11_state.hpp"

namespace vornak::host {

namespace {

using namespace std::chrono_literals;

// How long a headed window's X window is looked for at most. Not a time a window is expected to
// take: a backstop for a browser that never shows it, far beyond a start on a loaded machine.
constexpr auto kWindowSearchBackstop = 180s;
// How long the window manager is given at most to carry out a change of state, and the browser
// to hear of it; again a backstop, not an expected time.
constexpr auto kWindowManagerBackstop = 60s;
// How long the browser is given at most to close by itself at the program's end, writing the
// pages' storage to disk; its windows are gone long before, so nobody waits on this but the
// process. A backstop, not an expected time.
constexpr auto kBrowserCloseBackstop = 30s;

// The write end of the pipe that carries a signal asking the program to end to the thread that
// acts on it (a signal handler may do little more than write).
int g_end_signal_pipe = -1;
void on_end_signal(int signo) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    (void)!::write(g_end_signal_pipe, &byte, 1);
    errno = saved;
}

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
// A window's place and size as the browser reports them (`Browser.getWindowBounds`).
x11::Rect rect_of(const Json& bounds) {
    return x11::Rect{int(integer(bounds, "left", 0)), int(integer(bounds, "top", 0)), int(integer(bounds, "width", 0)),
                     int(integer(bounds, "height", 0))};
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

// The folder for the browser's profiles where WebView2 keeps its user data,
// <LOCALAPPDATA>\<folder>; an error saying why when LOCALAPPDATA cannot hold it. Never makes a
// drive: one whose folder does not exist stays absent.
Result<std::filesystem::path> local_app_data_home(const std::string& folder) {
    const auto local = win::env().var("LOCALAPPDATA");
    if (!local) return make_error("the local application data folder (LOCALAPPDATA) is not valid Unicode");
    const win::WinPath dir = win::WinPath::from_utf8(*local);
    if (!dir.drive_letter() || !dir.has_root())
        return make_error("the local application data folder " + *local + " (LOCALAPPDATA) is not a folder on a local drive");
    const win::WinPath app_dir = dir.join_utf8(folder);
    if (auto st = win::fs().create_dir_all(app_dir); !st)
        return make_error("the local application data folder " + *local + " (LOCALAPPDATA) cannot hold the browser profile: " +
                          st.error());
    auto host = win::drives().to_host(app_dir);
    if (!host) return make_error("the local application data folder " + *local + " (LOCALAPPDATA) has no place on this system");
    return std::move(*host);
}

// The user's own data folder ($XDG_DATA_HOME, else ~/.local/share), <folder> inside it.
Result<std::filesystem::path> user_data_home(const std::string& folder) {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        const passwd* pw = (home && *home == '/') ? nullptr : ::getpwuid(::geteuid());
        if (home && *home == '/') base = std::filesystem::path(home) / ".local" / "share";
        else if (pw && pw->pw_dir && *pw->pw_dir == '/') base = std::filesystem::path(pw->pw_dir) / ".local" / "share";
        else return make_error("the user's data folder is unknown (neither XDG_DATA_HOME nor HOME is set)");
    }
    const auto dir = base / folder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return make_error("the user's data folder cannot hold it either: " + dir.string() + " cannot be created: " + ec.message());
    return dir;
}

// Where the browser's profiles live: as WebView2 keeps its user data, else in the user's own
// data folder, so that a LOCALAPPDATA the program cannot use never stops it.
Result<std::filesystem::path> profile_home(const std::string& folder) {
    auto local = local_app_data_home(folder);
    if (local) return local;
    auto own = user_data_home(folder);
    if (own) return own;
    return make_error("no folder for the browser profile: " + local.error() + "; " + own.error());
}

// The scale in an answer of Emulation.getScreenInfos (the desktop's settings or the browser's own
// switch); 1 when it does not tell.
double screen_scale(const Json& answer) {
    for (const auto& info : member(answer, "screenInfos")) {
        const Json& ratio = member(info, "devicePixelRatio");
        if (ratio.is_number() && ratio.get<double>() > 0) return ratio.get<double>();
    }
    return 1;
}

}  // namespace

ChromiumBackend::ChromiumBackend(std::string invoke_key)
    : key_(std::move(invoke_key)), workers_(std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8)) {}

ChromiumBackend::~ChromiumBackend() { finish_desktop_setup(); }

Status ChromiumBackend::init(Context context, CommandHandler handler, SetupStep setup, std::shared_ptr<Backend> self) {
    ctx_ = std::move(context);
    setup_ = std::move(setup);
    self_ = self;
    router_ = std::make_unique<CommandRouter>(self, std::move(handler));
    return {};
}

void ChromiumBackend::run() {
    end_on_signals();
    loop_.post([this] {
        if (!setup_) return;
        auto self = self_.lock();
        if (!self) return;
        App app(self);
        if (auto st = setup_(app); !st) win::process().fast_fail("Failed to setup app: " + st.error());
    });
    loop_.run();
}

void ChromiumBackend::end_on_signals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the signals keep their default: the program ends at once
    g_end_signal_pipe = fds[1];
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal the program was started to ignore stays ignored (nohup, a shell's background job).
        struct sigaction before {};
        if (::sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signo, &action, nullptr);
    }
    std::thread([this, in = fds[0]] {
        // The first signal ends the program as its last window's close does: the browser closes
        // and writes the pages' storage. Its exit status tells the signal, as a shell expects. A
        // second one, while the event loop has not got to the first, ends it at once.
        bool asked = false;
        for (;;) {
            unsigned char signo = 0;
            const ssize_t n = ::read(in, &signo, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1) return;
            const int code = 128 + signo;
            if (!asked) {
                asked = true;
                loop_.post([this, code] { exit(code); });
            } else {
                exit_at_once(code);
            }
        }
    }).detach();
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

void ChromiumBackend::exit_at_once(int code) {
    if (exiting_.exchange(true)) {
        for (;;) std::this_thread::sleep_for(1h);
    }
    if (proc_) {
        proc_->kill_group();
        // Killed, the browser ends within moments; once it has been reaped no process of its
        // outlives the program.
        (void)proc_->wait_exit(2s);
        start::remove_socket_folder(profile_);
    }
    if (temporary_profile_) {
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
    }
    win::process().exit(code);
    std::abort();  // exit does not return
}

void ChromiumBackend::shutdown_browser() {
    if (auto* c = conn()) {
        // A clean close lets the browser write the pages' storage to disk.
        c->post("Browser.close", Json::object());
        if (proc_ && !proc_->wait_exit(kBrowserCloseBackstop)) proc_->kill_group();
        c->close();
    }
    if (proc_) {
        // Closed, the browser has removed its socket itself; killed, it has not.
        proc_->kill_group();
        (void)proc_->wait_exit(2s);
        start::remove_socket_folder(profile_);
    }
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

Status ChromiumBackend::ensure_browser(const std::string& window_args, const FirstWindow* first) {
    if (conn()) {
        if (window_args != browser_args_) return make_error(texts::browser_args_mismatch(browser_args_, window_args));
        return {};
    }
    if (!first) return make_error("the browser is not running");
    bool engine_missing = false;
    auto st = start_browser(window_args, *first, engine_missing);
    if (!st) {
        // Only a browser that is not there (or cannot be run) is the engine missing; any other
        // cause is named as it is.
        if (!engine_missing) return make_error("the browser engine could not be started: " + st.error());
        show_missing_browser_notice(st.error());
        return make_error("the browser engine could not be started: " + st.error() +
                          "; install the Debian package \"chromium\"");
    }
    return {};
}

Status ChromiumBackend::start_browser(const std::string& window_args, const FirstWindow& first, bool& engine_missing) {
    browser::LaunchOptions opt;
    opt.executable = env_or("VORNAK_BROWSER", "/usr/bin/chromium");
    if (::access(opt.executable.c_str(), X_OK) != 0) {
        engine_missing = true;
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return make_error(opt.executable + " is missing");
        return make_error(opt.executable + " cannot be run: " + std::strerror(err));
    }
    const char* display = std::getenv("DISPLAY");
    headless_ = env_or("VORNAK_HEADLESS", "") == "1" || !display || !*display;
    opt.headless = headless_;
    opt.no_sandbox = ::geteuid() == 0;
    opt.show_output = env_or("VORNAK_BROWSER_LOG", "") == "1";
    opt.dark_toolkit = !headless_ && first.background && start::is_dark(*first.background);

    auto home = profile_home(profile_folder_name(ctx_.config.identifier));
    if (!home) return make_error(home.error());
    const std::filesystem::path app_dir = std::move(home).value();
    std::error_code ec;
    // Profiles of earlier runs that ended without cleaning up after themselves.
    for (auto it = std::filesystem::directory_iterator(app_dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("EBWebView-")) continue;
        const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
        std::error_code rm;
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            start::remove_socket_folder(it->path());
            std::filesystem::remove_all(it->path(), rm);
        }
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
    if (ec) return make_error("the browser profile folder " + profile_.string() + " cannot be created: " + ec.message());
    opt.profile = profile_;
    // A run that was killed left its browser's socket folder behind.
    start::remove_socket_folder(profile_);
    // The browser shares the lock: a program starting while this one's browser is still ending
    // must not take the profile over (its browser would hand its windows to the ending one).
    if (!temporary_profile_) opt.inherit_fd = profile_lock_fd_;
    opt.helper_bin = app_dir / "host-bin";
    if (auto w = browser::write_helper_bin(opt.helper_bin); !w) return w;
    // Host windows keep the system's title bar and frame (the browser would draw its own
    // caption), and none of the browser's own offers. A preferences file the host cannot read is
    // left alone.
    (void)browser::prepare_preferences(profile_, headless_ ? std::nullopt : std::optional<bool>(true));
    opt.extra_args = browser::split_args(window_args);
    for (auto& a : browser::split_args(env_or("VORNAK_ADDITIONAL_BROWSER_ARGUMENTS", ""))) opt.extra_args.push_back(a);
    // An X server that no client holds resets when its last client leaves, and connections made
    // meanwhile fail (a bare Xvfb, say): the keeper's connection is opened first and held for
    // the program's life, so neither the short connections below nor the browser's own meet a
    // reset.
    if (!headless_ && !keeper_) keeper_ = x11::Keeper::start();
    // The first window comes with the browser, on its blank page, at its size and place.
    opt.app_url = first.url;
    if (first.inner_size)
        opt.window_size = std::make_pair(std::max(1, int(first.inner_size->first)), std::max(1, int(first.inner_size->second)));
    // Without a window manager, one that opens maximised is made at the work area, where the
    // host keeps it, instead of at its normal size and then at the screen's (a second layout and
    // paint of the first page, seen as a jump).
    std::optional<bool> window_manager;
    if (first.maximized && !headless_) window_manager = x11::has_window_manager();
    if (window_manager == false) {
        if (auto area = x11::work_area()) {
            opt.window_size = std::make_pair(area->width, area->height);
            opt.window_position = std::make_pair(area->x, area->y);
        }
    } else if (first.center && !headless_ && opt.window_size) {
        if (auto area = x11::work_area())
            opt.window_position = std::make_pair(area->x + std::max(0, (area->width - opt.window_size->first) / 2),
                                                 area->y + std::max(0, (area->height - opt.window_size->second) / 2));
    }

    auto proc = browser::Process::launch(opt, [this](int status) { on_browser_exit(status); });
    if (!proc) {
        engine_missing = proc.os_code() != 0;  // the executable itself could not be run
        return std::move(proc).take_error();
    }
    proc_ = std::move(proc).value();
    if (first.launched) first.launched(uint32_t(proc_->pid()));
    conn_owner_ = std::make_unique<cdp::Connection>(
        proc_->take_fd(), [this](cdp::Event ev) { on_event(std::move(ev)); },
        [this](const std::string& reason) { on_connection_closed(reason); });
    conn_owner_->start();
    cdp::Connection& c = *conn_owner_;

    auto fail = [&](const std::string& why) -> Status {
        // A browser that ended by itself says how; one that hangs is ended here.
        std::string how;
        if (proc_->wait_exit(2s)) how = " (it ended with " + browser::describe_status(proc_->exit_status()) + ")";
        if (!opt.show_output) how += "; the browser's own messages show with VORNAK_BROWSER_LOG=1";
        proc_->kill_group();
        proc_->wait_exit(5s);
        conn_owner_.reset();
        proc_.reset();
        return make_error(why + how);
    };
    // The desktop's side is asked for while the browser starts, unless the first window needed it
    // already; nothing else before the first page does.
    if (window_manager) {
        track_states_ = !*window_manager;
    } else if (!headless_) {
        desktop_setup_ = std::thread([this] {
            // Read by others only after finish_desktop_setup() has joined this thread.
            track_states_ = !x11::has_window_manager();
        });
    }
    // Both asked at once. Pages the browser opens by itself (other than the first window) are
    // closed once the first window stands; the start page arrives attached, the ones to come
    // paused before they run.
    struct Start {
        std::mutex m;
        std::condition_variable cv;
        int left = 2;
        std::optional<cdp::Reply> targets, attach;
    };
    auto started = std::make_shared<Start>();
    auto keep = [started](std::optional<cdp::Reply> Start::*slot) {
        return [started, slot](cdp::Reply r) {
            std::lock_guard lock(started->m);
            (*started).*slot = std::move(r);
            if (--started->left == 0) started->cv.notify_all();
        };
    };
    c.send("Target.getTargets", Json::object(), {}, keep(&Start::targets));
    c.send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, {},
           keep(&Start::attach));
    {
        std::unique_lock lock(started->m);
        if (!started->cv.wait_for(lock, 60s, [&] { return started->left == 0; })) {
            lock.unlock();
            finish_desktop_setup();
            return fail(opt.executable + " did not start: it did not answer within 60 s");
        }
    }
    if (!*started->targets || !*started->attach) {
        finish_desktop_setup();
        return fail(opt.executable + " did not start: " + (!*started->targets ? started->targets->error() : started->attach->error()));
    }
    {
        std::lock_guard lock(m_);
        for (auto& t : member(**started->targets, "targetInfos"))
            if (str(t, "type") == "page" && str(t, "url") != first.url) initial_targets_.insert(str(t, "targetId"));
    }
    browser_args_ = window_args;
    browser_live_ = true;
    conn_.store(conn_owner_.get());
    return {};
}

void ChromiumBackend::finish_desktop_setup() {
    std::lock_guard lock(desktop_m_);
    if (desktop_setup_.joinable()) desktop_setup_.join();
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
    const bool shown = env_or("VORNAK_BROWSER_LOG", "") == "1";
    std::fprintf(stderr, "window host: the browser process stopped unexpectedly: %s; the program ends%s\n", why.c_str(),
                 shown ? "" : " (the browser's own messages show with VORNAK_BROWSER_LOG=1)");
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
    if (ev.method == "Fetch.requestPaused") return on_browser_paused(ev.params);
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

namespace {

// A paused request is paused at its answer (status or network error), not before it is sent.
bool is_answer(const Json& paused) {
    return !member(paused, "responseStatusCode").is_null() || !member(paused, "responseErrorReason").is_null();
}

}  // namespace

void ChromiumBackend::handle_session_event(const std::shared_ptr<Window>& w, const cdp::Event& ev) {
    const std::string& m = ev.method;
    if (m == "Runtime.bindingCalled") return on_binding_called(w, ev.params);
    if (m == "Fetch.requestPaused") return on_paused(w, ev.params, ev.session);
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
        if (member(f, "parentId").is_null()) {
            w->main_frame = str(f, "id");
            w->main_frame_url = str(f, "url") + str(f, "urlFragment");
        }
    } else if (m == "Page.navigatedWithinDocument") {
        if (str(ev.params, "frameId") == w->main_frame) w->main_frame_url = str(ev.params, "url");
    } else if (m == "Page.loadEventFired") {
        w->loaded = true;
        if (!w->look || w->xid || w->lookup_started || !w->open) return;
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

void ChromiumBackend::on_paused(const std::shared_ptr<Window>& w, const Json& p, const std::string& via) {
    {
        std::lock_guard lock(m_);
        // The main document's request for the network is judged and sent on at once, so that
        // its fetch runs beside the start of the page's process; its answer pauses again and
        // waits here with everything else, so the page still arrives with the window's scripts
        // in place. (A page target's main frame has the target's id.)
        const bool fetch_ahead = !is_answer(p) && str(p, "resourceType") == "Document" && str(p, "frameId") == w->target_id &&
                                 !is_local_url(str(member(p, "request"), "url"));
        if (!w->ready && !fetch_ahead) {
            w->held_requests.emplace_back(p, via);
            return;
        }
    }
    on_request_paused(w, p, via);
}

void ChromiumBackend::on_browser_paused(const Json& p) {
    std::shared_ptr<Window> w;
    {
        std::lock_guard lock(m_);
        const std::string frame = str(p, "frameId");
        bool known = false;
        for (const auto& [label, window] : windows_) {
            if (window->target_id != frame) continue;
            known = true;
            if (window->first_by_browser) w = window;
        }
        // Possibly the first document of the window being opened, whose page is not known yet.
        if (!known && opening_direct_ > 0) {
            early_pauses_.push_back(p);
            return;
        }
    }
    if (w) return on_paused(w, p, "");
    // Anything else is judged by its own window's interception, which sees it too.
    if (auto* c = conn()) c->post("Fetch.continueRequest", {{"requestId", str(p, "requestId")}});
}

Status ChromiumBackend::intercept_in_browser() {
    if (browser_intercepts_) return {};
    auto on = conn()->call("Fetch.enable",
                           {{"patterns", Json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}});
    if (!on) return make_error("the browser did not take the interception of new windows' pages: " + on.error());
    browser_intercepts_ = true;
    return {};
}

bool ChromiumBackend::navigation_allowed(const Window& w, const std::string& address) {
    if (!w.settings.on_navigation) return true;
    auto parsed = url::parse(address);
    if (!parsed) return false;  // nothing the handler could judge
    return w.settings.on_navigation(*parsed);
}

void ChromiumBackend::on_request_paused(const std::shared_ptr<Window>& w, const Json& p, const std::string& via) {
    auto* c = conn();
    if (!c) return;
    // The browser's interception hands the window's first document over to the window's own
    // once the document (not a redirect on the way to it) is let through or refused.
    const auto handed_over = [&] {
        if (!via.empty()) return;
        std::lock_guard lock(m_);
        w->first_by_browser = false;
    };
    const std::string request_id = str(p, "requestId");
    const Json& request = member(p, "request");
    const std::string address = str(request, "url");
    std::string main_frame;
    {
        std::lock_guard lock(m_);
        // Before the set-up's frame tree is read, the page target's own id names its main frame.
        main_frame = w->main_frame.empty() ? w->target_id : w->main_frame;
    }
    const bool main_document = str(p, "resourceType") == "Document" && str(p, "frameId") == main_frame;
    if (is_answer(p)) {
        // A main document's answer. A redirect to an address without a request of its own (tg:,
        // mailto:, ...) would be handed on by the browser without another pause: it is put to
        // the navigation handler here, as redirects to http and https are when they are paused.
        const int64_t status = integer(p, "responseStatusCode", 0);
        std::string location;
        for (const auto& h : member(p, "responseHeaders"))
            if (text::ascii_iequals(str(h, "name"), "location")) location = str(h, "value");
        if (main_document && status >= 300 && status < 400 && !location.empty()) {
            auto base = url::parse(address);
            auto target = base ? url::parse(location, *base) : url::parse(location);
            if (target && target->scheme() != "http" && target->scheme() != "https" &&
                !navigation_allowed(*w, target->as_str())) {
                handed_over();
                c->post("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, via);
                return;
            }
            // A redirect to http or https pauses again as a request of its own.
            if (target && (target->scheme() == "http" || target->scheme() == "https")) {
                c->post("Fetch.continueRequest", {{"requestId", request_id}}, via);
                return;
            }
        }
        handed_over();
        c->post("Fetch.continueRequest", {{"requestId", request_id}}, via);
        return;
    }
    if (main_document && !navigation_allowed(*w, address)) {
        handed_over();
        // An aborted request ends the navigation as a cancelled one: the current page stays, no
        // error page is shown, and anyone watching the page sees the navigation end (an empty
        // 204 answer also keeps the page, but leaves the navigation looking unfinished).
        c->post("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, via);
        return;
    }
    if (!is_local_url(address)) {
        Json go = {{"requestId", request_id}};
        // Its answer is seen too, in case it redirects (above).
        if (main_document) go["interceptResponse"] = true;
        c->post("Fetch.continueRequest", std::move(go), via);
        return;
    }
    handed_over();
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
            via);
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
    std::string address;
    {
        std::lock_guard lock(m_);
        auto it = w->contexts.find(integer(p, "executionContextId", -1));
        if (it == w->contexts.end() || it->second.frame_id != w->main_frame) return;
        ctx = it->second;
        // A call is judged by the address of the calling document as the browser reports it,
        // not by the origin its context has: an about:blank page opened by a remote page shares
        // that page's origin, but is no page of that origin's.
        address = w->main_frame_url;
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
                   std::move(responder), [this](std::function<void()> task) { window_calls_.post(std::move(task)); });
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
                                                                                     const std::string& first,
                                                                                     bool opened_with_browser,
                                                                                     bool direct) {
    cdp::Connection& c = *conn();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string target_id;
    uint64_t seq_before;
    {
        std::lock_guard lock(m_);
        seq_before = attach_seq_;
    }
    if (opened_with_browser) {
        // The browser's start window: already there, attached when auto-attach was turned on.
    } else if (headless_) {
        // Headless nobody sees the page and the reply names the target: opened on its address,
        // or else on the browser's own empty page, whose process the window's first page can
        // keep (a page of its own would lock its process to itself and cost the first page a
        // second one).
        Json params = {{"url", direct ? first : std::string("about:blank")}, {"newWindow", true}};
        if (s.inner_size) {
            params["width"] = int(s.inner_size->first);
            params["height"] = int(s.inner_size->second);
        }
        auto created = c.call("Target.createTarget", params);
        if (!created) return std::move(created).take_error();
        target_id = created->value("targetId", "");
    } else {
        // With a display: a chromeless app window, asked of the running browser as a second
        // start of the same executable on the same profile with --app would ask; the new page
        // arrives through auto-attach, paused before it runs.
        const std::vector<std::string> argv =
            browser::app_window_request(env_or("VORNAK_BROWSER", "/usr/bin/chromium"), profile_, first, ::geteuid() == 0);
        if (auto handed = start::hand_over(profile_, argv, 10s); !handed) {
            if (auto launched = start::run_launcher(argv); !launched) return make_error(launched.error());
        }
    }
    // The new page is the one on this window's blank page (its address carries a token of its
    // own), whatever else the browser opens meanwhile; one opened on its address is the first
    // page of no opener to arrive since it was asked for on that address (windows are made one
    // at a time), or before it has one.
    std::unique_lock lock(m_);
    std::string found;
    attach_cv_.wait_until(lock, deadline, [&] {
        for (auto& [id, a] : attached_)
            if (id == target_id || (!direct && a.url == first) ||
                (direct && target_id.empty() && a.seq > seq_before && a.opener.empty() &&
                 (a.url == first || a.url.empty() || a.url == "about:blank"))) {
                found = id;
                return true;
            }
        return false;
    });
    if (found.empty())
        return make_error(headless_ ? "the browser did not hand over the new window's page" : "the browser did not open the new window");
    auto a = attached_[found];
    attached_.erase(found);
    return std::make_pair(found, a);
}

std::optional<std::pair<double, double>> ChromiumBackend::place_window(Window& w) {
    // Runs while the window still shows its blank page, beside the set-up: the page arrives in
    // a window that already has its size, place and state.
    std::optional<std::pair<double, double>> window_dip;
    auto id = browser_window(w);
    if (!id) return window_dip;
    cdp::Connection& c = *conn();
    const WindowSettings& s = w.settings;
    if (s.inner_size)
        (void)c.call("Browser.setContentsSize",
                     {{"windowId", *id}, {"width", int(s.inner_size->first)}, {"height", int(s.inner_size->second)}});
    if ((s.center && !headless_) || (!headless_ && !s.resizable)) {
        auto bounds = c.call("Browser.getWindowBounds", {{"windowId", *id}});
        if (bounds) {
            const Json& b = member(*bounds, "bounds");
            const int64_t bw = integer(b, "width", 0), bh = integer(b, "height", 0);
            if (s.center && !headless_) {
                if (auto area = x11::work_area()) {
                    const int left = area->x + std::max(0, (area->width - int(bw)) / 2);
                    const int top = area->y + std::max(0, (area->height - int(bh)) / 2);
                    if (left != integer(b, "left", -1) || top != integer(b, "top", -1))
                        (void)c.call("Browser.setWindowBounds", {{"windowId", *id}, {"bounds", {{"left", left}, {"top", top}}}});
                }
            }
            // The size the browser gave the window for the page (its own bars included) is the
            // size a window that is not resizable keeps.
            if (!headless_ && !s.resizable && bw > 0 && bh > 0) window_dip = std::make_pair(double(bw), double(bh));
        }
    }
    if (s.maximized) {
        {
            std::lock_guard lock(m_);
            w.tracker.apply(WindowOp::Maximize);
        }
        // Without a window manager the host places the window itself, on its X window, which is
        // known only once the window shows (see place_when_shown).
        if (headless_ || !track_states_) (void)apply_native_state(w, WindowState::Maximized);
    }
    return window_dip;
}

std::vector<std::pair<std::string, std::string>> ChromiumBackend::window_setup(const WindowSettings& s) const {
    std::vector<std::pair<std::string, Json>> setup = {
        {"Page.enable", Json::object()},
        {"Page.getFrameTree", Json::object()},
        {"Runtime.enable", Json::object()},
        // Early: the page is asked for once its requests are intercepted.
        {"Fetch.enable",
         {{"patterns", Json::array({{{"urlPattern", std::string(kLocalOrigin) + "/*"}, {"requestStage", "Request"}},
                                    {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}}},
        {"Runtime.addBinding", {{"name", ipc::kBindingName}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", ipc::host_script(key_)}}},
    };
    for (const auto& script : s.main_frame_scripts)
        setup.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", ipc::main_frame_only(script)}}});
    if (s.theme)
        setup.push_back({"Emulation.setEmulatedMedia",
                         {{"features", Json::array({{{"name", "prefers-color-scheme"},
                                                     {"value", *s.theme == Theme::Dark ? "dark" : "light"}}})}}});
    if (auto bg = s.webview_background_color ? s.webview_background_color : s.background_color)
        setup.push_back({"Emulation.setDefaultBackgroundColorOverride",
                         {{"color", {{"r", bg->r}, {"g", bg->g}, {"b", bg->b}, {"a", bg->a / 255.0}}}}});
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(setup.size());
    for (auto& [method, params] : setup) out.emplace_back(method, params.dump(-1, ' ', false, Json::error_handler_t::replace));
    return out;
}

void ChromiumBackend::wait_for_x_search() {
    std::unique_lock lock(x_search_m_);
    x_search_cv_.wait(lock, [&] { return !x_search_running_; });
}

void ChromiumBackend::find_x_window(const std::shared_ptr<Window>& w, uint32_t pid, std::vector<x11::WindowId> known) {
    {
        std::lock_guard lock(x_search_m_);
        x_search_running_ = true;
    }
    {
        std::lock_guard lock(m_);
        w->lookup_started = true;
    }
    // The keeper takes the window the moment the browser makes it, well before it shows; the
    // search below is for what that misses (a window made before the keeper listened).
    std::shared_ptr<const x11::Keeper::Expectation> expected;
    {
        std::lock_guard lock(m_);
        if (keeper_ && w->look) expected = keeper_->expect(pid, known, look_with_default_icon(*w->look));
    }
    blocking_.spawn([this, w, pid, known = std::move(known), expected] {
        // The window shows when the browser gets to it, which on a loaded machine can take long:
        // the search lasts while the window is open, with a backstop far beyond any start. It
        // ends early when the page has loaded and the browser's process names no window at all
        // (a launcher stays in between): such windows are found through their page.
        const auto wanted = [this, &w](bool any_of_process) {
            std::lock_guard lock(m_);
            return w->open && !exiting_ && (any_of_process || !w->loaded);
        };
        const auto deadline = std::chrono::steady_clock::now() + kWindowSearchBackstop;
        const auto taken = [&]() -> std::optional<x11::WindowId> {
            if (const auto id = expected ? expected->found.load() : 0) return id;
            return std::nullopt;
        };
        std::optional<x11::WindowId> found = x11::wait_for_new_client_window(pid, known, deadline, wanted, taken);
        if (expected) keeper_->unexpect(expected);
        if (found) {
            keep_look(*w, *found);
        } else {
            // The browser's windows do not name its process (a launcher that stays in between):
            // windows are found through their page from now on.
            if (x11::client_windows_of(pid).empty()) find_new_windows_ = false;
            bool loaded;
            {
                std::lock_guard lock(m_);
                w->lookup_started = false;
                loaded = w->loaded && w->open;
                if (loaded) w->lookup_started = true;
            }
            // A page that has loaded meanwhile is not loaded again: it is asked now.
            if (loaded && !native_handle(w->label)) {
                std::lock_guard lock(m_);
                w->lookup_started = false;
            }
        }
        {
            std::lock_guard lock(x_search_m_);
            x_search_running_ = false;
        }
        x_search_cv_.notify_all();
        // Found as the browser made it: placed once the browser has shown it, and the build has
        // put it where the browser shows it.
        if (found && !x11::wait_until_shown(*found, deadline, [&] { return wanted(true); })) return;
        bool built;
        {
            std::lock_guard lock(m_);
            w->x_window_shown = true;
            built = w->built;
        }
        if (built) place_when_shown(*w);
    });
}

void ChromiumBackend::place_when_shown(Window& w) {
    // A window that opens maximised without a window manager: the host fills the work area with
    // it, on its X window (found above, or through its page).
    if (w.settings.maximized && track_states_) (void)apply_native_state(w, WindowState::Maximized);
}

Result<std::string> ChromiumBackend::build_window(WindowSettings s) {
    std::lock_guard build_lock(build_m_);
    if (exiting_) return make_error("the program is ending");
    if (s.label.empty()) return make_error("a window needs a label");
    if (find(s.label)) return make_error(texts::duplicate_label(s.label));

    const std::string start_url = start_url_of(s.url);
    auto start = url::parse(start_url);
    if (!start) return make_error("the window's address " + start_url + " is not a URL: " + start.error());
    const bool network = start->scheme() == "http" || start->scheme() == "https";
    // The first window opens with the browser, on a blank page of its own, and is sent to its
    // address only once the host's scripts, binding and interception are in place. Later
    // windows on a network address open on it at once: the browser's own interception holds
    // their first document's answer until the window's set-up is in place (as its own
    // interception holds it on the blank page's route). A page of no network address opens
    // blank, as the first window.
    const std::string blank = start::blank_page_url(s, start::new_token());

    // The set-up the page needs, serialised beside the browser's start (the page scripts may be
    // large).
    auto prepared = std::async(std::launch::async, [this, &s] { return window_setup(s); });

    // The last window's X window search ends first: it must not take this window for its own.
    wait_for_x_search();
    const bool opened_with_browser = conn() == nullptr;
    // Headed: the browser's X windows before this one opens, so the new one can be told apart
    // (none before the browser's own start).
    std::vector<x11::WindowId> x_windows_before;
    if (!opened_with_browser && !headless_ && keeper_ && find_new_windows_ && proc_)
        x_windows_before = x11::client_windows_of(uint32_t(proc_->pid()));
    {
        std::lock_guard lock(m_);
        ++creating_;
    }
    // Headed: the window's X window is looked for from the moment the browser is asked for it
    // (for the first window, from the browser's start), beside everything else, so that it
    // carries the host's title, class, icon and background from its first frame; the size limits
    // follow once the screen's scale is known.
    auto w = std::make_shared<Window>();
    w->label = s.label;
    bool searching = false;
    const auto search = [&](uint32_t pid, std::vector<x11::WindowId> known) {
        if (headless_ || !keeper_ || !find_new_windows_) return;
        auto look = x11::look_for(s, ctx_.config.product_name, 1, std::nullopt);
        look.min_size = look.max_size = std::nullopt;
        // A window opened later comes at the size the browser gives every new window (the first
        // window's): it is given its own before it shows, at the screen's scale that the earlier
        // windows found.
        if (!opened_with_browser && s.inner_size)
            if (auto scale = known_screen_scale())
                look.first_size = x11::to_physical(s.inner_size->first, s.inner_size->second, *scale);
        // The browser makes a window as large as the screen a pixel smaller each way.
        if (opened_with_browser && s.maximized && track_states_)
            if (auto area = x11::work_area()) look.first_size = x11::Size{uint32_t(area->width), uint32_t(area->height)};
        {
            std::lock_guard lock(m_);
            w->look = std::move(look);
        }
        searching = true;
        find_x_window(w, pid, std::move(known));
    };
    if (!opened_with_browser && proc_) search(uint32_t(proc_->pid()), std::move(x_windows_before));
    const bool direct = !opened_with_browser && network;
    bool opening_direct = false;
    auto target = [&]() -> Result<std::pair<std::string, Attached>> {
        const FirstWindow first{blank, s.inner_size, s.center, s.maximized, start::first_colour(s),
                                [&](uint32_t pid) { search(pid, {}); }};
        if (auto st = ensure_browser(s.additional_browser_args, &first); !st) return make_error(st.error());
        finish_desktop_setup();
        if (direct) {
            if (auto st = intercept_in_browser(); !st) return make_error(st.error());
            std::lock_guard lock(m_);
            ++opening_direct_;
            opening_direct = true;
        }
        return create_target(s, direct ? start->as_str() : blank, opened_with_browser, direct);
    }();
    // What the browser's interception paused for this window before its page was known is
    // handed to the window once it is (below); the rest goes on once no such window is made.
    std::vector<Json> early;
    const auto done_opening_direct = [&](const std::string& target_id) {
        if (!opening_direct) return;
        opening_direct = false;
        std::vector<Json> others;
        {
            std::lock_guard lock(m_);
            --opening_direct_;
            for (auto& p : std::exchange(early_pauses_, {}))
                (str(p, "frameId") == target_id ? early : others).push_back(std::move(p));
            // Another window being opened the same way may still claim the rest.
            if (opening_direct_ > 0) early_pauses_ = std::exchange(others, {});
        }
        if (auto* c = conn())
            for (const auto& p : others) c->post("Fetch.continueRequest", {{"requestId", str(p, "requestId")}});
    };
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
        done_opening_direct("");
        {
            std::lock_guard lock(m_);
            w->open = false;  // ends its search
        }
        wait_if_ending();
        for (auto& [id, a] : leftovers) release_target(id, a);
        prepared.wait();
        return std::move(target).take_error();
    }
    // (Done before the settings move into the window.)
    prepared.wait();
    cdp::Connection& c = *conn();
    const std::string target_id = target->first;
    const std::string session = target->second.session;

    w->settings = std::move(s);
    w->target_id = target_id;
    w->session = session;
    {
        std::lock_guard lock(m_);
        w->first_by_browser = direct;
        windows_[w->label] = w;
        session_label_[session] = w->label;
    }
    done_opening_direct(target_id);
    for (auto& p : early) loop_.post([this, w, p = std::move(p)] { on_paused(w, p, ""); });
    auto abandon = [&](const std::string& why) -> Result<std::string> {
        wait_if_ending();
        forget_window(w->label);
        c.post("Target.closeTarget", {{"targetId", target_id}});
        for (auto& [id, a] : leftovers) release_target(id, a);
        return make_error("the window `" + w->label + "` could not be built: " + why);
    };

    // Everything a page relies on is in place before the window shows its first page: asked all at
    // once. The page is asked for as soon as its requests are intercepted; its requests are held
    // until the rest has been answered, so the browser readies the page's process and fetches
    // nothing meanwhile, and the page arrives with everything in place.
    auto setup = prepared.get();
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        size_t left;
        std::string error;
        Json frame_tree;
        double scale = 1;
        std::optional<bool> intercepting;
    };
    auto pending = std::make_shared<Pending>();
    pending->left = setup.size() + (headless_ ? 0 : 1);
    for (auto& [method, params] : setup) {
        const bool tree = method == "Page.getFrameTree", fetch = method == "Fetch.enable";
        c.send_serialized(method, std::move(params), session, [pending, tree, fetch](cdp::Reply r) {
            std::lock_guard lock(pending->m);
            if (!r && pending->error.empty()) pending->error = r.error();
            if (r && tree) pending->frame_tree = *r;
            if (fetch) pending->intercepting = bool(r);
            --pending->left;
            pending->cv.notify_all();
        });
    }
    if (!headless_) {
        // The browser's idea of the screen's scale (from the desktop's settings or its own
        // switch), one for the whole X screen; 1 when it cannot tell.
        c.send("Emulation.getScreenInfos", Json::object(), session, [pending](cdp::Reply r) {
            std::lock_guard lock(pending->m);
            if (r) pending->scale = screen_scale(*r);
            --pending->left;
            pending->cv.notify_all();
        });
    }
    bool intercepting;
    {
        std::unique_lock lock(pending->m);
        pending->cv.wait_for(lock, 30s, [&] { return pending->intercepting.has_value(); });
        intercepting = pending->intercepting.value_or(false);
    }
    // The first page, when it is asked of the network: its requests pass the navigation handler
    // when they are released. The blank page may run meanwhile (the browser only starts the
    // navigation of a page that runs); no script of the window's runs in it.
    if (intercepting && network) {
        c.post("Runtime.runIfWaitingForDebugger", Json::object(), session);
        if (!direct) c.post("Page.navigate", {{"url", start->as_str()}}, session);
    }
    const auto window_dip = place_window(*w);
    std::string setup_error;
    double scale;
    {
        std::unique_lock lock(pending->m);
        if (!pending->cv.wait_for(lock, 30s, [&] { return pending->left == 0; })) setup_error = "the browser did not answer";
        else setup_error = pending->error;
        scale = pending->scale;
    }
    if (!setup_error.empty()) return abandon(setup_error);
    {
        std::lock_guard wl(m_);
        const Json& frame = member(member(pending->frame_tree, "frameTree"), "frame");
        w->main_frame = str(frame, "id");
        w->main_frame_url = str(frame, "url") + str(frame, "urlFragment");
        w->scale = scale;
        had_window_ = true;
    }
    for (auto& [id, a] : leftovers) release_target(id, a);

    // The window's requests go on from here, in order, on the event loop.
    loop_.post([this, w] {
        std::vector<std::pair<Json, std::string>> held;
        {
            std::lock_guard lock(m_);
            w->ready = true;
            held.swap(w->held_requests);
        }
        for (const auto& [p, via] : held) on_request_paused(w, p, via);
    });
    // A first page without a request is put to the navigation handler here; one that is refused
    // leaves the window on its blank page.
    if (!network) {
        c.post("Runtime.runIfWaitingForDebugger", Json::object(), session);
        if (navigation_allowed(*w, start->as_str())) c.post("Page.navigate", {{"url", start->as_str()}}, session);
    }

    // Headed: the window's title, class, icon and size limits are the host's, not the page's.
    if (!headless_) {
        auto look = x11::look_for(w->settings, ctx_.config.product_name, scale, window_dip);
        std::optional<NativeHandle> xid;
        {
            std::lock_guard lock(m_);
            w->look = std::move(look);
            xid = w->xid;
        }
        if (xid) keep_look(*w, *xid);  // found already, with the look of before the scale was known
        bool shown;
        {
            std::lock_guard lock(m_);
            w->built = true;
            shown = w->x_window_shown || !searching;
        }
        if (shown && w->settings.maximized && track_states_) blocking_.spawn([this, w] { place_when_shown(*w); });
    }
    return w->label;
}


std::optional<double> ChromiumBackend::known_screen_scale() const {
    std::lock_guard lock(m_);
    for (const auto& [label, w] : windows_)
        if (w->scale) return *w->scale;
    return std::nullopt;
}

double ChromiumBackend::device_scale(const Window& w) const {
    {
        std::lock_guard lock(m_);
        if (w.scale) return *w.scale;
    }
    // Asked before the window's set-up has been answered (a state put while it opens): the
    // browser's idea of the screen's scale, one for the whole X screen.
    auto r = conn()->call("Emulation.getScreenInfos", Json::object(), w.session, 10s);
    return r ? screen_scale(*r) : 1;
}

void ChromiumBackend::keep_look(Window& w, NativeHandle xid) {
    // Under the lock: a window closed meanwhile is not kept, and its forget cannot come before
    // this keep (the keeper only queues, it never calls back).
    std::lock_guard lock(m_);
    w.xid = xid;
    if (!w.open || !w.look || !keeper_) return;
    keeper_->keep(xid, look_with_default_icon(*w.look));
}

x11::Look ChromiumBackend::look_with_default_icon(x11::Look look) const {
    // A window without an icon of its own shows the application's default window icon, as a
    // desktop program's windows do, not the browser's.
    if (look.icon.empty() && ctx_.default_window_icon) look.icon = x11::icon_cardinals(*ctx_.default_window_icon);
    return look;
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
    if (headless_) return apply_browser_state(w, state);
    // Where a window that opens maximised lies on the way there is the browser's doing, not a
    // normal place of its own: leaving maximised gives it its configured size, centred.
    bool opening;
    {
        std::lock_guard lock(m_);
        opening = !std::exchange(w.state_set, true) && w.settings.maximized;
    }
    if (track_states_) return show_without_window_manager(w, state, opening);
    return apply_with_window_manager(w, state, opening);
}

Status ChromiumBackend::apply_browser_state(Window& w, WindowState state) {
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

Result<x11::Rect> ChromiumBackend::window_rect(int64_t browser_window) {
    auto r = conn()->call("Browser.getWindowBounds", {{"windowId", browser_window}});
    if (!r) return std::move(r).take_error();
    return rect_of(member(*r, "bounds"));
}

Status ChromiumBackend::set_window_rect(int64_t browser_window, const x11::Rect& r) {
    auto done = conn()->call("Browser.setWindowBounds",
                             {{"windowId", browser_window},
                              {"bounds", {{"left", r.x}, {"top", r.y}, {"width", r.width}, {"height", r.height}}}});
    if (!done) return make_error(done.error());
    return {};
}

namespace {

// A rectangle of physical pixels in logical ones, at the screen's scale.
x11::Rect to_logical(const x11::Rect& r, double scale) {
    if (!(scale > 0)) scale = 1;
    return {int(std::lround(r.x / scale)), int(std::lround(r.y / scale)), int(std::lround(r.width / scale)),
            int(std::lround(r.height / scale))};
}

x11::Size least_size(const WindowSettings& s) {
    if (!s.min_inner_size) return {};
    return {uint32_t(std::max(0.0, s.min_inner_size->first)), uint32_t(std::max(0.0, s.min_inner_size->second))};
}

}  // namespace

Status ChromiumBackend::show_without_window_manager(Window& w, WindowState state, bool opening) {
    // Nobody else moves or resizes a window here: the host gives the states their places itself,
    // and the browser keeps its window a normal one (its own full screen would put its exit
    // bubble over the page). A minimised window has nowhere to go.
    if (state == WindowState::Minimized) return {};
    std::optional<NativeHandle> xid;
    {
        std::lock_guard lock(m_);
        xid = w.xid;
    }
    if (!xid)
        if (auto found = native_handle(w.label)) xid = *found;
    const auto screen = x11::screen_rect();
    const auto area = x11::work_area();
    const auto now = xid ? x11::client_rect(*xid) : std::nullopt;
    if (!xid || !screen || !area || !now) return make_error("the native window of `" + w.label + "` was not found");
    std::optional<x11::Rect> normal;
    {
        std::lock_guard lock(m_);
        if (w.shown == WindowState::Normal && !opening) w.normal_rect = *now;
        normal = w.normal_rect;
    }
    x11::Rect target = *now;
    switch (state) {
        case WindowState::Maximized: target = *area; break;
        case WindowState::Fullscreen: target = *screen; break;
        default: {
            const double scale = device_scale(w);
            x11::Size least;
            if (w.settings.min_inner_size)
                least = x11::to_physical(w.settings.min_inner_size->first, w.settings.min_inner_size->second, scale);
            if (normal) {
                target = x11::fit_into(*normal, {}, *area, least);
            } else {
                x11::Size size{uint32_t(now->width), uint32_t(now->height)};
                if (w.settings.inner_size)
                    size = x11::to_physical(w.settings.inner_size->first, w.settings.inner_size->second, scale);
                target = x11::centre_in(size, {}, *area, least);
            }
            break;
        }
    }
    // Placed on the X window itself: asked through the browser, a window as large as the screen
    // comes out a pixel smaller each way.
    if (!x11::move_resize(*xid, target)) return make_error("the native window of `" + w.label + "` went away");
    std::lock_guard lock(m_);
    w.shown = state;
    return {};
}

Status ChromiumBackend::apply_with_window_manager(Window& w, WindowState state, bool opening) {
    // Full screen is asked of the window manager: the browser's own would cover the page with its
    // exit bubble. The other states are the browser's to ask for.
    std::optional<NativeHandle> xid;
    {
        std::lock_guard lock(m_);
        xid = w.xid;
    }
    // Only full screen needs the X window so much that it is searched for.
    if (!xid && state == WindowState::Fullscreen)
        if (auto found = native_handle(w.label)) xid = *found;
    const auto before = xid ? x11::wm_state(*xid) : std::nullopt;
    if (state != WindowState::Normal && !opening) remember_normal_place(w, before);
    if (!xid) return apply_browser_state(w, state);
    const auto deadline = std::chrono::steady_clock::now() + kWindowManagerBackstop;
    if (state == WindowState::Fullscreen) {
        if (before && before->hidden) (void)apply_browser_state(w, WindowState::Normal);
        if (!x11::request_fullscreen(*xid, true, deadline))
            return make_error("the window manager did not put the window `" + w.label + "` into full screen");
        return {};
    }
    if (before && before->fullscreen && !x11::request_fullscreen(*xid, false, deadline))
        return make_error("the window manager did not take the window `" + w.label + "` out of full screen");
    // Where the window is while maximised, to tell when the window manager has put it back.
    const auto special_place = before && (before->maximized || before->fullscreen) ? x11::client_rect(*xid) : std::nullopt;
    auto st = apply_browser_state(w, state);
    if (st && state == WindowState::Normal && special_place) restore_normal_place(w, *xid, *special_place);
    return st;
}

void ChromiumBackend::remember_normal_place(Window& w, const std::optional<x11::WmState>& now) {
    // Where a normal window is, as the browser placed it: the window manager may not have seen
    // that place yet (a window maximised as it opens), and would restore it somewhere else.
    if (now && (now->maximized || now->fullscreen || now->hidden)) return;
    auto id = browser_window(w);
    if (!id) return;
    auto r = conn()->call("Browser.getWindowBounds", {{"windowId", *id}});
    if (!r || str(member(*r, "bounds"), "windowState") != "normal") return;
    auto rect = window_rect(*id);
    if (!rect) return;
    std::lock_guard lock(m_);
    w.normal_bounds = *rect;
}

void ChromiumBackend::restore_normal_place(Window& w, NativeHandle xid, const x11::Rect& special_place) {
    // A window restored from maximised goes back to its last normal place, moved into the work
    // area where that no longer lies inside it (a smaller screen, a size larger than it). One that
    // opened maximised and has not been normal since gets its configured size, centred; one the
    // window manager maximised stays where the window manager put it back.
    const auto give_up = std::chrono::steady_clock::now() + kWindowManagerBackstop;
    if (!x11::wait_for_wm_state(xid, [](const x11::WmState& s) { return !s.maximized && !s.fullscreen; }, give_up))
        return;
    auto id = browser_window(w);
    const auto area = x11::work_area();
    if (!id || !area) return;
    const double scale = device_scale(w);
    std::optional<x11::Rect> normal;
    {
        std::lock_guard lock(m_);
        normal = w.normal_bounds;
    }
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };  // rounding at fractional scales
    const auto same = [&](const x11::Rect& a, const x11::Rect& b) {
        return near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height);
    };
    // The window manager clears the maximised state before it puts the window back, and the
    // browser hears of both later still: the place is read once the window has left its
    // maximised place (unless its normal place is that very place) and the browser's idea of it
    // is the X server's. Read sooner, a stale place would seem to need no move, or the browser
    // would refuse to place a window it still takes for maximised.
    const bool stays = normal && same(*normal, to_logical(special_place, scale));
    std::optional<x11::Rect> now;
    for (auto pause = 10ms;; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
        auto r = conn()->call("Browser.getWindowBounds", {{"windowId", *id}});
        if (!r) return;
        const Json& b = member(*r, "bounds");
        now = rect_of(b);
        const auto shown = x11::client_rect(xid);
        if (!shown) return;  // the window went away
        const bool moved = stays || *shown != special_place;
        if (moved && str(b, "windowState") == "normal" && same(to_logical(*shown, scale), *now)) break;
        if (std::chrono::steady_clock::now() + pause > give_up) break;
        std::this_thread::sleep_for(pause);
    }
    const x11::Rect room = to_logical(*area, scale);
    const x11::Size least = least_size(w.settings);
    std::optional<x11::Size> configured;
    if (!normal && w.settings.maximized && w.settings.inner_size)
        configured = x11::Size{uint32_t(std::max(0.0, w.settings.inner_size->first)),
                               uint32_t(std::max(0.0, w.settings.inner_size->second))};
    const x11::Rect from = normal ? *normal : *now;
    // Where the window goes inside a frame of these extents (physical pixels).
    const auto place = [=](const x11::Extents& px) {
        const x11::Extents frame{int(std::lround(px.left / scale)), int(std::lround(px.right / scale)),
                                 int(std::lround(px.top / scale)), int(std::lround(px.bottom / scale))};
        return configured ? x11::centre_in(*configured, frame, room, least) : x11::fit_into(from, frame, room, least);
    };
    const x11::Extents px = x11::frame_extents(xid);
    const x11::Rect fitted = place(px);
    if (fitted != *now) (void)set_window_rect(*id, fitted);
    // The window manager may give the window its normal frame back only after it has put the
    // window back: the place is fitted again to the frame it ends up with. (Should the window be
    // maximised again first, its frame changes for that, and the new state leaves it alone.)
    auto window = find(w.label);
    if (!window) return;
    blocking_.spawn([this, window, xid, px, place, id = *id, fitted] {
        const auto changed = x11::wait_for_frame_change(xid, px, std::chrono::steady_clock::now() + kWindowManagerBackstop, [&] {
            std::lock_guard lock(m_);
            return window->open && !exiting_;
        });
        if (!changed) return;
        const auto state = x11::wm_state(xid);
        if (!state || state->maximized || state->fullscreen || state->hidden) return;
        if (const x11::Rect again = place(*changed); again != fitted) (void)set_window_rect(id, again);
    });
}

Result<WindowState> ChromiumBackend::native_state(Window& w) {
    std::optional<NativeHandle> xid;
    {
        std::lock_guard lock(m_);
        xid = w.xid;
    }
    // The window manager's word first: full screen is its, and the browser does not know of it.
    if (xid) {
        if (auto s = x11::wm_state(*xid)) {
            if (s->hidden) return WindowState::Minimized;
            if (s->fullscreen) return WindowState::Fullscreen;
            return s->maximized ? WindowState::Maximized : WindowState::Normal;
        }
    }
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
    // becomes a token that names the window, then the title is put back. A page that navigates
    // meanwhile loses the token: it is put on the new page too, whose title is the one put back.
    const std::string token = random_token();
    auto* c = conn();
    Json previous("");
    const auto put_token = [&]() -> Status {
        auto r = c->call("Runtime.evaluate",
                         {{"expression", "(function(){var t=document.title;if(t==='" + token + "')return null;document.title='" +
                                             token + "';return t;})()"},
                          {"returnByValue", true}},
                         w->session);
        if (!r) return make_error(r.error());
        if (const Json& v = member(member(*r, "result"), "value"); v.is_string()) previous = v;
        return {};
    };
    if (auto st = put_token(); !st) return make_error("finding the native window of `" + w->label + "` failed: " + st.error());
    // The browser retitles the window when it gets to it: waited for while the window is open,
    // with the same backstop as the search by process.
    std::optional<x11::WindowId> xid;
    const auto start = std::chrono::steady_clock::now();
    auto last_put = start;
    for (auto pause = 10ms;; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
        if ((xid = x11::find_window_by_title(token))) break;
        {
            std::lock_guard lock(m_);
            if (!w->open || exiting_) break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now + pause > start + kWindowSearchBackstop) break;
        if (now - last_put >= 1s) {
            (void)put_token();
            last_put = now;
        }
        std::this_thread::sleep_for(pause);
    }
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
