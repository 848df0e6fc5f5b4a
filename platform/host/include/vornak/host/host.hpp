#pragma once
// The window host: top-level windows with webviews, one event loop on the main thread,
// page-to-native command calls checked against access-control tables, page scripts,
// navigation handlers, script evaluation, a local origin serving embedded assets, and a task
// runtime with a blocking pool.
//
// Product code sees only the handle classes below. Each forwards to a Backend: the Chromium
// backend (DevTools protocol over --remote-debugging-pipe) in the programs, the in-memory
// fake (fake.hpp) in unit tests. Handles are cheap to copy and safe to use from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vornak/base/result.hpp"
#include "vornak/url/url.hpp"

namespace vornak::host {

using Json = nlohmann::json;

// The local origin: the host serves the embedded assets at http://vornak.localhost/; pages of the
// scheme "vornak" count as local as well.
inline constexpr std::string_view kLocalScheme = "vornak";
inline constexpr std::string_view kLocalHost = "vornak.localhost";
inline constexpr std::string_view kLocalOrigin = "http://vornak.localhost";
// Whether a page address (a serialised URL) belongs to the local origin.
bool is_local_url(std::string_view url);

// Names the pages see. The host's IPC object, present in the main frame of every page of every
// window before the page's own scripts run: invoke(cmd, args, options) returns a Promise that
// resolves with the JSON result or rejects with the error text.
inline constexpr std::string_view kInternalsObject = "__VORNAK_INTERNALS__";
// A primary-button press on an element carrying this attribute starts moving the window
// (plugin:window|start_dragging); a double press toggles maximised
// (plugin:window|internal_toggle_maximize). Both go through the IPC like any other call.
inline constexpr std::string_view kDragRegionAttribute = "data-vornak-drag-region";

class Backend;
class App;
class WebviewWindow;

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// RGBA pixels, rows top to bottom.
struct Icon {
    std::vector<uint8_t> rgba;
    uint32_t width = 0;
    uint32_t height = 0;
};

enum class Theme { Light, Dark };

// The states a window can be in; exactly one holds at a time.
enum class WindowState { Normal, Minimized, Maximized, Fullscreen };

// ------------------------------------------------------------------ application context
// What the application context hands to the host (the product builds it, the host only reads it).

// The asset provider's operations.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup(App& app) { (void)app; }
    // Decompressed bytes of an asset key ("/index.html"), or none.
    virtual std::optional<std::vector<uint8_t>> get(std::string_view key) const = 0;
    // Keys with their stored (compressed) streams, in table order.
    virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> iter() const = 0;
    virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

// A request to the local origin and the host's answer to it.
struct LocalRequest {
    std::string url;            // the full request URL
    // The origin under which the host serves the asking window's local pages (kLocalOrigin);
    // it goes into Access-Control-Allow-Origin.
    std::string window_origin;
};
struct LocalResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::vector<uint8_t> body;
};

// Who calls a command: what the access-control check needs.
struct CallOrigin {
    std::string_view command;       // as the page sent it
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;             // the page belongs to the local origin
    std::string_view url;           // the calling page's address
};

class AccessControl {
public:
    virtual ~AccessControl() = default;
    // Empty when the call may go on; otherwise the refusal text
    // ("Command <name> not allowed by ACL").
    virtual std::optional<std::string> check(const CallOrigin& origin) const = 0;
};

struct PackageInfo {
    std::string name;         // "Vornak-Plotmere"
    std::string version;      // three-number text, "1.10.4"
    std::string authors;
    std::string description;
    std::string crate_name;   // build name
};

struct WindowEntry {
    std::string label;
    bool create = false;
    std::string url;          // local asset path
    std::string title;
    double width = 800, height = 600, min_width = 0, min_height = 0;
    bool center = false, maximized = false;
    std::optional<Theme> theme;
    std::string additional_browser_args;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowEntry> windows;
    std::string csp;           // the content-security policy of the local pages
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
};

struct Context {
    Config config;
    std::shared_ptr<const AssetProvider> assets;
    std::optional<Icon> default_window_icon;
    PackageInfo package_info;
    std::shared_ptr<const AccessControl> acl;
    // Resolves a request to the local origin from the asset provider (path rules, content
    // type, policy and origin headers).
    std::function<LocalResponse(const LocalRequest&)> resolve_local;
};

// ------------------------------------------------------------------ commands

