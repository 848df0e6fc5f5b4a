/*
 * Resolves a WinPath into a FullPath. parse classifies the prefix, and full_path picks the base:
 * the named drive, the current folder, or that folder's drive root. apply then folds the path's
 * components onto that base, and to_path renders the result as text. Network, device and other
 * verbatim forms return an error code instead of a drive.
 */
#include "resolve.hpp"

#include "names.hpp"
#include "path_parse.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::win::detail {

// Names are joined with single backslashes after "C:\", so an empty list gives the drive root
// "C:\" and {a,b} gives "C:\a\b".
WinPath FullPath::to_path() const {
    std::u16string out;
    out.push_back(drive);
    out += u":\\";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out.push_back(u'\\');
        out += names[i];
    }
    return WinPath(std::move(out));
}

namespace {

void apply(FullPath& out, const std::vector<PathComponent>& comps) {
    using Kind = PathComponent::Kind;
    for (const auto& c : comps) {
        switch (c.kind) {
            case Kind::Normal: out.names.push_back(c.units); break;
            // A ".." at the root is dropped, so "C:\..\x" becomes "C:\x". Other kinds, such as
            // ".", fall to default and add nothing.
            case Kind::ParentDir: if (!out.names.empty()) out.names.pop_back(); break;
            default: break;
        }
    }
}

FullPath failed(uint32_t code) {
    FullPath f;
    f.error = code;
    return f;
}

}  // namespace

FullPath full_path(const WinPath& path, const WinPath& current_dir) {
    const Parsed parsed = parse(path.units());
    const auto comps = path.components();
    // Resolves current_dir against itself. For rooted input such as "\x", only its drive is kept
    // before the components are applied.
    auto from_current = [&](bool root_only) -> FullPath {
        if (!current_dir.is_absolute() || !current_dir.drive_letter()) return failed(ERROR_PATH_NOT_FOUND_);
        FullPath base = full_path(current_dir, current_dir);
        if (root_only) base.names.clear();
        apply(base, comps);
        return base;
    };
    switch (parsed.prefix.kind) {
        case PrefixKind::Disk: {
            const char16_t letter = upcase_unit(path.units()[0]);
            if (!parsed.has_root) {
                // "C:x": the drive's current folder, which is the process's current folder
                // when that is on the same drive, else the drive's root.
                const auto cur = current_dir.drive_letter();
                // With current folder "C:\w", "c:x" gives "C:\w\x", while "D:x" falls through to
                // "D:\x".
                if (cur && upcase_unit(*cur) == letter && current_dir.is_absolute()) return from_current(false);
            }
            FullPath out;
            out.drive = letter;
            apply(out, comps);
            return out;
        }
        case PrefixKind::VerbatimDisk: {
            FullPath out;
            // Unit 4 is the drive letter after the four-unit "\\?\" prefix.
            out.drive = upcase_unit(path.units()[4]);
            apply(out, comps);
            return out;
        }
        case PrefixKind::Unc:
        case PrefixKind::VerbatimUnc:
            return failed(ERROR_BAD_NETPATH_);
        case PrefixKind::DeviceNs:
        case PrefixKind::Verbatim:
            return failed(ERROR_PATH_NOT_FOUND_);
        case PrefixKind::None:
            if (path.units().empty()) return failed(ERROR_PATH_NOT_FOUND_);
            return from_current(parsed.has_root);
    }
    // Any prefix kind the switch does not name ends here as path-not-found.
    return failed(ERROR_PATH_NOT_FOUND_);
}

}  // namespace vornak::win::detail
