#include "linux.hpp"

namespace vornak::win::detail {

Platform make_linux_platform() {
    // Made once and never destroyed: threads may still use them while the process ends.
    static auto* drives = new LinuxDriveMap();
    static auto* env = new LinuxEnvironment(*drives);
    static auto* registry = new LinuxRegistry();
    static auto* files = new LinuxFileSystem(*drives);
    static auto* shell = new LinuxShell(*drives, *files);
    static auto* dialogs = new LinuxDialogs(*drives);
    static auto* process = new LinuxProcess(*drives);
    static auto* clock = new LinuxClock();
    return Platform{drives, env, registry, files, shell, dialogs, process, clock};
}

}  // namespace vornak::win::detail
