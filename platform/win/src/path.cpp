/*
 * Splits Windows path text into a prefix (drive, UNC share, device or verbatim form), an optional
 * root separator and named components, and answers WinPath's queries from that split. parse_prefix
 * measures the prefix, parse adds the root and leading-dot facts, and raw_components turns the
 * result into begin/end offsets into the text. Each WinPath query parses its units afresh, so
 * nothing is kept between calls. join builds new text from two paths, and resolves "." and ".."
 * itself when the base is verbatim.
 */
#include "vornak/win/path.hpp"

#include "path_parse.hpp"
#include "vornak/base/text.hpp"

namespace vornak::win {

namespace detail {

namespace {

bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool starts_with_two_separators(std::u16string_view p) {
    return p.size() >= 2 && is_separator(p[0]) && is_separator(p[1]);
}

// The next component of a prefix (server, share, device name) and the rest after its separator.
std::pair<std::u16string_view, std::u16string_view> next_prefix_part(std::u16string_view p, bool verbatim) {
    for (size_t i = 0; i < p.size(); ++i) {
        if (is_separator(p[i], verbatim)) return {p.substr(0, i), p.substr(i + 1)};
    }
    // No separator: the whole rest is the component and nothing follows it.
    return {p, std::u16string_view()};
}

}  // namespace

Prefix parse_prefix(std::u16string_view p) {
    Prefix out;
    if (starts_with_two_separators(p)) {
        // A verbatim path must be written with backslashes: "//?/" is not one.
        if (p.size() >= 4 && p[0] == u'\\' && p[1] == u'\\' && p[2] == u'?' && p[3] == u'\\') {
            const std::u16string_view rest = p.substr(4);
            if (rest.size() >= 4 && rest.substr(0, 4) == u"UNC\\") {
                auto [server, after_server] = next_prefix_part(rest.substr(4), true);
                auto [share, after_share] = next_prefix_part(after_server, true);
                (void)after_share;
                out.kind = PrefixKind::VerbatimUnc;
                // Example: \\?\UNC\srv\sh\x gives 8 + 3 + 1 + 2 = 14, ending just after sh; with
                // no share only the server is counted.
                out.len = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
                return out;
            }
            // \\?\C: or \\?\C:\...: the prefix is the six units \\?\C:, and a backslash after it
            // is the root.
            if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == u':' &&
                (rest.size() == 2 || rest[2] == u'\\')) {
                out.kind = PrefixKind::VerbatimDisk;
                out.len = 6;
                return out;
            }
            // Any other verbatim form takes its first backslash-delimited name: \\?\abc\x gives 4
            // + 3 = 7.
            auto [name, after] = next_prefix_part(rest, true);
            (void)after;
            out.kind = PrefixKind::Verbatim;
            out.len = 4 + name.size();
            return out;
        }
        if (p.size() >= 4 && p[2] == u'.' && is_separator(p[3])) {
            auto [device, after] = next_prefix_part(p.substr(4), false);
            (void)after;
            out.kind = PrefixKind::DeviceNs;
            out.len = 4 + device.size();
            return out;
        }
        // Otherwise a UNC prefix needs both a server and a share; \\srv alone leaves the kind None
        // and the length 0.
        auto [server, after_server] = next_prefix_part(p.substr(2), false);
        auto [share, after_share] = next_prefix_part(after_server, false);
        (void)after_share;
        if (!server.empty() && !share.empty()) {
            out.kind = PrefixKind::Unc;
            // Example: \\srv\sh\x gives 2 + 3 + 1 + 2 = 8.
            out.len = 2 + server.size() + 1 + share.size();
        }
        return out;
    }
    // A bare drive such as C: stands for that drive's current folder, so Disk is the one prefix
    // with no implicit root.
    if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == u':') {
        out.kind = PrefixKind::Disk;
        out.len = 2;
    }
    return out;
}

