#pragma once
// Internal: a Windows path made absolute and normalised the way the system does it before it
// reaches a file system (GetFullPathNameW): "." dropped, ".." taken back lexically but never
// above the drive's root, relative paths taken against the current folder.
#include <cstdint>
#include <string>
#include <vector>

#include "vornak/win/path.hpp"

namespace vornak::win::detail {

struct FullPath {
    // Upper-case drive letter; 0 when the path is not on a drive (then error says why).
    char16_t drive = 0;
    std::vector<std::u16string> names;
    uint32_t error = 0;

    bool ok() const { return drive != 0; }
    // "C:\a\b" (the drive root is "C:\").
    WinPath to_path() const;
};

// current_dir must be an absolute drive path ("C:\x"); anything else resolves relative input
// to an error.
FullPath full_path(const WinPath& path, const WinPath& current_dir);

}  // namespace vornak::win::detail
