#include "vornak/shell/commands.hpp"

#include <exception>
#include <memory>
#include <random>

#include "vornak/shell/detached.hpp"
#include "vornak/shell/link_policy.hpp"
#include "vornak/shell/watchlist.hpp"
#include "vornak/win/desktop.hpp"

namespace vornak::shell {

namespace {

// A string hash keyed at random when the set is created, so labels chosen by pages cannot be
// tuned to collide.
std::function<size_t(const std::string&)> keyed_hash() {
    std::random_device rd;
    const uint64_t key = (uint64_t(rd()) << 32) ^ rd();
    return [key](const std::string& s) {
        uint64_t h = 1469598103934665603ull ^ key;
        for (unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull ^ key;
        h ^= h >> 33;
        return static_cast<size_t>(h);
    };
}

std::unique_ptr<MaximizedBeforeFullscreen>& maximized_cell() {
    static std::unique_ptr<MaximizedBeforeFullscreen> cell;
    return cell;
}
std::once_flag& maximized_once() {
    static std::once_flag once;
    return once;
}

template <class Command>
void answer_window_command(host::App& app, host::CommandCall& call, Command command) {
    auto window = app.get_webview_window(call.webview_label);
    if (!window) {
        call.responder.reject("current webview is not a WebviewWindow");
        return;
    }
    Result<host::Json> outcome = command(*window);
    if (outcome) {
        call.responder.resolve(std::move(outcome).value());
    } else {
        call.responder.reject(outcome.error());
    }
}

}  // namespace

MaximizedBeforeFullscreen::MaximizedBeforeFullscreen() : labels_(16, keyed_hash()) {}

MaximizedBeforeFullscreen::Guard::Guard(MaximizedBeforeFullscreen& owner)
    : owner_(owner), lock_(owner.mutex_), poisoned_at_lock_(owner.poisoned_),
      exceptions_at_lock_(std::uncaught_exceptions()) {}

MaximizedBeforeFullscreen::Guard::~Guard() {
    if (std::uncaught_exceptions() > exceptions_at_lock_) owner_.poisoned_ = true;
}

void MaximizedBeforeFullscreen::poison() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = true;
}

MaximizedBeforeFullscreen& init_maximized_before_fullscreen() {
    // call_once runs the initialisation again when an earlier attempt failed by throwing.
    std::call_once(maximized_once(), [] { maximized_cell().reset(new MaximizedBeforeFullscreen()); });
    return *maximized_cell();
}

MaximizedBeforeFullscreen* existing_maximized_before_fullscreen() { return maximized_cell().get(); }

Result<host::Json> app_window_minimize(host::WebviewWindow& window) {
    if (Status s = window.minimize(); !s) return make_error(s.error());
    return host::Json(nullptr);
}

Result<host::Json> app_window_toggle_maximize(host::WebviewWindow& window) {
    const auto fullscreen = window.is_fullscreen();
    if (fullscreen && *fullscreen) {
        if (Status s = window.set_fullscreen(false); !s) return make_error(s.error());
        if (MaximizedBeforeFullscreen* set = existing_maximized_before_fullscreen()) {
            auto guard = set->lock();
            if (!guard.poisoned()) guard.labels().erase(window.label());
        }
        auto maximized = window.is_maximized();
        if (!maximized) return make_error(maximized.error());
        return host::Json(*maximized);
    }
    auto maximized = window.is_maximized();
    if (!maximized) return make_error(maximized.error());
    if (*maximized) {
        if (Status s = window.unmaximize(); !s) return make_error(s.error());
        return host::Json(false);
    }
    if (Status s = window.maximize(); !s) return make_error(s.error());
    return host::Json(true);
}

Result<host::Json> app_window_toggle_fullscreen(host::WebviewWindow& window) {
    auto fullscreen = window.is_fullscreen();
    if (!fullscreen) return make_error(fullscreen.error());
    MaximizedBeforeFullscreen& set = init_maximized_before_fullscreen();

    if (*fullscreen) {
        bool was_in_set = false;
        {
            auto guard = set.lock();
            if (!guard.poisoned()) was_in_set = guard.labels().erase(window.label()) > 0;
        }
        if (Status s = window.set_fullscreen(false); !s) return make_error(s.error());
        if (was_in_set) {
            const auto maximized = window.is_maximized();
            if (!(maximized && *maximized)) (void)window.maximize();
        }
        return host::Json(false);
    }

    const auto maximized = window.is_maximized();
    const bool was_maximized = maximized && *maximized;
    {
        auto guard = set.lock();
        if (!guard.poisoned()) {
            if (was_maximized) {
                guard.labels().insert(window.label());
            } else {
                guard.labels().erase(window.label());
            }
        }
    }
    if (Status s = window.set_fullscreen(true); !s) return make_error(s.error());
    return host::Json(true);
}

Result<host::Json> app_window_close(host::WebviewWindow& window) {
    if (Status s = window.close(); !s) return make_error(s.error());
    return host::Json(nullptr);
}

Result<host::Json> app_window_start_dragging(host::WebviewWindow& window) {
    if (window.start_dragging()) return host::Json(nullptr);
    auto handle = window.native_handle();
    if (!handle) return make_error("START_DRAGGING_FAILED");
    // The system's own move loop, as a press on the title bar starts it; both results are
    // of no use here.
    win::Desktop& desktop = win::desktop();
    (void)desktop.release_capture();
    (void)desktop.send_message(*handle, win::WM_NCLBUTTONDOWN_, win::HTCAPTION_, 0);
    return host::Json(nullptr);
}

bool dispatch_command(host::App& app, host::CommandCall& call) {
    const std::string& name = call.command;
    if (name == "app_window_minimize") {
        answer_window_command(app, call, app_window_minimize);
    } else if (name == "app_window_toggle_maximize") {
        answer_window_command(app, call, app_window_toggle_maximize);
    } else if (name == "app_window_toggle_fullscreen") {
        answer_window_command(app, call, app_window_toggle_fullscreen);
    } else if (name == "app_window_close") {
        answer_window_command(app, call, app_window_close);
    } else if (name == "app_window_start_dragging") {
        answer_window_command(app, call, app_window_start_dragging);
    } else if (name == "app_open_detached_chart_window") {
        auto task_call = std::make_shared<host::CommandCall>(std::move(call));
        app.spawn([app, task_call]() mutable { run_open_detached_chart_window(app, *task_call); });
    } else if (name == "app_open_external_url") {
        auto url = call.required_string("url");
        if (!url) {
            call.responder.reject(url.error());
        } else if (auto outcome = app_open_external_url(*url)) {
            call.responder.resolve(std::move(outcome).value());
        } else {
            call.responder.reject(outcome.error());
        }
    } else if (name == "fetch_tradingview_watchlists_silent") {
        auto task_call = std::make_shared<host::CommandCall>(std::move(call));
        app.spawn([app, task_call]() mutable { run_fetch_tradingview_watchlists_silent(app, *task_call); });
    } else {
        return false;
    }
    return true;
}

}  // namespace vornak::shell
