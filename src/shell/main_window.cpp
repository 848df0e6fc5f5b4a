#include "vornak/shell/main_window.hpp"

#include <initializer_list>
#include <utility>

#include "vornak/context/assets.hpp"
#include "vornak/scripts/scripts.hpp"
#include "vornak/shell/constants.hpp"
#include "vornak/shell/link_policy.hpp"

namespace vornak::shell {

namespace {

// Live charts keep their timers running in background windows: Chromium's intensive wake-up
// throttling of hidden pages is switched off along with the other background features.
constexpr std::string_view BROWSER_ARGS_TAIL_FEATURE = "IntensiveWakeUpThrottling";

constexpr std::string_view FAVICON_PLACEHOLDER = "__EMBEDDED_FAVICON_DATA_URI__";
constexpr std::string_view LOGO_PLACEHOLDER = "__EMBEDDED_LOGO_DATA_URI__";

// Replaces every placeholder (left to right, without overlaps) in one pass, into a buffer
// reserved at its final size.
std::string fill_placeholders(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> fills) {
    size_t size = text.size();
    for (const auto& [needle, with] : fills) {
        for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
            size = size - needle.size() + with.size();
        }
    }
    std::string out;
    out.reserve(size);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t best = std::string_view::npos;
        const std::pair<std::string_view, std::string_view>* hit = nullptr;
        for (const auto& fill : fills) {
            const size_t at = text.find(fill.first, pos);
            if (at < best) best = at, hit = &fill;
        }
        if (!hit) break;
        out.append(text.substr(pos, best - pos));
        out.append(hit->second);
        pos = best + hit->first.size();
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string build_browser_args() {
    std::string args;
    args.reserve(BROWSER_ARGS.size() + 1 + BROWSER_ARGS_TAIL_FEATURE.size());
    args.append(BROWSER_ARGS);
    // The tail extends the --disable-features list that BROWSER_ARGS ends with.
    args.push_back(',');
    args.append(BROWSER_ARGS_TAIL_FEATURE);
    return args;
}

host::WebviewWindowBuilder& with_app_background(host::WebviewWindowBuilder& builder) {
    return builder.background_color(APP_BACKGROUND_COLOR).webview_background_color(APP_BACKGROUND_COLOR);
}

std::string png_data_uri(std::span<const uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr std::string_view kPrefix = "data:image/png;base64,";
    std::string out;
    out.reserve(kPrefix.size() + 4 * ((bytes.size() + 2) / 3));
    out.append(kPrefix);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string build_boot_curtain_script() {
    const std::string favicon = png_data_uri(context::FAVICON_PNG());
    const std::string logo = png_data_uri(context::LOGO_PNG());
    return fill_placeholders(scripts::boot_curtain_template(), {{FAVICON_PLACEHOLDER, favicon}, {LOGO_PLACEHOLDER, logo}});
}

const std::string& boot_curtain_script() {
    // A function-local static is the once-cell: the first caller builds it, callers that arrive
    // meanwhile wait, later callers read it without locking.
    static const std::string script = build_boot_curtain_script();
    return script;
}

const std::string& assembled_page_script() {
    // Dropped files must not navigate a terminal window away from the chart, and Ctrl+wheel
    // (or a pinch) must not add browser zoom on top of the bridge's own UI zoom.
    static const std::string script = [] {
        std::string s = "/* Vornak Plotmere v1.10.4.0 page guard */\n";
        s += "(function(){if(window.top!==window)return;";
        s += "var f=function(e){var t=e.dataTransfer;if(t&&Array.prototype.indexOf.call(t.types||[],\"Files\")>=0)e.preventDefault();};";
        for (const char* type : {"dragover", "drop"}) s += std::string("addEventListener(\"") + type + "\",f);";
        s += "addEventListener(\"wheel\",function(e){if(e.ctrlKey)e.preventDefault();},{passive:false});})();";
        return s;
    }();
    return script;
}

std::optional<host::WebviewWindow> get_main_window(const host::App& app) {
    return app.get_webview_window(MAIN_WINDOW_LABEL);
}

Status create_main_window(host::App& app) {
    if (get_main_window(app)) return Status::success();
    std::string args = build_browser_args();

    host::WebviewWindowBuilder builder(app, std::string(MAIN_WINDOW_LABEL), host::WebviewUrl::app("index.html"));
    builder.title(std::string(MAIN_WINDOW_TITLE))
        .inner_size(1600, 920)
        .min_inner_size(1024, 640)
        .center()
        .maximized(true)
        .decorations(true)
        .theme(host::Theme::Dark);
    with_app_background(builder).resizable(true).minimizable(true).maximizable(true).additional_browser_args(
        std::move(args));
    builder.initialization_script_for_main_only(std::string(scripts::native_bridge_script()));
    builder.initialization_script_for_main_only(boot_curtain_script());
    builder.on_navigation(navigation_handler);
    if (const auto& icon = app.default_window_icon()) {
        if (Status applied = builder.icon(*icon); !applied) return applied;
    }
    builder.initialization_script_for_main_only(assembled_page_script());

    auto built = builder.build();
    if (!built) return std::move(built).take_error();
    return Status::success();
}

}  // namespace vornak::shell
