/*
 * Picks the default install folder, shapes a chosen folder and formats its drive's free space for
 * display. The default is the first that applies: the registered install location, then a fixed
 * fallback (each only if it exists on disk), then a folder under LOCALAPPDATA, then a constant.
 */
#include "vornak/wizard/install_location.hpp"

#include <charconv>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::wizard {

using win::WinPath;

std::optional<WinPath> find_existing_install_dir() {
    // A registered location that no longer exists on disk is passed over in favour of the
    // fallback.
    if (const std::optional<std::u16string> units = install::read_registered_install_location()) {
        WinPath registered(*units);
        if (win::fs().exists(registered)) return registered;
    }
    WinPath fallback{std::u16string(kFallbackInstallDir)};
    if (win::fs().exists(fallback)) return fallback;
    return std::nullopt;
}

std::optional<WinPath> local_app_data_install_dir() {
    const std::optional<std::string> local = win::env().var("LOCALAPPDATA");
    if (!local) return std::nullopt;
    // With LOCALAPPDATA set to C:\Users\a\AppData\Local this gives
    // C:\Users\a\AppData\Local\Programs\Vornak Plotmere.
    return WinPath::from_utf8(*local).join(u"Programs").join(u"Vornak Plotmere");
}

WinPath resolve_default_install_dir() {
    if (std::optional<WinPath> existing = find_existing_install_dir()) return std::move(*existing);
    if (std::optional<WinPath> local = local_app_data_install_dir()) return std::move(*local);
    return WinPath(std::u16string(kDefaultInstallDirWithoutLocalAppData));
}

bool is_safe_path_text(std::string_view text) {
    // The 240 limit counts UTF-8 bytes, not characters.
    if (text.empty() || text.size() > 240) return false;
    // Any "..", even inside a name such as "a..b", is refused.
    if (text.find("..") != std::string_view::npos) return false;
    for (char c : text) {
        switch (c) {
            case '\0': case '\n': case '\r': case '"': case '$': case '&': case '\'': case ';': case '|': case '`':
                return false;
            default:
                break;
        }
    }
    return true;
}

WinPath normalize_install_dir(WinPath folder) {
    const std::optional<std::u16string> name = folder.file_name();
    const std::optional<WinPath> parent = folder.parent();
    // A folder already named for the product and having a non-empty parent is kept as it is;
    // anything else gets kNormalizedFolderName joined below it.
    if (install::is_product_folder_name(name ? std::optional<std::u16string_view>(*name) : std::nullopt) &&
        parent && !parent->empty()) {
        return folder;
    }
    return folder.join(kNormalizedFolderName);
}

std::string format_gib_one_decimal(uint64_t bytes) {
    // Divides by 2^30, so 1610612736 bytes gives 1.5 and the text "1.5".
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    // Fixed notation with one decimal from the double's exact binary value: a true tie
    // (0.25, 0.75) goes to the even digit, and the text never depends on the C locale.
    char buffer[64];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, gib, std::chars_format::fixed, 1);
    return std::string(buffer, r.ptr);
}

std::string format_free_space_text(const WinPath& folder) {
    const std::string text = folder.to_utf8_lossy();
    // The drive letter keeps the case it is written in; anything else (a network share, a
    // relative folder) is measured on C:.
    std::string root = "C:\\";
    // "D:\Apps" gives the root "D:\" and the label "D:"; a text of two characters, such as "D:"
    // alone, is measured on C:.
    if (text.size() > 2 && text[1] == ':') root = text.substr(0, 2) + "\\";
    const Result<uint64_t> free = win::fs().free_bytes_available(WinPath::from_utf8(root));
    // When the free space cannot be read, the line still reports the folder as eligible, without a
    // figure.
    if (!free.ok()) return "Đủ dung lượng trống (Đủ điều kiện cài đặt)";
    return format_gib_one_decimal(*free) + " GB khả dụng trên " + root.substr(0, 2) + " (Đủ điều kiện cài đặt)";
}

}  // namespace vornak::wizard
