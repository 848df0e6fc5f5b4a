#pragma once
// The terminal's built-in uninstaller, started through the uninstall registration's command
// ("<install folder>\vornak-plotmere.exe" --uninstall) before the window host exists.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vornak/win/path.hpp"

namespace vornak::install {

// Command-line switches, each argument compared as a whole with ASCII case ignored.
// Whether any argument is "--uninstall" or "/uninstall".
bool has_uninstall_switch(std::span<const std::string> args);
// Whether any argument is "--silent", "/s" or "/quiet" (meaningful only with an uninstall switch).
bool has_silent_switch(std::span<const std::string> args);

// Asks (unless silent), removes the shortcuts, the registration, the registered install folder
// and the running executable's own folder when they are product installations, confirms
// (unless silent) and ends the process with exit code 0. Never returns.
[[noreturn]] void run_terminal_uninstall(bool silent);

// Removes a product installation: the runtime folder, the icon and the marker first, then the
// running executable (when given) is set aside so that it can go at the next restart, then the
// folder with everything left in it. Does nothing for a folder that is no product installation.
// Reports nothing.
void remove_product_install_dir(const win::WinPath& dir, const std::optional<win::WinPath>& exe);

}  // namespace vornak::install
