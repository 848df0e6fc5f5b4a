#pragma once
// Finding the X window of a headed browser window, and keeping the host's look on it.
//
// Both speak to the X server over XCB: an XCB connection reports a failed request (a window
// that vanished meanwhile) as a value, never through Xlib's process-wide error handler, which
// other parts of the program set and restore for their own Xlib connections.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "x11.hpp"
#include "x11_look.hpp"

namespace vornak::host::x11 {

// The top-level client windows (framed by a window manager or not) that a process names as its
// own (_NET_WM_PID); menus and tooltips (override-redirect windows) are not among them. Empty
// without a display.
std::vector<WindowId> client_windows_of(uint32_t pid);

// Waits until exactly one client window of the process that is not among `known` exists, shown
// or not yet (input-only windows, such as the browser's client leader, do not count).
// None when the deadline passes first, when `still_wanted` (asked between looks, told whether the
// process has any client window at all) says no, or when several appeared at once (which one is
// the new window's cannot be told then). `taken`, asked first at every look, may name the window
// found another way (a keeper's expectation).
std::optional<WindowId> wait_for_new_client_window(uint32_t pid, const std::vector<WindowId>& known,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const std::function<bool(bool any_of_process)>& still_wanted = {},
                                                   const std::function<std::optional<WindowId>()>& taken = {});

// Waits until the window is shown (mapped). False when the deadline passes, the window goes away
// or `still_wanted` (asked between looks) says no.
bool wait_until_shown(WindowId window, std::chrono::steady_clock::time_point deadline,
                      const std::function<bool()>& still_wanted = {});

// The size of a window in physical pixels; none when it is gone or there is no display.
std::optional<Size> window_size(WindowId window);

// Keeps looks on windows: applies a look at once, and again whenever the browser (or anyone)
// changes one of its properties. One thread of its own, which sleeps until the X server or the
// host has something for it; rewrites are coalesced and paced. Windows that vanish are dropped.
class Keeper {
public:
    // A window the host waits for: the next client window a process makes (input-output, with a
    // class, not among `known`).
    struct Expectation {
        uint32_t pid = 0;
        std::vector<WindowId> known;
        Look look;
        std::atomic<WindowId> found{0};  // 0 until taken
    };

    // None when there is no display to connect to.
    static std::unique_ptr<Keeper> start();
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Takes the next window the process makes as soon as the X server reports it made, and keeps
    // this look on it from then on: a browser shows a window a while after making it, so the
    // window is the host's from its first frame, however late a search of the window tree would
    // get to it. Any thread; drop the expectation with `unexpect` once it is met or given up.
    std::shared_ptr<const Expectation> expect(uint32_t pid, std::vector<WindowId> known, Look look);
    void unexpect(const std::shared_ptr<const Expectation>& expectation);
    // Keeps this look on the window from now on (replacing an earlier one). Any thread.
    void keep(WindowId window, Look look);
    // Stops keeping a look on the window. Any thread.
    void forget(WindowId window);
    // Property writes made so far.
    uint64_t writes() const;

    struct Impl;

private:
    explicit Keeper(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vornak::host::x11
