#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "linux.hpp"
#include "shell_link.hpp"
#include "vornak/base/text.hpp"

namespace vornak::win::detail {

intptr_t LinuxShell::shell_execute_open(std::u16string_view file) {
    // A file on a drive is opened at its place in the drive map; anything else (an address, a
    // protocol link) goes to the opener as written.
    std::string argument;
    const WinPath as_path{std::u16string(file)};
    if (as_path.is_absolute() && as_path.drive_letter()) {
        auto host = drives_.resolve(as_path);
        if (!host) return static_cast<intptr_t>(host.os_code());
        struct stat st;
        if (::stat(host->path.c_str(), &st) != 0) return static_cast<intptr_t>(not_found_code(host->path));
        argument = host->path.string();
    } else {
        argument = text::utf16_to_utf8_lossy(file);
    }
    const char* custom = std::getenv("VORNAK_OPEN_COMMAND");
    const std::string opener = custom && *custom ? custom : "xdg-open";
    // The text is one argument of the opener; no shell sees it.
    const RunResult r = run_program({opener, argument}, false);
    if (r.start_error) return SE_ERR_NOASSOC_;
    switch (r.status) {
        case 0: return 42;
        case 2: return ERROR_FILE_NOT_FOUND_;  // xdg-open: a file named on the command line does not exist
        default: return SE_ERR_NOASSOC_;       // no tool for it, or the tool failed
    }
}

void LinuxShell::notify_assoc_changed() {
    // Nothing caches file associations here.
}

bool LinuxShell::save_shell_link(const ShellLink& link, const WinPath& link_path) {
    const auto bytes = encode_shell_link(link);
    auto file = fs_.create(link_path);
    if (!file) return false;
    const bool written = (*file)->write_all(bytes).ok();
    const bool closed = (*file)->close().ok();
    return written && closed;
}

}  // namespace vornak::win::detail
