#pragma once
// Internal: the pieces of a Windows path text that WinPath, the drive map and the in-memory
// file tree share.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "vornak/win/path.hpp"

namespace vornak::win::detail {

enum class PrefixKind { None, Verbatim, VerbatimUnc, VerbatimDisk, DeviceNs, Unc, Disk };

struct Prefix {
    PrefixKind kind = PrefixKind::None;
    size_t len = 0;
    bool verbatim() const {
        return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUnc || kind == PrefixKind::VerbatimDisk;
    }
    // Every prefix but a plain drive stands for a root of its own.
    bool implicit_root() const { return kind != PrefixKind::None && kind != PrefixKind::Disk; }
};

// In verbatim paths only the backslash separates.
inline bool is_separator(char16_t c, bool verbatim = false) { return c == u'\\' || (!verbatim && c == u'/'); }

struct Parsed {
    Prefix prefix;
    bool verbatim = false;
    bool physical_root = false;   // a separator right after the prefix
    bool has_root = false;        // physical root or a prefix with its own root
    bool leading_cur_dir = false; // "." first in a path without root
    size_t body_start = 0;        // where the named components begin
};

struct RawComponent {
    PathComponent::Kind kind;
    size_t begin;
    size_t end;
};

Prefix parse_prefix(std::u16string_view p);
Parsed parse(std::u16string_view p);
std::vector<RawComponent> raw_components(std::u16string_view p, const Parsed& parsed);

}  // namespace vornak::win::detail
