#pragma once
// The terminal's command dispatcher and its five window commands.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vornak/base/result.hpp"
#include "vornak/host/host.hpp"

namespace vornak::shell {

// The one entry through which the host hands a page's command call to the terminal.
// Returns false (the call released unanswered) for names outside the eight.
bool dispatch_command(host::App& app, host::CommandCall& call);

Result<host::Json> app_window_minimize(host::WebviewWindow& window);
Result<host::Json> app_window_toggle_maximize(host::WebviewWindow& window);
Result<host::Json> app_window_toggle_fullscreen(host::WebviewWindow& window);
Result<host::Json> app_window_close(host::WebviewWindow& window);
Result<host::Json> app_window_start_dragging(host::WebviewWindow& window);

// Labels of the windows that were maximised when they entered full screen. The mutex keeps a
// poisoned flag like a lock whose holder failed: once raised, every use skips its change.
class MaximizedBeforeFullscreen {
public:
    struct Guard {
        std::unique_lock<std::mutex> lock;
        bool poisoned;
        std::unordered_set<std::string, std::function<size_t(const std::string&)>>* labels;
    };
    Guard lock();
    // Marks the set poisoned (a holder failed while changing it).
    void poison();

private:
    friend MaximizedBeforeFullscreen& init_maximized_before_fullscreen();
    MaximizedBeforeFullscreen();
    std::mutex mutex_;
    bool poisoned_ = false;
    std::unordered_set<std::string, std::function<size_t(const std::string&)>> labels_;
};

// Creates the process-wide set on first use.
MaximizedBeforeFullscreen& init_maximized_before_fullscreen();
// The set when it exists already; never creates it.
MaximizedBeforeFullscreen* existing_maximized_before_fullscreen();

}  // namespace vornak::shell
