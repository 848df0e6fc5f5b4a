#pragma once
// Windows paths as the product speaks them ("C:\Users\x", "D:\Vornak Plotmere", bare names),
// held as UTF-16 units so that text which is not valid Unicode survives unchanged, with the
// component rules of Windows paths: prefixes (drive "C:", UNC, verbatim "\\?\"), a root
// separator, "." and "..", and both "\" and "/" as separators.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornak::win {

// One piece of a path as iteration yields it: the prefix ("C:", "\\server\share", "\\?\C:"),
// the root separator, "." (only at the start of a relative path, or anywhere in a verbatim
// path), "..", or a normal name. Repeated separators produce nothing.
struct PathComponent {
    enum class Kind { Prefix, RootDir, CurDir, ParentDir, Normal };
    Kind kind;
    std::u16string units;  // as written; a single backslash for the root
    friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

class WinPath {
public:
    WinPath() = default;
    explicit WinPath(std::u16string units) : units_(std::move(units)) {}
    // From UTF-8 text (invalid bytes become U+FFFD).
    static WinPath from_utf8(std::string_view text);

    const std::u16string& units() const { return units_; }
    bool empty() const { return units_.empty(); }
    // Text with every unpaired surrogate replaced by U+FFFD.
    std::string to_utf8_lossy() const;
    // Text, or none when the units are not valid Unicode.
    std::optional<std::string> to_utf8() const;

    // Drive letter as written ('C', 'e', ...) when the path begins with "X:" (or "\\?\X:").
    std::optional<char16_t> drive_letter() const;
    // Whether the path starts with a prefix (drive, UNC, device or verbatim).
    bool has_prefix() const;
    bool has_root() const;        // a root separator after the prefix: "C:\x", "\x"
    bool is_absolute() const;     // a prefix and a root ("C:\x") or a UNC / verbatim prefix

    // The path without its last component; none for a root or prefix alone ("C:\", "C:", "\")
    // and for the empty path. A bare relative name ("Vornak Plotmere") gives the empty path.
    std::optional<WinPath> parent() const;
    // The last component when it is a normal name; none when the path ends in a root,
    // a prefix or "..". Trailing separators and "." components are ignored.
    std::optional<std::u16string> file_name() const;
    // Appends a component the way Windows path joining does: an absolute argument replaces
    // the path, otherwise one "\" is placed between them when needed.
    WinPath join(const WinPath& other) const;
    WinPath join(std::u16string_view component) const { return join(WinPath(std::u16string(component))); }
    WinPath join_utf8(std::string_view component) const { return join(from_utf8(component)); }

    // The components in order, normalised as described at PathComponent.
    std::vector<PathComponent> components() const;

    friend bool operator==(const WinPath& a, const WinPath& b) { return a.units_ == b.units_; }

private:
    std::u16string units_;
};

}  // namespace vornak::win