// The one-shot answer channel of a page's command call. Answering twice is a programming
// error; dropping it unanswered rejects the call with the host's own text.
class Responder {
public:
    Responder() = default;
    explicit Responder(std::function<void(bool ok, Json value)> deliver);
    Responder(Responder&& other) noexcept;
    // An unanswered responder that is overwritten is dropped (its call is rejected).
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // Either may be called from any thread.
    void resolve(Json value);
    void reject(std::string error);
    bool answered() const { return !deliver_; }

private:
    std::function<void(bool, Json)> deliver_;
};

// One page-to-native command call, after the access-control check passed.
struct CommandCall {
    std::string command;
    // The argument object; none when the page sent raw bytes instead of an object.
    std::optional<Json> args;
    std::string webview_label;
    std::string url;         // the calling page's address
    Responder responder;

    // The argument reader: a text argument; absent for a missing key or null. Another type,
    // or a call without an argument object, gives the host's argument error text.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // A required text argument.
    Result<std::string> required_string(std::string_view key) const;
};

// Returns true when it took the call over (it answers through call.responder); false lets
// the host answer "Command <name> not found".
using CommandHandler = std::function<bool(App& app, CommandCall& call)>;
using SetupStep = std::function<Status(App& app)>;
// Navigation handler: true lets the navigation go ahead, false cancels it.
using NavigationHandler = std::function<bool(const url::Url& target)>;

// ------------------------------------------------------------------ windows

// Where a webview window starts: a local asset path ("index.html") or an external URL.
struct WebviewUrl {
    enum class Kind { App, External } kind = Kind::App;
    std::string value;  // asset path, or the URL's serialisation
    static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
    static WebviewUrl external(const url::Url& u) { return {Kind::External, u.as_str()}; }
};

struct WindowSettings {
    std::string label;
    WebviewUrl url;
    std::string title;
    std::optional<std::pair<double, double>> inner_size;
    std::optional<std::pair<double, double>> min_inner_size;
    bool center = false;
    bool maximized = false;
    bool decorations = true;
    std::optional<Theme> theme;
    std::optional<Rgba> background_color;          // the window's
    std::optional<Rgba> webview_background_color;  // the webview's
    bool resizable = true, minimizable = true, maximizable = true;
    std::string additional_browser_args;
    std::vector<std::string> main_frame_scripts;   // page scripts, in registration order
    NavigationHandler on_navigation;
    std::optional<Icon> icon;
};

class WebviewWindowBuilder {
public:
    WebviewWindowBuilder(App app, std::string label, WebviewUrl url);

    WebviewWindowBuilder& title(std::string t);
    WebviewWindowBuilder& inner_size(double width, double height);
    WebviewWindowBuilder& min_inner_size(double width, double height);
    WebviewWindowBuilder& center();
    WebviewWindowBuilder& maximized(bool on);
    WebviewWindowBuilder& decorations(bool on);
    WebviewWindowBuilder& theme(std::optional<Theme> t);
    // The window's background colour, and the webview's.
    WebviewWindowBuilder& background_color(Rgba c);
    WebviewWindowBuilder& webview_background_color(Rgba c);
    WebviewWindowBuilder& resizable(bool on);
    WebviewWindowBuilder& minimizable(bool on);
    WebviewWindowBuilder& maximizable(bool on);
    WebviewWindowBuilder& additional_browser_args(std::string args);
    // A page script run at document start in the main frame of every page the window loads.
    // The script runs as the body of a function (so a leading "use strict" applies to it);
    // globals it means to leave must be set on window explicitly.
    WebviewWindowBuilder& initialization_script_for_main_only(std::string script);
    WebviewWindowBuilder& on_navigation(NavigationHandler handler);
    // Fails when the host refuses the icon (empty pixels, size mismatch).
    Status icon(Icon icon);

    const WindowSettings& settings() const { return settings_; }

    // Creates the window and its webview. Callable from any thread.
    Result<WebviewWindow> build();

private:
    std::shared_ptr<Backend> backend_;
    WindowSettings settings_;
};

using NativeHandle = uint64_t;

class WebviewWindow {
public:
    WebviewWindow(std::shared_ptr<Backend> backend, std::string label)
        : backend_(std::move(backend)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }

    Status minimize();
    Status unminimize();
    Status maximize();
    Status unmaximize();
    Status close();
    Status start_dragging();
    Status set_focus();
    Status set_fullscreen(bool on);
    Result<bool> is_maximized();
    Result<bool> is_minimized();
    Result<bool> is_fullscreen();
    Result<NativeHandle> native_handle();
    // Runs a script in the window's current page; carried to the event-loop thread and run in
    // the order of issue. Only fails when the window has gone.
    Status eval(std::string script);

private:
    std::shared_ptr<Backend> backend_;
    std::string label_;
};

