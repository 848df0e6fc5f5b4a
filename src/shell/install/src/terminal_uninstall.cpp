#include "vornak/install/terminal_uninstall.hpp"

#include <cstdlib>
#include <initializer_list>

#include "vornak/base/text.hpp"
#include "vornak/install/install_dir.hpp"
#include "vornak/win/platform.hpp"

namespace vornak::install {

using win::WinPath;

namespace {

bool any_argument_is(std::span<const std::string> args, std::initializer_list<std::string_view> switches) {
    for (const std::string& arg : args) {
        for (std::string_view s : switches) {
            if (text::ascii_iequals(arg, s)) return true;
        }
    }
    return false;
}

std::optional<WinPath> running_exe() {
    Result<WinPath> exe = win::process().current_exe();
    if (!exe.ok()) return std::nullopt;
    return std::move(exe).value();
}

}  // namespace

bool has_uninstall_switch(std::span<const std::string> args) {
    return any_argument_is(args, {"--uninstall", "/uninstall"});
}

bool has_silent_switch(std::span<const std::string> args) {
    return any_argument_is(args, {"--silent", "/s", "/quiet"});
}

void remove_product_install_dir(const WinPath& dir, const std::optional<WinPath>& exe) {
    if (!is_product_install_dir(dir)) return;
    win::FileSystem& fs = win::fs();
    (void)fs.remove_dir_all(dir.join(kRuntimeFolderName));
    (void)fs.remove_file(dir.join(kIconFileName));
    (void)fs.remove_file(dir.join(kMarkerFileName));

    if (exe) {
        // A running executable cannot be deleted but can be renamed: move it out of the folder
        // under a hidden name that the system deletes at the next restart.
        const std::string ms = std::to_string(unix_ms_now());
        const WinPath beside = dir.parent().value_or(dir);
        const WinPath first = beside.join_utf8(".vornak_uninstalled_" + ms + ".tmp");
        const WinPath second = win::env().temp_dir().join_utf8("vornak_uninstalled_" + ms + ".tmp");
        if (!set_aside(*exe, first) && !set_aside(*exe, second)) {
            (void)fs.delete_at_reboot(*exe);
        }
    }
    (void)fs.remove_dir_all(dir);
}

void run_terminal_uninstall(bool silent) {
    if (!silent && win::dialogs().message_box(kUninstallQuestionText, kUninstallQuestionCaption,
                                              kUninstallQuestionFlags) != win::IDYES_) {
        win::process().exit(0);
    }

    if (const std::optional<WinPath> link = desktop_shortcut_path()) (void)win::fs().remove_file(*link);
    if (const std::optional<WinPath> folder = start_menu_folder()) (void)win::fs().remove_dir_all(*folder);

    // The registered folder is read before the key goes.
    std::optional<WinPath> registered;
    if (const std::optional<std::u16string> units = read_registered_install_location()) {
        registered = WinPath::from_utf8(text::utf16_to_utf8_lossy(*units));
    }
    delete_uninstall_registration();
    if (registered && win::fs().exists(*registered) && is_product_install_dir(*registered)) {
        remove_product_install_dir(*registered, running_exe());
    }

    // The executable's own folder, asked for anew: usually it was the registered folder and is
    // gone by now, so this finds nothing.
    if (const std::optional<WinPath> exe = running_exe()) {
        if (const std::optional<WinPath> own = exe->parent(); own && is_product_install_dir(*own)) {
            remove_product_install_dir(*own, exe);
        }
    }

    if (!silent) {
        (void)win::dialogs().message_box(kUninstallDoneText, kUninstallDoneCaption, kUninstallDoneFlags);
    }
    win::process().exit(0);
    std::_Exit(0);  // not reached: exit() does not return
}

}  // namespace vornak::install
