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
    using Labels = std::unordered_set<std::string, std::function<size_t(const std::string&)>>;

    // The lock, held for one insertion or removal. A holder that leaves by an exception raises
    // the poisoned flag, since the set may then be half changed.
    class Guard {
    public:
        Guard(MaximizedBeforeFullscreen& owner);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool poisoned() const { return poisoned_at_lock_; }
        Labels& labels() { return owner_.labels_; }

    private:
        MaximizedBeforeFullscreen& owner_;
        std::unique_lock<std::mutex> lock_;
        bool poisoned_at_lock_;
        int exceptions_at_lock_;
    };

    // lock_maximized_before_fullscreen: the guard together with the poisoned flag.
    Guard lock() { return Guard(*this); }
    // Raises the poisoned flag; nothing lowers it again.
    void poison();

private:
    friend MaximizedBeforeFullscreen& init_maximized_before_fullscreen();
    MaximizedBeforeFullscreen();
    std::mutex mutex_;
    bool poisoned_ = false;
    Labels labels_;
};

// Creates the process-wide set on first use.
MaximizedBeforeFullscreen& init_maximized_before_fullscreen();
// The set when it exists already; never creates it.
MaximizedBeforeFullscreen* existing_maximized_before_fullscreen();

}  // namespace vornak::shell
