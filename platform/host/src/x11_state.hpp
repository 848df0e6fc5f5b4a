#pragma once
// The window manager's side of a headed window's state: what it shows (_NET_WM_STATE), where the
// window lies with its frame, and full screen asked of the window manager directly. The browser
// takes full screen it enters itself for a page's request and puts its own exit bubble over the
// page; full screen that the window manager gives the window is the window's alone.
#include <chrono>
#include <functional>
#include <optional>

#include "x11.hpp"
#include "x11_look.hpp"

namespace vornak::host::x11 {

struct WmState {
    bool fullscreen = false, maximized = false, hidden = false;
};

// What the window manager shows of the window; none when it is gone or there is no display.
std::optional<WmState> wm_state(WindowId window);

// Asks the window manager to put the window into full screen or take it out, and waits until
// its state says so; false when the deadline passes first (or there is no display).
bool request_fullscreen(WindowId window, bool on, std::chrono::steady_clock::time_point deadline);

// Waits until the window manager's state of the window satisfies `done`; false when the deadline
// passes first, the window goes away or there is no display.
bool wait_for_wm_state(WindowId window, const std::function<bool(const WmState&)>& done,
                       std::chrono::steady_clock::time_point deadline);

// Moves and resizes a window that no window manager manages (with one, it decides); false when
// the window is gone or there is no display.
bool move_resize(WindowId window, const Rect& r);

// The window's place on the screen (root coordinates) and size; none when it is gone.
std::optional<Rect> client_rect(WindowId window);
// What the window manager's frame adds around the window (_NET_FRAME_EXTENTS); zeros without one.
Extents frame_extents(WindowId window);
// Waits until the window's frame is no longer `from` and says what it is then; none when the
// deadline passes first, `still_wanted` (asked whenever the window's properties change, and at
// least once a second) says no, the window goes away or there is no display.
std::optional<Extents> wait_for_frame_change(WindowId window, const Extents& from, std::chrono::steady_clock::time_point deadline,
                                             const std::function<bool()>& still_wanted);
// The whole screen; none without a display.
std::optional<Rect> screen_rect();

}  // namespace vornak::host::x11