// ------------------------------------------------------------------ the application

class App {
public:
    explicit App(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

    std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
    std::vector<WebviewWindow> webview_windows() const;
    const std::optional<Icon>& default_window_icon() const;
    const PackageInfo& package_info() const;
    const Config& config() const;

    // Runs a detached task on the asynchronous runtime.
    void spawn(std::function<void()> task);
    // Runs a blocking job on the blocking pool; on_done receives the job's value, or the
    // host's error text when the job was cancelled before it ran (runtime shutting down).
    template <class T>
    void spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> on_done);

    // Ends the process with the code (no window is closed first).
    [[noreturn]] void exit(int code);
    // Ends the process with the code at once: the browser's process group is killed instead of
    // being asked to close, so nothing waits for it (what its pages keep in storage may not
    // reach disk).
    [[noreturn]] void exit_at_once(int code);

    const std::shared_ptr<Backend>& backend() const { return backend_; }

private:
    void spawn_blocking_erased(std::function<void()> job, std::function<void(std::optional<std::string>)> cancelled);
    std::shared_ptr<Backend> backend_;
};

// Builds and runs the application.
class Builder {
public:
    // The default builder: a fresh invoke key for the process, the Chromium backend.
    static Builder default_builder();

    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupStep step);
    // Uses another backend (tests).
    Builder& backend(std::shared_ptr<Backend> backend);

    // Creates the event loop and initialises the stock plugins. Fails when no backend was
    // chosen (use default_builder() or backend()).
    Result<App> build(Context context);

private:
    CommandHandler handler_;
    SetupStep setup_;
    std::shared_ptr<Backend> backend_;
};

// Runs the event loop on the calling (main) thread until the last window has closed, then
// ends the process with exit code 0. The set-up step runs from inside the loop when it is
// ready; a failed set-up step is a fatal stop ("Failed to setup app: <error>").
[[noreturn]] void run(App app);

// ------------------------------------------------------------------ backend interface
// Implemented by the Chromium backend and by the fake; product code never calls it directly.
class Backend {
public:
    virtual ~Backend() = default;

    virtual Status init(Context context, CommandHandler handler, SetupStep setup, std::shared_ptr<Backend> self) = 0;
    [[noreturn]] virtual void run() = 0;
    [[noreturn]] virtual void exit(int code) = 0;
    [[noreturn]] virtual void exit_at_once(int code) = 0;

    virtual const Context& context() const = 0;
    virtual Result<std::string> build_window(WindowSettings settings) = 0;  // the label
    virtual std::vector<std::string> window_labels() const = 0;
    virtual bool has_window(std::string_view label) const = 0;

    enum class WindowOp { Minimize, Unminimize, Maximize, Unmaximize, Close, StartDragging, SetFocus,
                          EnterFullscreen, LeaveFullscreen };
    virtual Status window_op(std::string_view label, WindowOp op) = 0;
    enum class WindowQuery { Maximized, Minimized, Fullscreen };
    virtual Result<bool> window_query(std::string_view label, WindowQuery query) = 0;
    virtual Result<NativeHandle> native_handle(std::string_view label) = 0;
    virtual Status eval(std::string_view label, std::string script) = 0;

    // What the stock window commands report about a window (title, flags); none when it has gone.
    struct WindowInfo {
        std::string title;
        bool decorations = true, resizable = true, minimizable = true, maximizable = true;
    };
    virtual std::optional<WindowInfo> window_info(std::string_view label) const = 0;
    // Whether the host takes the icon; the default refuses empty or mis-sized pixel buffers.
    virtual Status check_icon(const Icon& icon);

    virtual void spawn(std::function<void()> task) = 0;
    virtual void spawn_blocking(std::function<void()> job, std::function<void(std::optional<std::string>)> cancelled) = 0;
};

template <class T>
void App::spawn_blocking(std::function<T()> job, std::function<void(Result<T>)> on_done) {
    auto done = std::make_shared<std::function<void(Result<T>)>>(std::move(on_done));
    spawn_blocking_erased(
        [job = std::move(job), done] { (*done)(Result<T>(job())); },
        [done](std::optional<std::string> error) { (*done)(Result<T>(make_error(error.value_or("job cancelled")))); });
}

}  // namespace vornak::host
