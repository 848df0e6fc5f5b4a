#pragma once
// What a headed window shows the desktop whatever page it holds: its title, class, icon, size
// limits and the window-manager functions it allows. The browser rewrites these properties
// from the page (the title follows document.title, the icon the favicon, the size hints its
// own limits); the host keeps its own values on top. These are the pure parts: the values the
// host wants and how they merge with what the browser wrote.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vornak/host/host.hpp"
#include "x11.hpp"

namespace vornak::host::x11 {

struct Size {
    uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The window-manager functions of _MOTIF_WM_HINTS (the usual way for a client to ask that a
// window not be resized or maximised).
inline constexpr uint32_t kMwmHintsFunctions = 1u << 0;
inline constexpr uint32_t kMwmFuncAll = 1u << 0;
inline constexpr uint32_t kMwmFuncResize = 1u << 1;
inline constexpr uint32_t kMwmFuncMove = 1u << 2;
inline constexpr uint32_t kMwmFuncMinimize = 1u << 3;
inline constexpr uint32_t kMwmFuncMaximize = 1u << 4;
inline constexpr uint32_t kMwmFuncClose = 1u << 5;
inline constexpr size_t kMotifHintsLength = 5;  // flags, functions, decorations, input mode, status

// WM_NORMAL_HINTS (WM_SIZE_HINTS): 18 cardinals; the minimum size at 5..6, the maximum at 7..8.
inline constexpr uint32_t kPMinSize = 1u << 4;
inline constexpr uint32_t kPMaxSize = 1u << 5;
inline constexpr size_t kSizeHintsLength = 18;

// What the host keeps on one window; an empty or absent member is left to the browser.
struct Look {
    std::string title;                      // _NET_WM_NAME, WM_NAME and the icon names
    std::string class_name, class_class;    // WM_CLASS (instance, class)
    std::vector<uint32_t> icon;             // _NET_WM_ICON: width, height, ARGB pixels
    std::optional<Size> min_size, max_size; // physical pixels of the client window
    std::optional<uint32_t> motif_functions;
    std::optional<Rgba> background;         // what the X window shows before the browser draws
    std::optional<Size> first_size;         // physical pixels of the client window, set if it has not shown yet
    friend bool operator==(const Look&, const Look&) = default;
};

// The product's WM_CLASS: instance "vornak-plotmere" and class "Vornak Plotmere" for
// "Vornak-Plotmere". Empty for an empty name.
std::pair<std::string, std::string> wm_class_for(std::string_view product_name);

// _NET_WM_ICON cardinals for RGBA pixels (rows top to bottom); empty when the pixels do not
// fill width x height.
std::vector<uint32_t> icon_cardinals(const Icon& icon);

// The functions a window allows; none when it allows everything (nothing to ask of the window
// manager then).
std::optional<uint32_t> motif_functions_for(bool resizable, bool minimizable, bool maximizable);

// Logical (device-independent) pixels to physical ones at a device scale factor.
Size to_physical(double width, double height, double scale);

// The look of a window built with these settings. window_dip: the client window's size in
// logical pixels as the browser made it (it may hold the browser's own bars beside the page);
// a window that is not resizable keeps exactly that size, or the inner size when it is unknown.
Look look_for(const WindowSettings& settings, std::string_view product_name, double scale,
              std::optional<std::pair<double, double>> window_dip);

// The browser's size hints with the host's limits in place of its own; the other fields are
// kept. A missing or short property reads as zeros.
std::vector<uint32_t> merge_size_hints(std::span<const uint32_t> current, std::optional<Size> min,
                                       std::optional<Size> max);

// The browser's Motif hints (it uses them for decorations) with the host's functions.
std::vector<uint32_t> merge_motif_hints(std::span<const uint32_t> current, uint32_t functions);

// What a window manager's frame adds on each side of a window.
struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
    friend bool operator==(const Extents&, const Extents&) = default;
};

// The window's rectangle (without its frame) moved so that it lies inside `area` with its frame,
// and made smaller where it cannot fit otherwise, though never below `least` (then it keeps to the
// area's top left corner, so its title bar stays reachable).
Rect fit_into(Rect window, Extents frame, Rect area, Size least = {});

// A window of this size (without its frame) centred in `area` with its frame, made smaller where
// it does not fit, as `fit_into` does.
Rect centre_in(Size size, Extents frame, Rect area, Size least = {});

// Paces the host's rewrites of one window: another client that keeps rewriting a property would
// otherwise have the two of them trade writes as fast as the server carries them. At most
// `budget` rewrites in any `period`; the rest wait (and coalesce).
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    explicit Pacer(size_t budget = 8, Clock::duration period = std::chrono::seconds(1))
        : budget_(budget), period_(period) {}
    // Whether a rewrite may happen now.
    bool ready(Clock::time_point now);
    // Notes a rewrite made now.
    void note(Clock::time_point now);
    // When the next rewrite may happen (now when ready).
    Clock::time_point next(Clock::time_point now);

private:
    void expire(Clock::time_point now);
    size_t budget_;
    Clock::duration period_;
    std::deque<Clock::time_point> recent_;
};

}  // namespace vornak::host::x11
