#include "vornak/shell/detached.hpp"

#include <mutex>

#include "vornak/base/text.hpp"
#include "vornak/scripts/scripts.hpp"
#include "vornak/shell/constants.hpp"
#include "vornak/shell/link_policy.hpp"
#include "vornak/shell/main_window.hpp"
#include "vornak/url/url.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::shell {

std::atomic<uint64_t> LAST_DETACHED_OPEN_MS{0};
std::atomic<uint64_t> DETACHED_WINDOW_SEQ{0};

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Opens run from the count of open windows to the end of their build one at a time, so that
// two concurrent opens can never both see seven windows and make it ten.
std::mutex& open_serialiser() {
    static std::mutex m;
    return m;
}

// The address text of a detached window, or the refusal.
Result<std::string> choose_address(const std::optional<std::string>& path) {
    std::string text(DEFAULT_CHART_URL);
    if (path) {
        const std::string_view trimmed = text::trim(*path);
        if (!trimmed.empty()) text = std::string(trimmed);
    }
    if (starts_with(text, "//") || text.find('\\') != std::string::npos) {
        return make_error("FORBIDDEN_PROTOCOL_RELATIVE_OR_BACKSLASH_URL");
    }
    if (starts_with(text, std::string(VENDOR_WEB_ORIGIN) + "/") || text == VENDOR_WEB_ORIGIN) return text;
    if (starts_with(text, local_debug_prefix()) || text == local_debug_address()) {
        return make_error("LOCAL_DEBUG_URL_FORBIDDEN_IN_RELEASE");
    }
    if (starts_with(text, "/")) return std::string(VENDOR_WEB_ORIGIN) + text;
    return make_error("FORBIDDEN_DETACHED_WINDOW_URL");
}

// Passes the cooldown and records this open, as one atomic step.
bool pass_cooldown(uint64_t now_ms) {
    uint64_t last = LAST_DETACHED_OPEN_MS.load();
    for (;;) {
        const uint64_t elapsed = now_ms >= last ? now_ms - last : 0;
        if (last != 0 && elapsed < DETACHED_OPEN_COOLDOWN_MS) return false;
        if (LAST_DETACHED_OPEN_MS.compare_exchange_weak(last, now_ms)) return true;
    }
}

}  // namespace

Result<host::Json> app_open_detached_chart_window(host::App& app, std::optional<std::string> path) {
    const int64_t clock_ms = win::clock().system_time_ms();
    const uint64_t now_ms = clock_ms > 0 ? static_cast<uint64_t>(clock_ms) : 0;

    std::lock_guard<std::mutex> serial(open_serialiser());
    unsigned open = 0;
    for (const auto& window : app.webview_windows()) {
        if (starts_with(window.label(), DETACHED_LABEL_PREFIX)) ++open;
    }
    if (open >= MAX_DETACHED_WINDOWS) {
        return make_error("MAX_DETACHED_WINDOWS_REACHED: Chỉ được mở tối đa " + std::to_string(MAX_DETACHED_WINDOWS) +
                          " cửa sổ biểu đồ rời cùng lúc.");
    }

    auto address = choose_address(path);
    if (!address) return std::move(address).take_error();
    auto parsed = url::parse(*address);
    if (!parsed) return std::move(parsed).take_error();
    if (!is_navigation_allowed(*parsed)) return make_error("NAVIGATION_HOST_NOT_IN_ALLOWLIST");
    if (parsed->path() != "/chart") return make_error("DETACHED_WINDOW_PATH_MUST_BE_CHART");
    if (!pass_cooldown(now_ms)) return make_error("RATE_LIMITED_DETACHED_WINDOW: Cooldown 250ms active");

    const uint64_t seq = DETACHED_WINDOW_SEQ.fetch_add(1) + 1;
    std::string label = std::string(DETACHED_LABEL_PREFIX) + std::to_string(now_ms) + "_" + std::to_string(seq);

    host::WebviewWindowBuilder builder(app, label, host::WebviewUrl::external(*parsed));
    builder.title(std::string(DETACHED_WINDOW_TITLE))
        .inner_size(DETACHED_WINDOW_WIDTH, DETACHED_WINDOW_HEIGHT)
        .min_inner_size(960, 600)
        .decorations(true)
        .theme(host::Theme::Dark);
    with_app_background(builder).resizable(true).minimizable(true).maximizable(true).additional_browser_args(
        build_browser_args());
    builder.initialization_script_for_main_only(std::string(scripts::native_bridge_script()));
    builder.on_navigation(navigation_handler);
    if (const auto& icon = app.default_window_icon()) {
        if (Status applied = builder.icon(*icon); !applied) return make_error(applied.error());
    }
    builder.initialization_script_for_main_only(assembled_page_script());
    auto window = builder.build();
    if (!window) return std::move(window).take_error();
    (void)window->set_focus();
    return host::Json(label);
}

void run_open_detached_chart_window(host::App& app, host::CommandCall& call) {
    auto path = call.optional_string("path");
    if (!path) {
        call.responder.reject(path.error());
        return;
    }
    auto outcome = app_open_detached_chart_window(app, std::move(*path));
    if (outcome) {
        call.responder.resolve(std::move(outcome).value());
    } else {
        call.responder.reject(outcome.error());
    }
}

}  // namespace vornak::shell