Parsed parse(std::u16string_view p) {
    Parsed r;
    r.prefix = parse_prefix(p);
    r.verbatim = r.prefix.verbatim();
    // The root is the separator right after the prefix; in verbatim forms only a backslash counts.
    r.physical_root = p.size() > r.prefix.len && is_separator(p[r.prefix.len], r.verbatim);
    r.has_root = r.physical_root || r.prefix.implicit_root();
    if (!r.has_root) {
        const std::u16string_view rest = p.substr(r.prefix.len);
        // Only a "." at the very start is kept as CurDir; raw_components drops later "." pieces
        // unless the path is verbatim.
        r.leading_cur_dir = !rest.empty() && rest[0] == u'.' && (rest.size() == 1 || is_separator(rest[1], r.verbatim));
    }
    // Example: C:\a\b has a prefix of 2 and a root of 1, so the body starts at 3; .\a starts at 2.
    r.body_start = r.prefix.len + (r.physical_root ? 1 : 0) + (r.leading_cur_dir ? 1 : 0);
    return r;
}

std::vector<RawComponent> raw_components(std::u16string_view p, const Parsed& parsed) {
    std::vector<RawComponent> out;
    using Kind = PathComponent::Kind;
    // Prefix, root and leading dot come first, then the body's pieces, each as a begin/end range
    // into p.
    if (parsed.prefix.kind != PrefixKind::None) out.push_back({Kind::Prefix, 0, parsed.prefix.len});
    if (parsed.physical_root) {
        out.push_back({Kind::RootDir, parsed.prefix.len, parsed.prefix.len + 1});
    } else if (parsed.prefix.implicit_root() && !parsed.verbatim) {
        // A non-verbatim prefix with its own root (UNC, device) gets an empty RootDir range; a
        // verbatim one gets a RootDir only when a backslash follows it.
        out.push_back({Kind::RootDir, parsed.prefix.len, parsed.prefix.len});
    } else if (parsed.leading_cur_dir) {
        // The leading "." spans exactly one unit after the prefix.
        out.push_back({Kind::CurDir, parsed.prefix.len, parsed.prefix.len + 1});
    }
    size_t start = parsed.body_start;
    // i runs up to p.size() inclusive, so the last piece is closed at the end of the text when no
    // separator follows it.
    for (size_t i = parsed.body_start; i <= p.size(); ++i) {
        if (i < p.size() && !is_separator(p[i], parsed.verbatim)) continue;
        const std::u16string_view piece = p.substr(start, i - start);
        if (piece.empty()) {
            // repeated or trailing separator
        } else if (piece == u".") {
            // A verbatim path goes to the system unchanged, so "." there is a real component;
            // elsewhere it is skipped.
            if (parsed.verbatim) out.push_back({Kind::CurDir, start, i});
        } else if (piece == u"..") {
            // ".." is kept in every form; components never resolves it against the piece before
            // it.
            out.push_back({Kind::ParentDir, start, i});
        } else {
            out.push_back({Kind::Normal, start, i});
        }
        start = i + 1;
    }
    return out;
}

}  // namespace detail

using detail::Parsed;
using detail::PrefixKind;

WinPath WinPath::from_utf8(std::string_view text) { return WinPath(text::utf8_to_utf16(text)); }

std::string WinPath::to_utf8_lossy() const { return text::utf16_to_utf8_lossy(units_); }

std::optional<std::string> WinPath::to_utf8() const { return text::utf16_to_utf8(units_); }

std::optional<char16_t> WinPath::drive_letter() const {
    const auto prefix = detail::parse_prefix(units_);
    if (prefix.kind == PrefixKind::Disk) return units_[0];
    // In \\?\C: the letter is the fifth unit; it is returned as written, not upper-cased.
    if (prefix.kind == PrefixKind::VerbatimDisk) return units_[4];
    return std::nullopt;
}

bool WinPath::has_prefix() const { return detail::parse_prefix(units_).kind != PrefixKind::None; }

bool WinPath::has_root() const { return detail::parse(units_).has_root; }

// Both a prefix and a root are needed: a drive-relative C:x and a rooted \x both count as
// relative.
bool WinPath::is_absolute() const {
    const Parsed p = detail::parse(units_);
    return p.has_root && p.prefix.kind != PrefixKind::None;
}

std::vector<PathComponent> WinPath::components() const {
    const Parsed parsed = detail::parse(units_);
    std::vector<PathComponent> out;
    for (const auto& c : detail::raw_components(units_, parsed)) {
        // A RootDir range may be empty (implicit roots) or hold a slash, so its text is always
        // given as one backslash.
        if (c.kind == PathComponent::Kind::RootDir) {
            out.push_back({c.kind, u"\\"});
        } else {
            out.push_back({c.kind, units_.substr(c.begin, c.end - c.begin)});
        }
    }
    return out;
}

