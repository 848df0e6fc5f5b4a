/*
 * Removes the installed product after a yes answer. Under a lock held for the whole run, it asks
 * the question, collects candidate folders, deletes the desktop link, the Start Menu folder and
 * the registration, and then deletes each candidate that exists and passes the product check. A
 * terminal that cannot be deleted is moved aside instead. It then reports and ends the process. A
 * declined question, or a lock already held, returns with nothing changed.
 */
#include "vornak/wizard/wizard_uninstall.hpp"

#include <string>
#include <vector>

#include "vornak/install/install_dir.hpp"
#include "vornak/win/platform.hpp"
#include "vornak/wizard/action_lock.hpp"
#include "vornak/wizard/install_location.hpp"

namespace vornak::wizard {

using win::WinPath;

void run_wizard_uninstall() {
    const ActionLock lock = ActionLock::try_acquire();
    // Another action holds the lock, so this returns silently without asking.
    if (!lock) return;
    if (win::dialogs().message_box(install::kUninstallQuestionText, install::kUninstallQuestionCaption,
                                   install::kUninstallQuestionFlags) != win::IDYES_) {
        return;
    }

    // Collected before the registration goes, so that its InstallLocation still counts.
    // Duplicates stay; one already removed no longer exists and is passed over.
    std::vector<WinPath> candidates;
    if (std::optional<WinPath> existing = find_existing_install_dir()) candidates.push_back(std::move(*existing));
    candidates.emplace_back(std::u16string(kFallbackInstallDir));
    if (std::optional<WinPath> local = local_app_data_install_dir()) candidates.push_back(std::move(*local));

    win::FileSystem& fs = win::fs();
    if (const std::optional<WinPath> link = install::desktop_shortcut_path()) (void)fs.remove_file(*link);
    if (const std::optional<WinPath> folder = install::start_menu_folder()) (void)fs.remove_dir_all(*folder);
    install::delete_uninstall_registration();

    // The stamp goes into the set-aside name, so names from runs at different times differ.
    const std::string stamp = std::to_string(install::unix_ms_now());
    for (const WinPath& candidate : candidates) {
        // The product check keeps a folder that merely exists, such as a decoy or a fallback path
        // never used, from being deleted.
        if (!fs.exists(candidate) || !install::is_product_install_dir(candidate)) continue;
        for (std::u16string_view name : {install::kTerminalExeName, install::kLegacyExeName}) {
            const WinPath exe = candidate.join(name);
            if (!fs.exists(exe) || fs.remove_file(exe).ok()) continue;
            // A running terminal: move it beside the folder; it goes at the next restart.
            const WinPath beside = candidate.parent().value_or(candidate);
            (void)install::set_aside(exe, beside.join_utf8(".vornak_uninstalled_" + stamp + ".tmp"));
        }
        (void)fs.remove_dir_all(candidate);
    }

    (void)win::dialogs().message_box(install::kUninstallDoneText, install::kUninstallDoneCaption,
                                     install::kUninstallDoneFlags);
    // This is reached only on the confirmed path, so a caller sees a return only after a declined
    // question or a held lock.
    win::process().exit(0);
}

void run_uninstall_worker() { run_wizard_uninstall(); }

}  // namespace vornak::wizard
