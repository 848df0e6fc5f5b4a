/*
 * Answers environment variable lookups from the real environment, and for four profile names that
 * are unset derives Windows defaults under C:\Users\<login name>, making their folders through the
 * drive map. A set value that is not UTF-8 gives no value rather than a default. The defaults
 * chain: TEMP builds on LOCALAPPDATA, which builds on USERPROFILE, and APPDATA also builds on
 * USERPROFILE. temp_dir builds on var and makes sure the chosen folder exists.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "linux.hpp"
#include "vornak/base/text.hpp"

namespace vornak::win::detail {

namespace {

// USER comes first, then the password entry of the real user id; bad bytes are replaced rather
// than refused, and "user" is the last resort.
std::string login_name() {
    if (const char* u = std::getenv("USER"); u && *u) return text::utf8_lossy(u);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return text::utf8_lossy(pw->pw_name);
    return "user";
}

// Unset: absent. Set but not UTF-8: present and unusable.
enum class Raw { Missing, Invalid, Valid };
// value is written only on Valid; Missing and Invalid leave it as it was.
Raw raw(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return Raw::Missing;
    if (!text::is_valid_utf8(v)) return Raw::Invalid;
    value = v;
    return Raw::Valid;
}

// A user profile on Windows always has these folders; the stand-in makes them when it hands
// out its own defaults, so that shortcuts on the desktop and the temporary folder work.
void ensure_dir(const LinuxDriveMap& drives, const std::string& windows_path) {
    if (auto host = drives.resolve(WinPath::from_utf8(windows_path)); host.ok()) {
        std::error_code ec;
        std::filesystem::create_directories(host->path, ec);
    }
}

}  // namespace

std::optional<std::string> LinuxEnvironment::var(std::string_view name_view) const {
    const std::string name(name_view);
    std::string value;
    // Any name set in the real environment is returned as it is, whether or not a default exists
    // for it.
    switch (raw(name.c_str(), value)) {
        case Raw::Valid: return value;
        case Raw::Invalid: return std::nullopt;
        case Raw::Missing: break;
    }
    // Only the default lookup ignores case: "AppData" and "APPDATA" get the same default.
    const std::string upper = text::ascii_upper(name);
    auto profile = [&]() -> std::optional<std::string> {
        std::string p;
        switch (raw("USERPROFILE", p)) {
            case Raw::Valid: return p;
            case Raw::Invalid: return std::nullopt;
            case Raw::Missing: break;
        }
        p = "C:\\Users\\" + login_name();
        ensure_dir(drives_, p + "\\Desktop");
        return p;
    };
    auto local = [&]() -> std::optional<std::string> {
        std::string l;
        switch (raw("LOCALAPPDATA", l)) {
            case Raw::Valid: return l;
            case Raw::Invalid: return std::nullopt;
            case Raw::Missing: break;
        }
        auto p = profile();
        if (!p) return std::nullopt;
        return *p + "\\AppData\\Local";
    };
    if (upper == "USERPROFILE") return profile();
    if (upper == "APPDATA") {
        auto p = profile();
        if (!p) return std::nullopt;
        const std::string roaming = *p + "\\AppData\\Roaming";
        ensure_dir(drives_, roaming);
        return roaming;
    }
    if (upper == "LOCALAPPDATA") {
        auto l = local();
        if (l) ensure_dir(drives_, *l);
        return l;
    }
    // TEMP's folder is not made here; temp_dir makes it.
    if (upper == "TEMP") {
        auto l = local();
        if (!l) return std::nullopt;
        return *l + "\\Temp";
    }
    return std::nullopt;
}

WinPath LinuxEnvironment::temp_dir() const {
    // GetTempPathW: TEMP, else the profile, else the Windows folder; with a trailing separator.
    std::optional<std::string> dir = var("TEMP");
    if (!dir || dir->empty()) dir = var("USERPROFILE");
    if (!dir || dir->empty()) dir = "C:\\Windows";
    ensure_dir(drives_, *dir);
    // "C:\Windows" becomes "C:\Windows\"; a value already ending in either separator is kept.
    if (dir->back() != '\\' && dir->back() != '/') dir->push_back('\\');
    return WinPath::from_utf8(*dir);
}

}  // namespace vornak::win::detail
