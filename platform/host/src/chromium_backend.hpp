#pragma once
// The Chromium backend: one browser per program, driven over the DevTools protocol.
//
// Threads: the main thread runs the event loop (set-up step, navigation handlers, command
// calls, evaluations); the protocol reader resolves command replies itself and queues events
// for the loop, so any thread, the loop included, may wait for a browser reply. A keeper
// thread watches the browser process. Tasks run on a small worker pool, blocking jobs on a
// growing pool.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "browser.hpp"
#include "cdp.hpp"
#include "router.hpp"
#include "runtime.hpp"
#include "vornak/host/host.hpp"
#include "window_state.hpp"
#include "x11_keeper.hpp"
#include "x11_state.hpp"

namespace vornak::host {

class ChromiumBackend : public Backend {
public:
    explicit ChromiumBackend(std::string invoke_key);
    ~ChromiumBackend() override;

    Status init(Context context, CommandHandler handler, SetupStep setup, std::shared_ptr<Backend> self) override;
    [[noreturn]] void run() override;
    [[noreturn]] void exit(int code) override;
    [[noreturn]] void exit_at_once(int code) override;
    const Context& context() const override { return ctx_; }
    Result<std::string> build_window(WindowSettings settings) override;
    std::vector<std::string> window_labels() const override;
    bool has_window(std::string_view label) const override;
    Status window_op(std::string_view label, WindowOp op) override;
    Result<bool> window_query(std::string_view label, WindowQuery query) override;
    Result<NativeHandle> native_handle(std::string_view label) override;
    Status eval(std::string_view label, std::string script) override;
    std::optional<WindowInfo> window_info(std::string_view label) const override;
    void spawn(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> job, std::function<void(std::optional<std::string>)> cancelled) override;

private:
    struct ExecContext {
        std::string unique_id;
        std::string origin;
        std::string frame_id;
        bool is_default = false;
    };
    struct Window {
        std::string label;
        WindowSettings settings;
        std::string target_id;
        std::string session;
        // Guarded by the backend's mutex:
        std::string main_frame;
        // The address of the main frame's document as the browser reports it: what a call from
        // the page is judged by.
        std::string main_frame_url;
        std::map<int64_t, ExecContext> contexts;
        WindowStateTracker tracker;
        std::optional<int64_t> browser_window;
        std::optional<NativeHandle> xid;
        // Headed: what the window shows the desktop whatever its page (title, class, icon,
        // size limits), kept on its X window once that is known.
        std::optional<x11::Look> look;
        bool lookup_started = false;
        // A window that opens maximised is put there once both hold: the build has placed it
        // where the browser shows it, and its X window is shown (or could not be found).
        bool built = false, x_window_shown = false;
        bool loaded = false;  // a page of the window has loaded
        // Until the window's set-up has been answered its requests are held, in order; only its
        // first document's request goes ahead to the network meanwhile, its answer held. Each
        // paused request is answered on the session that paused it ("" for the browser's own).
        bool ready = false;
        std::vector<std::pair<Json, std::string>> held_requests;
        // A window opened on its address: its first document (and the redirects on the way to
        // it) is paused by the browser's own interception, which sees the request from its
        // start, before the window's session exists; set until that document is let through.
        bool first_by_browser = false;
        // The browser's scale of the screen (its device pixels per logical pixel), known once
        // the window's set-up has been answered.
        std::optional<double> scale;
        bool open = true;
        // Headed without a window manager, where the host places the states itself: the state
        // the window's place shows, and its last normal place (physical pixels of its X window).
        WindowState shown = WindowState::Normal;
        std::optional<x11::Rect> normal_rect;
        // Headed with a window manager: the last normal place as the browser placed it (logical
        // pixels), where a window restored from maximised or full screen goes back to.
        std::optional<x11::Rect> normal_bounds;
        // Whether the host has set a state on the window yet: the first one, for a window that
        // opens maximised, is its opening state.
        bool state_set = false;
    };
    struct Attached {
        std::string session;
        std::string url;
        std::string opener;
        uint64_t seq = 0;
    };

    // The first window, which the browser opens as it starts.
    struct FirstWindow {
        std::string url;
        std::optional<std::pair<double, double>> inner_size;
        bool center = false;
        bool maximized = false;
        std::optional<Rgba> background;
        // Told the browser's process as soon as it has been started, before it is attached.
        std::function<void(uint32_t pid)> launched;
    };
    // browser
    Status ensure_browser(const std::string& window_args, const FirstWindow* first);
    // engine_missing: set when the failure is the browser itself (missing, cannot be run).
    Status start_browser(const std::string& window_args, const FirstWindow& first, bool& engine_missing);
    void finish_desktop_setup();
    void show_missing_browser_notice(const std::string& reason);
    cdp::Connection* conn() const { return conn_.load(); }
    void on_event(cdp::Event ev);
    void on_connection_closed(const std::string& reason);
    void on_browser_exit(int status);
    [[noreturn]] void browser_died(const std::string& why);
    void wait_if_ending();
    void shutdown_browser();
    // SIGTERM, SIGINT and SIGHUP (a session's end, Ctrl+C) end the program the normal way.
    void end_on_signals();

