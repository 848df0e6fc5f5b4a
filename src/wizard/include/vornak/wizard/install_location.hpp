#pragma once
// Where the terminal is installed and what the wizard tells the user about that place.
// Every operation reads the registry, the environment and the disk anew; none reports an error.
#include <optional>
#include <string>
#include <string_view>

#include "vornak/win/path.hpp"

namespace vornak::wizard {

inline constexpr std::u16string_view kFallbackInstallDir = u"D:\\Vornak Plotmere";
inline constexpr std::u16string_view kDefaultInstallDirWithoutLocalAppData = u"C:\\Vornak Plotmere";
inline constexpr std::u16string_view kNormalizedFolderName = u"VornakChart";

// The registered InstallLocation when something exists there, else "D:\Vornak Plotmere" when
// something exists there, else none.
std::optional<win::WinPath> find_existing_install_dir();

// The existing installation, else LOCALAPPDATA\Programs\Vornak Plotmere, else
// "C:\Vornak Plotmere".
win::WinPath resolve_default_install_dir();

// LOCALAPPDATA\Programs\Vornak Plotmere; none when LOCALAPPDATA is missing or not Unicode.
std::optional<win::WinPath> local_app_data_install_dir();

// Whether a folder text may be used as the install folder and placed into a page script:
// 1 to 240 bytes, no "..", none of NUL, line feed, carriage return, " $ & ' ; | `.
bool is_safe_path_text(std::string_view text);

// Keeps a folder whose last component is a product folder name and that has a non-empty
// parent; otherwise appends "VornakChart", so that the files always land in a folder of their own.
win::WinPath normalize_install_dir(win::WinPath folder);

// "<GiB with one decimal> GB khả dụng trên <X:> (Đủ điều kiện cài đặt)" for the folder's
// drive (C: when the text names none), or the fixed text when the drive cannot be asked.
std::string format_free_space_text(const win::WinPath& folder);

// The number part alone: bytes / 2^30 with one decimal, a tie going to the even digit.
std::string format_gib_one_decimal(uint64_t bytes);

}  // namespace vornak::wizard
