#pragma once
// The wizard's own uninstaller: asks, removes the shortcuts, the registration and every product
// installation among three candidate folders, confirms and ends the process.
namespace vornak::wizard {

// Returns only when the user declines (or another install or uninstall of this process is under
// way); after a confirmed uninstall it ends the process with exit code 0.
void run_wizard_uninstall();

// The body of the uninstall action's thread.
void run_uninstall_worker();

}  // namespace vornak::wizard