    // windows
    // The window's page: the browser's start page, or a new one on `first` (its blank page, or
    // its address itself when `direct`).
    Result<std::pair<std::string, Attached>> create_target(const WindowSettings& s, const std::string& first,
                                                           bool opened_with_browser, bool direct);
    std::optional<std::pair<double, double>> place_window(Window& w);
    // The set-up commands of a window's page, their parameters serialised.
    std::vector<std::pair<std::string, std::string>> window_setup(const WindowSettings& s) const;
    void find_x_window(const std::shared_ptr<Window>& w, uint32_t pid, std::vector<x11::WindowId> known);
    void wait_for_x_search();
    void place_when_shown(Window& w);
    std::shared_ptr<Window> find(std::string_view label) const;
    std::shared_ptr<Window> by_session(const std::string& session) const;
    void forget_window(const std::string& label);
    void after_window_closed();
    Result<int64_t> browser_window(Window& w);
    Status apply_native_state(Window& w, WindowState state);
    Status apply_browser_state(Window& w, WindowState state);
    Status show_without_window_manager(Window& w, WindowState state, bool opening);
    Status apply_with_window_manager(Window& w, WindowState state, bool opening);
    void remember_normal_place(Window& w, const std::optional<x11::WmState>& now);
    void restore_normal_place(Window& w, NativeHandle xid, const x11::Rect& special_place);
    Result<x11::Rect> window_rect(int64_t browser_window);
    Status set_window_rect(int64_t browser_window, const x11::Rect& r);
    Result<WindowState> native_state(Window& w);
    double device_scale(const Window& w) const;
    // The screen's scale as an open window found it (one for the whole X screen); none before any has.
    std::optional<double> known_screen_scale() const;
    void keep_look(Window& w, NativeHandle xid);
    x11::Look look_with_default_icon(x11::Look look) const;

    // loop-side event handling
    void handle_browser_event(const cdp::Event& ev);
    void handle_session_event(const std::shared_ptr<Window>& w, const cdp::Event& ev);
    void on_binding_called(const std::shared_ptr<Window>& w, const Json& params);
    // A request paused by the window's session, or by the browser's own interception (`via`
    // empty) for the window's first document.
    void on_paused(const std::shared_ptr<Window>& w, const Json& params, const std::string& via);
    void on_request_paused(const std::shared_ptr<Window>& w, const Json& params, const std::string& via);
    void on_browser_paused(const Json& params);
    Status intercept_in_browser();
    void on_requested_navigation(const std::shared_ptr<Window>& w, const Json& params);
    bool navigation_allowed(const Window& w, const std::string& url);
    void release_target(const std::string& target_id, const Attached& a);

    const std::string key_;
    Context ctx_;
    SetupStep setup_;
    std::weak_ptr<Backend> self_;
    std::unique_ptr<CommandRouter> router_;
    EventLoop loop_;
    // The stock window commands, which may wait for the browser, off the event loop.
    SerialQueue window_calls_;
    WorkerPool workers_;
    BlockingPool blocking_;

    std::mutex build_m_;  // one window build (and browser start) at a time
    std::mutex find_m_;   // one search for a native window at a time
    std::atomic<cdp::Connection*> conn_{nullptr};
    std::unique_ptr<browser::Process> proc_;
    std::unique_ptr<cdp::Connection> conn_owner_;
    std::string browser_args_;
    bool headless_ = false;
    std::atomic<bool> track_states_{true};
    std::filesystem::path profile_;
    bool temporary_profile_ = false;
    int profile_lock_fd_ = -1;
    std::unique_ptr<x11::Keeper> keeper_;  // headed only
    std::atomic<bool> find_new_windows_{true};  // whether the browser's X windows carry its process id
    // The desktop's side of the start (window manager check, the look keeper): done beside the
    // browser's start, waited for when first needed.
    std::thread desktop_setup_;
    std::mutex desktop_m_;
    // The X window search of the last window built, which the next build waits for.
    std::mutex x_search_m_;
    std::condition_variable x_search_cv_;
    bool x_search_running_ = false;
    std::atomic<bool> browser_live_{false};
    std::atomic<bool> exiting_{false};
    std::atomic<bool> notice_shown_{false};

    mutable std::mutex m_;
    std::condition_variable attach_cv_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    std::map<std::string, std::string> session_label_;
    std::map<std::string, Attached> attached_;  // page targets attached and not claimed
    std::set<std::string> initial_targets_;      // pages the browser opened by itself
    uint64_t attach_seq_ = 0;
    int creating_ = 0;
    // The browser's own interception of documents, on from the first window opened on its
    // address; what it pauses while such a window is made and not yet known is kept here.
    bool browser_intercepts_ = false;
    int opening_direct_ = 0;
    std::vector<Json> early_pauses_;
    bool had_window_ = false;
};

}  // namespace vornak::host
