// The handle classes: thin forwarding to the backend, plus the pieces every backend shares
// (the responder, the argument reader, icon checks).
#include "vornak/host/host.hpp"

#include <cstdlib>
#include <utility>

#include "texts.hpp"
#include "vornak/base/text.hpp"

namespace vornak::host {

// The vornak: scheme matches case-insensitively. For kLocalOrigin, the next character must end the
// origin: the end of the string, '/', '?' or '#'. So an address whose host or port merely begins
// with the same characters, such as the origin followed by ".other", is rejected.
bool is_local_url(std::string_view url) {
    // Addresses reach us serialised (lower-case scheme and host, default port dropped), so a
    // prefix test on the origin is exact.
    const std::string_view scheme_prefix = "vornak:";
    if (text::ascii_istarts_with(url, scheme_prefix)) return true;
    if (!text::ascii_istarts_with(url, kLocalOrigin)) return false;
    if (url.size() == kLocalOrigin.size()) return true;
    const char next = url[kLocalOrigin.size()];
    return next == '/' || next == '?' || next == '#';
}

// ------------------------------------------------------------------ Responder

Responder::Responder(std::function<void(bool ok, Json value)> deliver) : deliver_(std::move(deliver)) {}

// The source is emptied so its destructor does not reject the call that now belongs here.
Responder::Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}

// A call this Responder still holds is rejected as dropped before it takes over the other's.
Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (deliver_) {
            // deliver_ is cleared before the callback runs, so the callback sees this Responder as
            // already answered.
            auto old = std::exchange(deliver_, nullptr);
            old(false, Json(std::string(texts::kDroppedCall)));
        }
        deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
}

// An unanswered call is rejected with kDroppedCall, so the page always gets an answer.
Responder::~Responder() {
    if (deliver_) {
        auto d = std::exchange(deliver_, nullptr);
        d(false, Json(std::string(texts::kDroppedCall)));
    }
}

void Responder::resolve(Json value) {
    if (!deliver_) return;  // a second answer is ignored; the page already has the first
    auto d = std::exchange(deliver_, nullptr);
    d(true, std::move(value));
}

// Like resolve, this answers at most once; the error text becomes the failed answer's value.
void Responder::reject(std::string error) {
    if (!deliver_) return;
    auto d = std::exchange(deliver_, nullptr);
    d(false, Json(std::move(error)));
}

// ------------------------------------------------------------------ argument reader

namespace {

// Signed and unsigned integers share one name; any type not listed falls to the default.
std::string json_type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point number";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return "binary data";
    }
}

// Example: command "open", key "path" and detail "missing required key path" give "invalid args
// `path` for command `open`: missing required key path".
std::string arg_error(std::string_view command, std::string_view key, std::string_view detail) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += command;
    s += "`: ";
    s += detail;
    return s;
}

// The argument's value, none when the key is missing; an error for a call without an object.
Result<const Json*> find_arg(const CommandCall& call, std::string_view key) {
    // There are three outcomes: an error when the call has no object, a null pointer when the key
    // is absent, and otherwise a pointer into call.args.
    if (!call.args) return make_error(arg_error(call.command, key, "the call carries raw bytes, not an argument object"));
    const Json& args = *call.args;
    if (!args.is_object())
        return make_error(arg_error(call.command, key, "invalid type: " + json_type_name(args) + ", expected an argument object"));
    auto it = args.find(std::string(key));
    if (it == args.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

}  // namespace

// An absent key and an explicit null both give an empty optional; any other non-string value is an
// error.
Result<std::optional<std::string>> CommandCall::optional_string(std::string_view key) const {
    auto found = find_arg(*this, key);
    if (!found) return std::move(found).take_error();
    const Json* v = *found;
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string())
        return make_error(arg_error(command, key, "invalid type: " + json_type_name(*v) + ", expected a string"));
    return std::optional<std::string>(v->get<std::string>());
}

// Unlike optional_string, an explicit null is rejected here, as "invalid type: null, expected a
// string".
Result<std::string> CommandCall::required_string(std::string_view key) const {
    auto found = find_arg(*this, key);
    if (!found) return std::move(found).take_error();
    const Json* v = *found;
    if (!v) return make_error(arg_error(command, key, "missing required key " + std::string(key)));
    if (!v->is_string())
        return make_error(arg_error(command, key, "invalid type: " + json_type_name(*v) + ", expected a string"));
    return v->get<std::string>();
}

// ------------------------------------------------------------------ Backend defaults

Status Backend::check_icon(const Icon& icon) {
    // Four bytes per pixel; the product is taken in 64 bits so large dimensions cannot overflow.
    // Example: 16 x 16 needs 1024 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.empty())
        return make_error("invalid icon: the image is empty");
    const uint64_t expected = uint64_t(icon.width) * icon.height * 4;
    if (icon.rgba.size() != expected)
        return make_error("invalid icon: the pixel buffer holds " + std::to_string(icon.rgba.size()) + " bytes, expected " +
                          std::to_string(icon.width) + " x " + std::to_string(icon.height) + " x 4 = " +
                          std::to_string(expected));
    return {};
}

// ------------------------------------------------------------------ WebviewWindowBuilder

WebviewWindowBuilder::WebviewWindowBuilder(App app, std::string label, WebviewUrl url) : backend_(app.backend()) {
    settings_.label = std::move(label);
    settings_.url = std::move(url);
}

