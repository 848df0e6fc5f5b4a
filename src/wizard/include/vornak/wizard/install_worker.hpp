#pragma once
// The install thread of the wizard's run action: prepares the folder, extracts the offline
// bundle from the wizard's own executable, makes the shortcuts, writes the uninstall
// registration, and tells the page through progress lines and the completion call.
#include <optional>
#include <string_view>

#include "vornak/host/host.hpp"
#include "vornak/win/path.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::wizard {

struct InstallRequest {
    // Where progress lines and the completion call go; without a window they go nowhere
    // (as when the window has closed).
    std::optional<host::WebviewWindow> window;
    win::WinPath dir;            // the target folder (normalize_install_dir is applied again)
    bool dsk = true;             // desktop shortcut
    bool sm = true;              // Start Menu shortcut
    bool rt = true;              // runtime entries into WebView2Runtime
    bool reg = true;             // uninstall registration
};

// The body of the install thread. Returns without doing or reporting anything when another
// install or an uninstall of this process is under way.
void run_install_worker(InstallRequest request);

// Writes one shortcut to target (working folder: target's parent, or C:\), with the icon at
// index 0 and the product description. Failures are ignored.
void create_shortcut(const win::WinPath& target, const win::WinPath& icon, const win::WinPath& link);

// Writes one REG_SZ value (UTF-16LE with its NUL); the result is ignored.
void set_reg_string(win::RegKey key, std::u16string_view name, std::u16string_view text);

}  // namespace vornak::wizard
