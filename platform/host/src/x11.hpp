#pragma once
// The little the host asks of the X server for headed windows: is there a window manager,
// where is the work area, which top-level window shows a title, and a window-manager move.
#include <optional>
#include <string_view>

#include "vornak/base/result.hpp"

namespace vornak::host::x11 {

using WindowId = unsigned long;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Whether an EWMH window manager runs (without one, windows have no states to change).
bool has_window_manager();
// Whether the window manager moves windows on request (_NET_WM_MOVERESIZE).
bool supports_move_request();
// The work area of the first desktop, else the whole screen; none without a display.
std::optional<Rect> work_area();
// A top-level client window whose title (_NET_WM_NAME or WM_NAME) is exactly this text.
std::optional<WindowId> find_window_by_title(std::string_view title);
// Asks the window manager to move the window with the pointer, as a title-bar press does.
Status start_move(WindowId window);

}  // namespace vornak::host::x11
