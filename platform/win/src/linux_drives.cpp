#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "hostname.hpp"
#include "linux.hpp"
#include "name_index.hpp"
#include "resolve.hpp"

namespace vornak::win::detail {

namespace fs = std::filesystem;

namespace {

std::string home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

bool lexists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// ERROR_PATH_NOT_FOUND for a drive that is not there, saying which (or that the whole namespace
// is not, when the Windows root is not a folder).
Error missing_drive(const fs::path& drive_dir, char16_t letter) {
    const fs::path root = drive_dir.parent_path();
    struct stat st;
    std::string why;
    if (::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        why = "the Windows root " + root.string() + " is not a folder";
    } else {
        why = "drive ";
        why += char(letter);
        why += ": does not exist";
    }
    return make_error(why + " (os error " + std::to_string(ERROR_PATH_NOT_FOUND_) + ")", ERROR_PATH_NOT_FOUND_);
}

// Makes drive C:'s folder when it is missing, and with check_drive refuses a drive whose folder
// does not exist.
std::optional<Error> check_drive_dir(const HostPath& out, bool check_drive) {
    bool drive_made = false;
    if (out.drive == u'C') {
        std::error_code ec;
        fs::create_directories(out.drive_dir, ec);
        drive_made = !ec;  // it is a folder now
    }
    if (check_drive && out.drive != u'Z' && !drive_made) {
        struct stat st;
        if (::stat(out.drive_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return missing_drive(out.drive_dir, out.drive);
    }
    return std::nullopt;
}

// The host path of path under the drive map; when check_drive is set, a drive whose folder does
// not exist is an error. as_written, when given, receives the same path with its last name as
// written (what last_as_written would have given), so that a caller needing both resolves once.
Result<HostPath> map_path(const LinuxDriveMap& map, const WinPath& path, bool last_as_written, bool check_drive,
                          fs::path* as_written = nullptr, bool likely_new = false) {
    const FullPath full = full_path(path, path.is_absolute() ? WinPath(u"C:\\") : map.current_dir());
    if (!full.ok()) return os_error(full.error);
    HostPath out;
    out.drive = full.drive;
    out.drive_dir = map.drive_dir(full.drive);
    out.is_root = full.names.empty();
    std::vector<std::string> parts;
    parts.reserve(full.names.size());
    for (const auto& name : full.names) {
        auto bytes = host_name_bytes(name);
        if (!bytes || *bytes == "." || *bytes == "..") return os_error(ERROR_INVALID_NAME_);
        parts.push_back(std::move(*bytes));
    }
    if (parts.empty()) {
        if (std::optional<Error> missing = check_drive_dir(out, check_drive)) return std::move(*missing);
        out.path = out.drive_dir;
        if (as_written) *as_written = out.path;
        return out;
    }
    // Most paths are used as they are spelt: one look at the whole path settles those, and one
    // at its folder settles a new name in a folder spelt right. Either look finding something
    // also shows that the drive's folder is there, so the drive is checked only when both fail.
    // Anything else is looked up a name at a time, each missing one without regard to case.
    fs::path parent = out.drive_dir;
    for (size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
    fs::path written = parent / parts.back();
    // A name about to be made is most likely not there yet. When its folder keeps an index, the
    // index says so (or names what is there in another spelling) without a look at the name.
    struct stat parent_st;
    bool parent_looked = false;
    if (likely_new && parts.size() > 1) {
        parent_looked = ::stat(parent.c_str(), &parent_st) == 0;
        std::string match;
        const IndexAnswer answer = parent_looked && S_ISDIR(parent_st.st_mode)
                                       ? find_in_index(parent_st, full.names.back(), match)
                                       : IndexAnswer::NotIndexed;
        if (answer != IndexAnswer::NotIndexed) {
            if (as_written) *as_written = written;
            if (answer == IndexAnswer::Absent) {
                out.seen = HostPath::Seen::Missing;
            } else if (!last_as_written) {
                written = parent / match;
            }
            out.path = std::move(written);
            return out;
        }
    }
    if (::lstat(written.c_str(), &out.st) == 0) {
        out.seen = HostPath::Seen::Exists;
        if (as_written) *as_written = written;
        out.path = std::move(written);
        return out;
    }
    // The folder is looked at once: what shows it is there also keys its name index.
    if (parts.size() > 1 && !parent_looked) parent_looked = ::stat(parent.c_str(), &parent_st) == 0;
    const bool parent_is_dir = parent_looked && S_ISDIR(parent_st.st_mode);
    if (parent_is_dir || (parts.size() > 1 && lexists(parent))) {
        if (as_written) *as_written = written;
        out.seen = HostPath::Seen::Missing;
        if (!last_as_written && parent_is_dir) {
            if (auto match = find_ignoring_case(parent, parent_st, full.names.back())) {
                written = parent / *match;
                out.seen = HostPath::Seen::Unknown;
            }
        }
        out.path = std::move(written);
        return out;
    }
    if (std::optional<Error> missing = check_drive_dir(out, check_drive)) return std::move(*missing);
    if (parts.size() == 1) {
        if (as_written) *as_written = written;
        if (!last_as_written) {
            if (auto match = find_ignoring_case(parent, full.names.back())) written = parent / *match;
        }
        out.path = std::move(written);
        return out;
    }
    fs::path cur = out.drive_dir;
    bool look = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        fs::path candidate = cur / parts[i];
        const bool last = i + 1 == parts.size();
        if (last && as_written) *as_written = candidate;
        if (look && !(last && last_as_written) && !lexists(candidate)) {
            if (auto match = find_ignoring_case(cur, full.names[i])) {
                candidate = cur / *match;
            } else {
                look = false;  // nothing below a missing folder exists
            }
        }
        cur = std::move(candidate);
    }
    out.path = std::move(cur);
    return out;
}

}  // namespace

fs::path windows_root() {
    std::error_code ec;
    if (const char* r = std::getenv("VORNAK_WINDOWS_ROOT"); r && *r) return fs::absolute(fs::path(r), ec).lexically_normal();
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return fs::path(x) / "vornak-windows";
    return fs::path(home_dir()) / ".local" / "share" / "vornak-windows";
}

uint32_t win_error_from_errno(int err) {
    switch (err) {
        case 0: return 0;
        case ENOENT: return ERROR_FILE_NOT_FOUND_;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND_;
        case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED_;
        case EEXIST: return ERROR_ALREADY_EXISTS_;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY_;
        case EBUSY: case ETXTBSY: return ERROR_SHARING_VIOLATION_;
        case EXDEV: return ERROR_NOT_SAME_DEVICE_;
        case ENOSPC: case EDQUOT: return ERROR_DISK_FULL_;
        case EROFS: return 19;
        case ENAMETOOLONG: return 206;
        case EIO: return 1117;
        case EINVAL: return ERROR_INVALID_PARAMETER_;
        case ELOOP: return 1921;
        case ENOMEM: return 8;
        case EMFILE: case ENFILE: return 4;
        default: return ERROR_GEN_FAILURE_;
    }
}

uint32_t not_found_code(const fs::path& p) {
    struct stat st;
    const fs::path parent = p.parent_path();
    return (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND_ : ERROR_PATH_NOT_FOUND_;
}

fs::path LinuxDriveMap::drive_dir(char16_t upper_letter) const {
    if (upper_letter == u'Z') return fs::path("/");
    std::string name = "drive_";
    name.push_back(static_cast<char>(upper_letter - u'A' + 'a'));
    return windows_root() / name;
}

Result<HostPath> LinuxDriveMap::resolve(const WinPath& path, bool last_as_written) const {
    return map_path(*this, path, last_as_written, true);
}

Result<HostPath> LinuxDriveMap::resolve_both(const WinPath& path, fs::path& as_written, bool likely_new) const {
    return map_path(*this, path, false, true, &as_written, likely_new);
}

Result<HostPath> LinuxDriveMap::resolve_new(const WinPath& path) const {
    return map_path(*this, path, false, true, nullptr, true);
}

std::optional<fs::path> LinuxDriveMap::to_host(const WinPath& path) const {
    auto r = map_path(*this, path, false, false);
    if (!r) return std::nullopt;
    return std::move(r->path);
}

WinPath LinuxDriveMap::from_host(const fs::path& path) const {
    std::error_code ec;
    fs::path abs = path.is_absolute() ? path : fs::current_path(ec) / path;
    abs = abs.lexically_normal();
    const fs::path root = fs::absolute(windows_root(), ec).lexically_normal();
    auto under_drive = [&](const fs::path& p, const fs::path& r) -> std::optional<WinPath> {
        auto pi = p.begin();
        for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
            if (ri->empty()) continue;  // a trailing separator of the root
            if (pi == p.end() || *pi != *ri) return std::nullopt;
        }
        if (pi == p.end()) return std::nullopt;
        const std::string drive = pi->string();
        if (drive.size() != 7 || drive.compare(0, 6, "drive_") != 0 || drive[6] < 'a' || drive[6] > 'z') return std::nullopt;
        std::u16string out{static_cast<char16_t>(drive[6] - 'a' + 'A'), u':'};
        std::string rest;
        for (++pi; pi != p.end(); ++pi) {
            if (pi->empty()) continue;
            rest += '/';
            rest += pi->string();
        }
        out += units_from_host_path(rest.empty() ? "/" : rest);
        return WinPath(std::move(out));
    };
    if (auto w = under_drive(abs, root)) return *w;
    // The same folders reached through symbolic links.
    const fs::path canon = fs::weakly_canonical(abs, ec);
    const fs::path canon_root = fs::weakly_canonical(root, ec);
    if (!ec) {
        if (auto w = under_drive(canon, canon_root)) return *w;
    }
    std::string s = abs.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return WinPath(u"Z:" + units_from_host_path(s));
}

WinPath LinuxDriveMap::current_dir() const {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return WinPath(u"C:\\");
    return from_host(cwd);
}

}  // namespace vornak::win::detail