std::optional<WinPath> WinPath::parent() const {
    const Parsed parsed = detail::parse(units_);
    const auto comps = detail::raw_components(units_, parsed);
    if (comps.empty()) return std::nullopt;
    const auto& last = comps.back();
    using Kind = PathComponent::Kind;
    if (last.kind == Kind::Prefix || last.kind == Kind::RootDir) return std::nullopt;
    // Everything before the last component, without the separators and "." pieces that
    // trail it (they belong to no component of their own).
    std::u16string_view rest(units_.data(), last.begin);
    while (rest.size() > parsed.body_start) {
        if (detail::is_separator(rest.back(), parsed.verbatim)) {
            rest.remove_suffix(1);
            continue;
        }
        // Drops a "." standing alone between separators, so the parent of a\.\b is a. Trimming
        // stops at body_start, so the root is kept.
        if (!parsed.verbatim && rest.back() == u'.' &&
            (rest.size() - 1 == parsed.body_start || detail::is_separator(rest[rest.size() - 2]))) {
            rest.remove_suffix(1);
            continue;
        }
        break;
    }
    // C:\a gives C:\, because the loop never trims below body_start; a bare name gives the empty
    // path.
    return WinPath(std::u16string(rest));
}

std::optional<std::u16string> WinPath::file_name() const {
    const Parsed parsed = detail::parse(units_);
    const auto comps = detail::raw_components(units_, parsed);
    // None for a path that ends in a prefix, a root, "." or "..".
    if (comps.empty() || comps.back().kind != PathComponent::Kind::Normal) return std::nullopt;
    return units_.substr(comps.back().begin, comps.back().end - comps.back().begin);
}

WinPath WinPath::join(const WinPath& other) const {
    const Parsed self = detail::parse(units_);
    const Parsed arg = detail::parse(other.units_);

    // An absolute argument, or one with a drive or other prefix, takes the place of the path.
    if ((arg.has_root && arg.prefix.kind != PrefixKind::None) || arg.prefix.kind != PrefixKind::None) {
        // Example: any path joined with D:x or \\srv\sh\y gives the argument unchanged.
        return other;
    }

    // Verbatim paths are handed to the system as they are, so "." and ".." are resolved here.
    if (self.verbatim && !other.units_.empty()) {
        using Kind = PathComponent::Kind;
        // The result is rebuilt from this path's components followed by the argument's.
        std::vector<PathComponent> parts = components();
        for (const auto& c : other.components()) {
            switch (c.kind) {
                case Kind::RootDir:
                    // A rooted argument keeps only the first part, the verbatim prefix, and starts
                    // again from the root.
                    parts.resize(1);
                    parts.push_back(c);
                    break;
                case Kind::CurDir:
                    break;
                case Kind::ParentDir:
                    // ".." removes only a named part and never the prefix or the root, so it
                    // cannot climb above the root.
                    if (!parts.empty() && parts.back().kind == Kind::Normal) parts.pop_back();
                    break;
                default:
                    parts.push_back(c);
                    break;
            }
        }
        std::u16string out;
        bool need_separator = false;
        // A separator goes between parts except after a root, whose text is already a backslash:
        // [\\?\C:, \, a] joined with b gives \\?\C:\a\b.
        for (const auto& c : parts) {
            if (need_separator && c.kind != Kind::RootDir) out.push_back(u'\\');
            out += c.units;
            need_separator = c.kind != Kind::RootDir;
        }
        return WinPath(std::move(out));
    }

    // A rooted argument without prefix ("\x") keeps only this path's prefix.
    if (arg.has_root) {
        // Example: C:\x\y joined with \z gives C:\z, and \\srv\sh\a joined with \z gives
        // \\srv\sh\z.
        return WinPath(units_.substr(0, self.prefix.len) + other.units_);
    }

    bool need_separator = !units_.empty() && !detail::is_separator(units_.back());
    // "C:" + "x" is "C:x", the drive's current folder.
    if (self.prefix.kind == PrefixKind::Disk && units_.size() == self.prefix.len) need_separator = false;
    std::u16string out = units_;
    if (need_separator) out.push_back(u'\\');
    // Example: C:\a joined with b gives C:\a\b.
    out += other.units_;
    return WinPath(std::move(out));
}

}  // namespace vornak::win
