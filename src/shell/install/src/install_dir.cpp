#include "vornak/install/install_dir.hpp"

#include <algorithm>
#include <array>

#include "vornak/base/text.hpp"

namespace vornak::install {

using win::WinPath;

bool is_product_folder_name(std::optional<std::u16string_view> component) {
    std::string name;
    if (component) {
        // A component that is not valid Unicode counts as empty text.
        name = text::utf16_to_utf8(*component).value_or(std::string());
    }
    const std::string folded = text::ascii_lower(text::trim(name));
    return folded == "vornak plotmere" || folded == "vornak-plotmere" || folded == "vornakchart";
}

bool is_product_install_dir(const WinPath& dir) {
    // A drive root and a bare folder name are never an installation, whatever they hold.
    const std::optional<WinPath> parent = dir.parent();
    if (!parent || parent->empty()) return false;
    const std::optional<std::u16string> name = dir.file_name();
    if (!is_product_folder_name(name ? std::optional<std::u16string_view>(*name) : std::nullopt)) return false;
    return win::fs().is_file(dir.join(kMarkerFileName));
}

std::optional<WinPath> desktop_shortcut_path() {
    const std::optional<std::string> profile = win::env().var("USERPROFILE");
    if (!profile) return std::nullopt;
    return WinPath::from_utf8(*profile).join(u"Desktop").join(kShortcutFileName);
}

std::optional<WinPath> start_menu_folder() {
    const std::optional<std::string> appdata = win::env().var("APPDATA");
    if (!appdata) return std::nullopt;
    return WinPath::from_utf8(*appdata)
        .join(u"Microsoft")
        .join(u"Windows")
        .join(u"Start Menu")
        .join(u"Programs")
        .join(kStartMenuFolderName);
}

std::optional<WinPath> start_menu_shortcut_path() {
    std::optional<WinPath> folder = start_menu_folder();
    if (!folder) return std::nullopt;
    return folder->join(kShortcutFileName);
}

std::vector<RegistrationValue> uninstall_registration_values(const WinPath& dir) {
    std::string location = dir.to_utf8_lossy();
    while (!location.empty() && location.back() == '\\') location.pop_back();
    const std::string icon = dir.join(kIconFileName).to_utf8_lossy() + ",0";
    const std::string uninstall = "\"" + dir.join(kTerminalExeName).to_utf8_lossy() + "\" --uninstall";

    const auto sz = [](std::u16string_view name, std::string_view value) {
        return RegistrationValue{std::u16string(name), win::RegType::Sz, text::utf8_to_utf16(value), 0};
    };
    const auto dword = [](std::u16string_view name, uint32_t value) {
        return RegistrationValue{std::u16string(name), win::RegType::Dword, std::u16string(), value};
    };
    return {
        sz(u"DisplayName", "Vornak Plotmere"),
        sz(u"DisplayVersion", "1.10.4.0"),
        sz(u"Publisher", "Vornak Team"),
        sz(kInstallLocationValue, location),
        sz(u"DisplayIcon", icon),
        sz(u"UninstallString", uninstall),
        dword(u"NoModify", 1),
        dword(u"NoRepair", 1),
        dword(u"EstimatedSize", kEstimatedSizeKb),
    };
}

std::optional<std::u16string> read_registered_install_location() {
    win::RegKey key = 0;
    if (win::registry().open_key(kUninstallHive, kUninstallKey, &key) != win::ERROR_SUCCESS_ || key == 0) {
        return std::nullopt;
    }
    // 260 UTF-16 units, zeroed, so that a value stored without its NUL still ends inside the
    // buffer when it is shorter than the buffer. Any registry type is read.
    std::array<uint8_t, 520> buffer{};
    uint32_t size = static_cast<uint32_t>(buffer.size());
    const win::LStatus status =
        win::registry().query_value(key, kInstallLocationValue, nullptr, buffer.data(), &size);
    (void)win::registry().close_key(key);
    if (status != win::ERROR_SUCCESS_) return std::nullopt;

    std::u16string units;
    for (size_t i = 0; i < buffer.size() / 2; ++i) {
        const char16_t unit = static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
        if (unit == 0) {
            if (units.empty()) return std::nullopt;
            return units;
        }
        units.push_back(unit);
    }
    return std::nullopt;  // 260 units without an end
}

void delete_uninstall_registration() {
    (void)win::registry().delete_key(kUninstallHive, kUninstallKey);
    win::shell().notify_assoc_changed();
}

uint64_t unix_ms_now() {
    const int64_t ms = win::clock().system_time_ms();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

WinPath lossy_path(const WinPath& path) { return WinPath::from_utf8(path.to_utf8_lossy()); }

bool set_aside(const WinPath& from, const WinPath& to) {
    if (!win::fs().rename(from, to).ok()) return false;
    (void)win::fs().set_attributes(to, win::FILE_ATTRIBUTE_HIDDEN_);
    (void)win::fs().delete_at_reboot(to);
    return true;
}

}  // namespace vornak::install
