#pragma once
// What an installation of Vornak Plotmere leaves on disk and in the registry, shared by the
// terminal (its built-in uninstaller) and the setup wizard (install worker, lookups, its own
// uninstaller). Every reader looks at the disk and the registry anew; nothing is cached.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornak/win/path.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::install {

// ------------------------------------------------------------------ the install folder
inline constexpr std::u16string_view kMarkerFileName = u".vornak_install_marker";
// The marker's content: 25 bytes, no byte-order mark, no carriage return. Only its presence
// as a file counts; nothing reads it back.
inline constexpr std::string_view kMarkerContent = "VORNAK_INSTALL_MARKER_V1\n";
inline constexpr std::u16string_view kTerminalExeName = u"vornak-plotmere.exe";
inline constexpr std::u16string_view kLegacyExeName = u"VornakChart.exe";
inline constexpr std::u16string_view kIconFileName = u"icon.ico";
inline constexpr std::u16string_view kRuntimeFolderName = u"WebView2Runtime";
inline constexpr std::u16string_view kRuntimeInstallerFolderName = u"Installer";

// Whether a folder's last component names a product folder: Unicode white space trimmed at
// both ends, ASCII letters lower-cased, then one of "vornak plotmere", "vornak-plotmere",
// "vornakchart". A missing or non-Unicode component counts as empty text.
bool is_product_folder_name(std::optional<std::u16string_view> component);

// A folder counts as an installation of the product only when it has a non-empty parent, its
// last component is a product folder name, and it holds the marker file as a file.
// It only looks.
bool is_product_install_dir(const win::WinPath& dir);

// ------------------------------------------------------------------ shortcuts
inline constexpr std::u16string_view kShortcutFileName = u"Vornak Plotmere.lnk";
inline constexpr std::u16string_view kStartMenuFolderName = u"Vornak Plotmere";

// USERPROFILE\Desktop\Vornak Plotmere.lnk; none when USERPROFILE is missing or not Unicode.
std::optional<win::WinPath> desktop_shortcut_path();
// APPDATA\Microsoft\Windows\Start Menu\Programs\Vornak Plotmere; none without APPDATA.
std::optional<win::WinPath> start_menu_folder();
// The Start Menu folder's "Vornak Plotmere.lnk".
std::optional<win::WinPath> start_menu_shortcut_path();

// ------------------------------------------------------------------ uninstall registration
inline constexpr win::Hive kUninstallHive = win::Hive::CurrentUser;
inline constexpr std::u16string_view kUninstallKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.vornak.plotmere";
inline constexpr std::u16string_view kInstallLocationValue = u"InstallLocation";
inline constexpr uint32_t kEstimatedSizeKb = 216450;

struct RegistrationValue {
    std::u16string name;
    win::RegType type = win::RegType::Sz;
    std::u16string text;   // REG_SZ data (written as UTF-16LE with its NUL)
    uint32_t number = 0;   // REG_DWORD data
};

// The nine values of the registration for the install folder, in the order they are written.
std::vector<RegistrationValue> uninstall_registration_values(const win::WinPath& dir);

// The registered InstallLocation as UTF-16 units: read into a zeroed 520-byte buffer whatever
// its type, ending at the first NUL. None when the key or value cannot be read, the value is
// larger than the buffer, the text is empty, or its 260 units hold no NUL.
std::optional<std::u16string> read_registered_install_location();

// Deletes the registration's key (result ignored) and tells the shell that associations changed.
void delete_uninstall_registration();

// ------------------------------------------------------------------ the uninstallers' boxes
inline constexpr std::u16string_view kUninstallQuestionCaption = u"Gỡ cài đặt Vornak Plotmere / Uninstall";
inline constexpr std::u16string_view kUninstallQuestionText =
    u"Bạn có chắc chắn muốn gỡ cài đặt Vornak Plotmere khỏi máy tính không?\n\n"
    u"Do you want to completely uninstall Vornak Plotmere?";
inline constexpr uint32_t kUninstallQuestionFlags = win::MB_YESNO_ | win::MB_ICONQUESTION_ | win::MB_SYSTEMMODAL_;
inline constexpr std::u16string_view kUninstallDoneCaption = u"Vornak Plotmere";
inline constexpr std::u16string_view kUninstallDoneText =
    u"Đã gỡ cài đặt Vornak Plotmere thành công!\n\n"
    u"Vornak Plotmere has been uninstalled successfully.";
inline constexpr uint32_t kUninstallDoneFlags = win::MB_OK_ | win::MB_ICONINFORMATION_ | win::MB_SYSTEMMODAL_;

// ------------------------------------------------------------------ small shared helpers
// Milliseconds since the Unix epoch by the system clock, 0 when the clock reads earlier.
uint64_t unix_ms_now();
// The path's text with anything that is not valid Unicode replaced by U+FFFD, as a path again.
win::WinPath lossy_path(const win::WinPath& path);
// Moves a file that could not be deleted out of the way: hidden, deleted at the next restart.
// Returns whether the move succeeded; the attribute and the reboot record are best effort.
bool set_aside(const win::WinPath& from, const win::WinPath& to);

}  // namespace vornak::install