WebviewWindowBuilder& WebviewWindowBuilder::title(std::string t) { settings_.title = std::move(t); return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::inner_size(double w, double h) { settings_.inner_size = {w, h}; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::min_inner_size(double w, double h) { settings_.min_inner_size = {w, h}; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::center() { settings_.center = true; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::maximized(bool on) { settings_.maximized = on; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::decorations(bool on) { settings_.decorations = on; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::theme(std::optional<Theme> t) { settings_.theme = t; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::background_color(Rgba c) { settings_.background_color = c; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::webview_background_color(Rgba c) { settings_.webview_background_color = c; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::resizable(bool on) { settings_.resizable = on; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::minimizable(bool on) { settings_.minimizable = on; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::maximizable(bool on) { settings_.maximizable = on; return *this; }
WebviewWindowBuilder& WebviewWindowBuilder::additional_browser_args(std::string args) {
    settings_.additional_browser_args = std::move(args);
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::initialization_script_for_main_only(std::string script) {
    settings_.main_frame_scripts.push_back(std::move(script));
    return *this;
}
WebviewWindowBuilder& WebviewWindowBuilder::on_navigation(NavigationHandler handler) {
    settings_.on_navigation = std::move(handler);
    return *this;
}

// The backend checks the icon before it is stored; on failure the builder keeps its previous icon.
Status WebviewWindowBuilder::icon(Icon icon) {
    if (!backend_) return make_error(std::string(texts::kNoBackend));
    if (auto st = backend_->check_icon(icon); !st) return st;
    settings_.icon = std::move(icon);
    return {};
}

// settings_ is left intact, so building twice with the same label fails while the first window is
// open.
Result<WebviewWindow> WebviewWindowBuilder::build() {
    if (!backend_) return make_error(std::string(texts::kNoBackend));
    auto label = backend_->build_window(settings_);
    if (!label) return std::move(label).take_error();
    return WebviewWindow(backend_, std::move(label).value());
}

// ------------------------------------------------------------------ WebviewWindow

Status WebviewWindow::minimize() { return backend_->window_op(label_, Backend::WindowOp::Minimize); }
Status WebviewWindow::unminimize() { return backend_->window_op(label_, Backend::WindowOp::Unminimize); }
Status WebviewWindow::maximize() { return backend_->window_op(label_, Backend::WindowOp::Maximize); }
Status WebviewWindow::unmaximize() { return backend_->window_op(label_, Backend::WindowOp::Unmaximize); }
Status WebviewWindow::close() { return backend_->window_op(label_, Backend::WindowOp::Close); }
Status WebviewWindow::start_dragging() { return backend_->window_op(label_, Backend::WindowOp::StartDragging); }
Status WebviewWindow::set_focus() { return backend_->window_op(label_, Backend::WindowOp::SetFocus); }
// One flag picks between two distinct operations.
Status WebviewWindow::set_fullscreen(bool on) {
    return backend_->window_op(label_, on ? Backend::WindowOp::EnterFullscreen : Backend::WindowOp::LeaveFullscreen);
}
Result<bool> WebviewWindow::is_maximized() { return backend_->window_query(label_, Backend::WindowQuery::Maximized); }
Result<bool> WebviewWindow::is_minimized() { return backend_->window_query(label_, Backend::WindowQuery::Minimized); }
Result<bool> WebviewWindow::is_fullscreen() { return backend_->window_query(label_, Backend::WindowQuery::Fullscreen); }
Result<NativeHandle> WebviewWindow::native_handle() { return backend_->native_handle(label_); }
Status WebviewWindow::eval(std::string script) { return backend_->eval(label_, std::move(script)); }

// ------------------------------------------------------------------ App

std::optional<WebviewWindow> App::get_webview_window(std::string_view label) const {
    if (!backend_->has_window(label)) return std::nullopt;
    return WebviewWindow(backend_, std::string(label));
}

std::vector<WebviewWindow> App::webview_windows() const {
    std::vector<WebviewWindow> out;
    for (auto& label : backend_->window_labels()) out.emplace_back(backend_, std::move(label));
    return out;
}

const std::optional<Icon>& App::default_window_icon() const { return backend_->context().default_window_icon; }
const PackageInfo& App::package_info() const { return backend_->context().package_info; }
const Config& App::config() const { return backend_->context().config; }

void App::spawn(std::function<void()> task) { backend_->spawn(std::move(task)); }

void App::spawn_blocking_erased(std::function<void()> job, std::function<void(std::optional<std::string>)> cancelled) {
    backend_->spawn_blocking(std::move(job), std::move(cancelled));
}

void App::exit(int code) {
    backend_->exit(code);
    std::abort();  // backends never return from exit
}

void App::exit_at_once(int code) {
    backend_->exit_at_once(code);
    std::abort();  // backends never return from exit
}

// ------------------------------------------------------------------ Builder and run

Builder& Builder::invoke_handler(CommandHandler handler) { handler_ = std::move(handler); return *this; }
Builder& Builder::setup(SetupStep step) { setup_ = std::move(step); return *this; }
Builder& Builder::backend(std::shared_ptr<Backend> backend) { backend_ = std::move(backend); return *this; }

// The handler and setup step are moved into the backend, so a second build passes empty ones. The
// backend also receives itself as its self pointer.
Result<App> Builder::build(Context context) {
    if (!backend_) return make_error(std::string(texts::kNoBackend));
    if (auto st = backend_->init(std::move(context), std::move(handler_), std::move(setup_), backend_); !st)
        return make_error(st.error());
    return App(backend_);
}

void run(App app) {
    app.backend()->run();
    std::abort();  // backends never return from run
}

}  // namespace vornak::host
