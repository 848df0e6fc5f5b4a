/*
 * Works out, with no X server involved, the values the host keeps on a headed window and how they
 * merge into the properties the browser last wrote. look_for builds a Look from the window
 * settings through wm_class_for, icon_cardinals, to_physical and motif_functions_for.
 * merge_size_hints and merge_motif_hints lay the host's limits over the browser's cardinals.
 * fit_into and centre_in do frame-aware placement arithmetic. Pacer keeps the times of recent
 * rewrites; callers ask ready or next before a rewrite and record it with note.
 */
#include "x11_look.hpp"

#include "window_start.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vornak::host::x11 {

std::pair<std::string, std::string> wm_class_for(std::string_view product_name) {
    std::string instance, klass;
    for (char c : product_name) {
        // tolower gets the byte as unsigned char, so bytes above 127 (as in UTF-8 names) never
        // reach it as negative values.
        const auto u = static_cast<unsigned char>(c);
        const bool gap = c == ' ' || c == '-' || c == '_';
        instance += gap ? '-' : char(std::tolower(u));
        klass += gap ? ' ' : c;
    }
    return {instance, klass};
}

std::vector<uint32_t> icon_cardinals(const Icon& icon) {
    // Computed in 64 bits, so width times height cannot overflow before it is checked against the
    // buffer size.
    const uint64_t pixels = uint64_t(icon.width) * icon.height;
    if (pixels == 0 || icon.rgba.size() != pixels * 4) return {};
    std::vector<uint32_t> out;
    out.reserve(2 + pixels);
    out.push_back(icon.width);
    out.push_back(icon.height);
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &icon.rgba[i * 4];
        // Reorders each RGBA byte quad into one ARGB cardinal: bytes R=0x10, G=0x20, B=0x30,
        // A=0xFF give 0xFF102030.
        out.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]));
    }
    return out;
}

std::optional<uint32_t> motif_functions_for(bool resizable, bool minimizable, bool maximizable) {
    if (resizable && minimizable && maximizable) return std::nullopt;
    // Move and close stay allowed in every case. For example, resizable=false, minimizable=true
    // and maximizable=true give move|close|minimize, with no resize or maximise.
    uint32_t f = kMwmFuncMove | kMwmFuncClose;
    if (resizable) f |= kMwmFuncResize;
    if (minimizable) f |= kMwmFuncMinimize;
    // A window of fixed size has nothing to maximise to.
    if (maximizable && resizable) f |= kMwmFuncMaximize;
    return f;
}

Size to_physical(double width, double height, double scale) {
    // The negated comparison also catches NaN, so a NaN or non-positive scale counts as 1.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    auto px = [scale](double v) {
        if (!(v > 0) || !std::isfinite(v)) return uint32_t(1);
        // Each side is rounded and kept within 1..32767: 800 x 600 at scale 1.25 gives 1000 x 750.
        return uint32_t(std::clamp(std::lround(v * scale), 1L, 32767L));
    };
    return {px(width), px(height)};
}

Look look_for(const WindowSettings& s, std::string_view product_name, double scale,
              std::optional<std::pair<double, double>> window_dip) {
    Look look;
    look.title = s.title;
    std::tie(look.class_name, look.class_class) = wm_class_for(product_name);
    if (s.icon) look.icon = icon_cardinals(*s.icon);
    if (!s.resizable) {
        // Equal minimum and maximum pin the size. The browser-made size is preferred because it
        // includes any bars the browser adds beside the page.
        std::optional<std::pair<double, double>> fixed = window_dip ? window_dip : s.inner_size;
        if (fixed) look.min_size = look.max_size = to_physical(fixed->first, fixed->second, scale);
    } else if (s.min_inner_size) {
        look.min_size = to_physical(s.min_inner_size->first, s.min_inner_size->second, scale);
    }
    look.motif_functions = motif_functions_for(s.resizable, s.minimizable, s.maximizable);
    // The colour the window's blank page has, so that nothing lighter shows before the browser
    // has drawn its first frame (or newly uncovered parts while the window grows).
    look.background = start::first_colour(s);
    return look;
}

std::vector<uint32_t> merge_size_hints(std::span<const uint32_t> current, std::optional<Size> min,
                                       std::optional<Size> max) {
    // Starting from zeros makes an absent or short property read as zeros. Flag bits and fields
    // the host does not set keep the browser's values.
    std::vector<uint32_t> out(kSizeHintsLength, 0);
    std::copy_n(current.begin(), std::min(current.size(), kSizeHintsLength), out.begin());
    if (min) {
        out[0] |= kPMinSize;
        out[5] = min->width;
        out[6] = min->height;
    }
    if (max) {
        out[0] |= kPMaxSize;
        out[7] = max->width;
        out[8] = max->height;
    }
    return out;
}

std::vector<uint32_t> merge_motif_hints(std::span<const uint32_t> current, uint32_t functions) {
    std::vector<uint32_t> out(kMotifHintsLength, 0);
    std::copy_n(current.begin(), std::min(current.size(), kMotifHintsLength), out.begin());
    // The functions flag is ORed in and the functions word replaced; decorations, input mode and
    // status stay as the browser wrote them.
    out[0] |= kMwmHintsFunctions;
    out[1] = functions;
    return out;
}

Rect fit_into(Rect w, Extents f, Rect area, Size least) {
    const int room_w = area.width - f.left - f.right, room_h = area.height - f.top - f.bottom;
    w.width = std::max(std::min(w.width, room_w), int(least.width));
    // The lower bound `least` is applied last, so it wins: the window may end up larger than the
    // room left inside the frame.
    w.height = std::max(std::min(w.height, room_h), int(least.height));
    // The frame's top left corner, kept inside; a window larger than the area keeps to its top
    // left, where its title bar is.
    auto place = [](int pos, int size, int lo, int room) { return std::max(lo, std::min(pos, lo + room - size)); };
    w.x = place(w.x - f.left, w.width + f.left + f.right, area.x, area.width) + f.left;
    w.y = place(w.y - f.top, w.height + f.top + f.bottom, area.y, area.height) + f.top;
    return w;
}

Rect centre_in(Size size, Extents f, Rect area, Size least) {
    Rect w = fit_into({area.x, area.y, int(size.width), int(size.height)}, f, area, least);
    // Centres the framed outer rectangle with integer division, using the size fit_into may
    // already have shrunk.
    w.x = area.x + (area.width - (w.width + f.left + f.right)) / 2 + f.left;
    w.y = area.y + (area.height - (w.height + f.top + f.bottom)) / 2 + f.top;
    // When even the reduced window is larger than the area, centring gives a negative offset; this
    // second fit moves it back to the top left.
    return fit_into(w, f, area, least);
}

void Pacer::expire(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= period_) recent_.pop_front();
}

bool Pacer::ready(Clock::time_point now) {
    expire(now);
    return recent_.size() < budget_;
}

void Pacer::note(Clock::time_point now) {
    expire(now);
    recent_.push_back(now);
}

Pacer::Clock::time_point Pacer::next(Clock::time_point now) {
    if (ready(now)) return now;
    // The oldest counted rewrite sets the next slot: with a budget of 8 and a period of 1 s, eight
    // rewrites starting at t=0 allow the next one at t=1 s.
    return recent_.front() + period_;
}

}  // namespace vornak::host::x11
